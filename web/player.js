// The page's player (mmlconvPlayer): the notes of a song, as the library
// reads them (track, start and length in seconds, frequency, volume 0-127),
// played through Web Audio, every track at once, or rendered into a WAV file.
//
// Each note is an oscillator through a gain that shapes it: each timbre has
// its wave and its envelope (kTimbres), and every envelope rises from and
// falls to silence within the note, so that notes neither click nor run into
// each other. A note's peak is its volume on the wide scale, shared out
// among the tracks so that many tracks together stay within range:
//
//   peak = kLoudness * volume / 127 / tracks      (volume 100, 3 tracks: 0.13)
//
// and no wave (nor any envelope) goes beyond its peak, so that however many
// tracks sound, and whatever their timbres, the sum stays below kLoudness.
//
// Notes are not all made up front: every kTickMs a timer makes those that
// start within the next kAheadSeconds, by the audio clock
// (AudioContext.currentTime), so that a song of a million notes starts at
// once, a slow timer never makes a note late, and the timing never drifts.
// A song plays from any time in it (every track from there, a note that
// sounds then cut to start there), to any later time, once or again and
// again, and at a rate other than its own (2: twice as fast). Stop fades
// every sound out within kFadeSeconds and makes no more.
'use strict';

var mmlconvPlayer = (function () {
  const kTickMs = 25;
  const kAheadSeconds = 0.3;
  // From the press of Play to the song's time 0.
  const kLeadSeconds = 0.05;
  const kFadeSeconds = 0.005;
  const kLoudness = 0.4;
  // A WAV file's samples a second; the offline renderer makes the notes of
  // this many seconds at a time, so that a long song never holds all its
  // notes' nodes at once.
  const kWavRate = 44100;
  const kRenderWindowSeconds = 8;

  // The columns of a note's row, as web/binding.cpp writes them.
  const kTrack = 0;
  const kStart = 1;
  const kLength = 2;
  const kFrequency = 3;
  const kVolume = 5;

  // The sounds a track can have. Each envelope is attack (to the peak),
  // then an exponential fall towards `sustain` of the peak with time
  // constant `decay` (none where decay is 0), then a release to silence that
  // ends with the note; attack and release take at most half the note each.
  // `vibrato` is a depth, as a share of the frequency, reached over
  // kVibratoRise at kVibratoHz. Every wave peaks at 1 (a periodic wave is
  // normalised to its peak by Web Audio), so no note goes beyond its peak.
  const kVibratoHz = 5.5;
  const kVibratoRiseSeconds = 0.25;
  const kTimbres = [
    { id: 'triangle', name: 'Triangle', wave: 'triangle', attack: 0.005, release: 0.008, decay: 0, sustain: 1 },
    { id: 'pluck', name: 'Plucked string', harmonics: (n) => 1 / n ** 1.6, attack: 0.002, release: 0.02,
      decay: 0.18, sustain: 0.05 },
    { id: 'organ', name: 'Soft organ', harmonics: (n) => ({ 1: 1, 2: 0.55, 3: 0.3, 4: 0.18, 6: 0.08 })[n] ?? 0,
      attack: 0.03, release: 0.04, decay: 0, sustain: 1 },
    { id: 'square', name: 'Square lead', wave: 'square', attack: 0.008, release: 0.02, decay: 0.12, sustain: 0.6,
      level: 0.7 },
    { id: 'flute', name: 'Flute (sine with vibrato)', wave: 'sine', attack: 0.05, release: 0.04, decay: 0, sustain: 1,
      vibrato: 0.006 },
  ];
  const timbreById = new Map(kTimbres.map((timbre) => [timbre.id, timbre]));
  const kHarmonics = 16;

  // The periodic waves of a context, made once each.
  const waves = new WeakMap();
  function waveOf(context, timbre) {
    let made = waves.get(context);
    if (!made) waves.set(context, (made = new Map()));
    if (!made.has(timbre.id)) {
      const real = new Float32Array(kHarmonics + 1);
      const imag = new Float32Array(kHarmonics + 1);
      for (let n = 1; n <= kHarmonics; ++n) imag[n] = timbre.harmonics(n);
      made.set(timbre.id, context.createPeriodicWave(real, imag));
    }
    return made.get(timbre.id);
  }

  // Makes one note in `context` into `output`: its oscillator (and a
  // vibrato's), started and stopped on time. Returns the nodes.
  function makeNote(context, output, timbreId, start, end, frequency, peak) {
    const timbre = timbreById.get(timbreId) ?? kTimbres[0];
    const oscillator = context.createOscillator();
    if (timbre.harmonics) oscillator.setPeriodicWave(waveOf(context, timbre));
    else oscillator.type = timbre.wave;
    oscillator.frequency.value = frequency;
    const gain = context.createGain();
    const top = peak * (timbre.level ?? 1);
    const length = end - start;
    const rise = Math.min(timbre.attack, length / 2);
    const fall = Math.min(timbre.release, length / 2);
    const param = gain.gain;
    param.setValueAtTime(0, start);
    param.linearRampToValueAtTime(top, start + rise);
    let held = top;
    if (timbre.decay > 0) {
      // The fall towards the sustain, and where it has come by the release.
      const floor = top * timbre.sustain;
      param.setTargetAtTime(floor, start + rise, timbre.decay);
      held = floor + (top - floor) * Math.exp(-Math.max(0, end - fall - start - rise) / timbre.decay);
    }
    param.setValueAtTime(held, end - fall);
    param.linearRampToValueAtTime(0, end);
    oscillator.connect(gain);
    gain.connect(output);
    const nodes = { oscillator, gain, vibrato: null, depth: null };
    if (timbre.vibrato) {
      const vibrato = context.createOscillator();
      vibrato.type = 'sine';
      vibrato.frequency.value = kVibratoHz;
      const depth = context.createGain();
      depth.gain.setValueAtTime(0, start);
      depth.gain.linearRampToValueAtTime(frequency * timbre.vibrato, start + Math.min(kVibratoRiseSeconds, length));
      vibrato.connect(depth);
      depth.connect(oscillator.frequency);
      vibrato.start(start);
      vibrato.stop(end);
      Object.assign(nodes, { vibrato, depth });
    }
    oscillator.start(start);
    oscillator.stop(end);
    return nodes;
  }

  function release(nodes) {
    nodes.oscillator.disconnect();
    nodes.gain.disconnect();
    nodes.vibrato?.disconnect();
    nodes.depth?.disconnect();
  }

  // The stretch of `notes` ({rows, width, count}, rows in the order the
  // notes start) from song time `from` to `to` (null: the song's end): the
  // first row that starts at `from` or later, the rows before it that still
  // sound at `from` (they are cut to start there), and where it ends.
  function stretchOf(notes, from, to) {
    const { rows, width, count } = notes;
    let low = 0;
    let high = count;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (rows[middle * width + kStart] < from) low = middle + 1;
      else high = middle;
    }
    const carried = [];
    if (from > 0) {
      for (let n = 0; n < low; ++n) {
        if (rows[n * width + kStart] + rows[n * width + kLength] > from) carried.push(n);
      }
    }
    let end = to;
    if (end === null) {
      end = from;
      for (let n = 0; n < count; ++n) end = Math.max(end, rows[n * width + kStart] + rows[n * width + kLength]);
    }
    return { first: low, carried, from, to: end };
  }

  // The notes of a stretch one by one in the order they start, each as
  // [row, start, end] in song time, cut to the stretch: first those that
  // start where it does, then those cut to start there, then the rest.
  function* notesOf(notes, stretch) {
    const { rows, width, count } = notes;
    let n = stretch.first;
    const cut = (start) => Math.min(start + rows[n * width + kLength], stretch.to);
    for (; n < count && rows[n * width + kStart] === stretch.from && stretch.from < stretch.to; ++n) {
      yield [n, stretch.from, cut(stretch.from)];
    }
    for (const carried of stretch.carried) {
      yield [carried, stretch.from, Math.min(rows[carried * width + kStart] + rows[carried * width + kLength], stretch.to)];
    }
    for (; n < count; ++n) {
      const start = rows[n * width + kStart];
      if (start >= stretch.to) return;
      yield [n, start, cut(start)];
    }
  }

  class Player {
    // `onSounding(indices)`: on every frame while playing, the notes that
    // sound; `onEnd(why)`: 'ended' or 'stopped'.
    constructor({ onSounding = () => {}, onEnd = () => {} } = {}) {
      this.onSounding = onSounding;
      this.onEnd = onEnd;
      this.context = null;
      this.song = null;
    }

    // Makes the audio context. A browser lets a page start sound only in
    // answer to a click, so this is called in the click's handler, before
    // anything is awaited.
    prepare() {
      const AudioContext = window.AudioContext ?? window.webkitAudioContext;
      if (!AudioContext) throw new Error('this browser has no Web Audio');
      this.context ??= new AudioContext();
      if (this.context.state === 'suspended') this.context.resume();
    }

    get playing() {
      return this.song !== null;
    }

    // Where the song that plays has got to, in song time.
    get position() {
      const song = this.song;
      if (!song) return null;
      const at = song.stretch.from + Math.max(0, this.context.currentTime - song.passAt) * song.rate;
      return Math.min(at, song.stretch.to);
    }

    // Plays `notes` ({rows, width, count, tracks}, rows in the order the
    // notes start) from song time `from` to `to` (null: its end), again and
    // again where `loop`, `rate` times as fast as written. `audible(track)`
    // says whether a track's notes are heard (asked as each note is made),
    // and `timbreOf(track)` with which timbre.
    // A loop plays from `loopFrom` each time after the first (`from` where
    // not given).
    play(notes, {
      from = 0, to = null, loop = false, loopFrom = from, rate = 1, audible = () => true, timbreOf = () => 'triangle',
    } = {}) {
      this.stop();
      const context = this.context;
      const master = context.createGain();
      master.connect(context.destination);
      const stretch = stretchOf(notes, from, to);
      const again = loop ? stretchOf(notes, loopFrom, to) : null;
      this.song = {
        notes, master, stretch, again, loop: loop && again.to > again.from, rate, audible, timbreOf,
        voices: new Set(), passAt: context.currentTime + kLeadSeconds, pending: notesOf(notes, stretch), next: null,
        peak: kLoudness / 127 / Math.max(1, notes.tracks),
        timer: setInterval(() => this.schedule(), kTickMs), frame: 0,
      };
      this.song.next = this.song.pending.next();
      this.schedule();
      this.watch();
    }

    schedule() {
      const song = this.song;
      if (!song) return;
      const { rows, width } = song.notes;
      const now = this.context.currentTime;
      while (!song.next.done || song.loop) {
        if (song.next.done) {
          // The loop again, right after the end of the pass before.
          song.passAt += (song.stretch.to - song.stretch.from) / song.rate;
          song.stretch = song.again;
          song.pending = notesOf(song.notes, song.stretch);
          song.next = song.pending.next();
          if (song.next.done) break;
        }
        const { from } = song.stretch;
        const [n, noteStart, noteEnd] = song.next.value;
        const start = song.passAt + (noteStart - from) / song.rate;
        if (start >= now + kAheadSeconds) break;
        song.next = song.pending.next();
        const end = song.passAt + (noteEnd - from) / song.rate;
        const track = rows[n * width + kTrack];
        if (end <= now || end <= start || !song.audible(track)) continue;
        this.sound(song, n, track, Math.max(start, now), end, rows[n * width + kFrequency], rows[n * width + kVolume]);
      }
      if (song.next.done && !song.loop && song.voices.size === 0) this.finish('ended');
    }

    sound(song, index, track, start, end, frequency, volume) {
      const nodes = makeNote(this.context, song.master, song.timbreOf(track), start, end, frequency, song.peak * volume);
      const voice = { ...nodes, index, track, start, end };
      song.voices.add(voice);
      nodes.oscillator.onended = () => {
        release(nodes);
        song.voices.delete(voice);
      };
    }

    // Silences at once the notes of the tracks no longer audible (a track
    // muted, or another soloed, while the song plays).
    heard() {
      const song = this.song;
      if (!song) return;
      const now = this.context.currentTime;
      for (const voice of song.voices) {
        if (song.audible(voice.track) || voice.end <= now) continue;
        voice.gain.gain.cancelScheduledValues(now);
        voice.gain.gain.setTargetAtTime(0, now, kFadeSeconds / 3);
        voice.oscillator.stop(now + kFadeSeconds);
        voice.vibrato?.stop(now + kFadeSeconds);
        voice.end = now;
      }
    }

    // Tells, frame by frame, which notes sound.
    watch() {
      const song = this.song;
      if (!song) return;
      const now = this.context.currentTime;
      const sounding = [];
      for (const voice of song.voices) if (voice.start <= now && now < voice.end) sounding.push(voice.index);
      this.onSounding(sounding);
      song.frame = requestAnimationFrame(() => this.watch());
    }

    stop() {
      if (this.song) this.finish('stopped');
    }

    finish(why) {
      const song = this.song;
      this.song = null;
      clearInterval(song.timer);
      cancelAnimationFrame(song.frame);
      const now = this.context.currentTime;
      song.master.gain.setValueAtTime(1, now);
      song.master.gain.linearRampToValueAtTime(0, now + kFadeSeconds);
      for (const voice of song.voices) {
        voice.oscillator.stop(now + kFadeSeconds);
        voice.vibrato?.stop(now + kFadeSeconds);
      }
      setTimeout(() => {
        for (const voice of song.voices) release(voice);
        song.master.disconnect();
      }, 1000 * kFadeSeconds + 50);
      this.onSounding([]);
      this.onEnd(why);
    }
  }

  // Renders `notes` whole, with `audible` and `timbreOf` as for play, in an
  // OfflineAudioContext: one channel of kWavRate samples a second, as long
  // as the song. Resolves to the AudioBuffer.
  async function render(notes, { audible = () => true, timbreOf = () => 'triangle' } = {}) {
    const Offline = window.OfflineAudioContext ?? window.webkitOfflineAudioContext;
    if (!Offline) throw new Error('this browser cannot render sound');
    const stretch = stretchOf(notes, 0, null);
    const frames = Math.max(1, Math.round(stretch.to * kWavRate));
    const context = new Offline(1, frames, kWavRate);
    const master = context.createGain();
    master.connect(context.destination);
    const peak = kLoudness / 127 / Math.max(1, notes.tracks);
    const { rows, width } = notes;
    const pending = notesOf(notes, stretch);
    let next = pending.next();
    // Makes the notes that start before `until`.
    const make = (until) => {
      for (; !next.done && next.value[1] < until; next = pending.next()) {
        const [n, start, end] = next.value;
        const track = rows[n * width + kTrack];
        if (end <= start || !audible(track)) continue;
        const nodes = makeNote(context, master, timbreOf(track), start, end, rows[n * width + kFrequency],
          peak * rows[n * width + kVolume]);
        nodes.oscillator.onended = () => release(nodes);
      }
    };
    // Each window's notes are made when the rendering reaches the window
    // before it, so that every note is made before it starts.
    const windowAt = (time) => {
      make(time + 2 * kRenderWindowSeconds);
      const at = time + kRenderWindowSeconds;
      if (at >= stretch.to || next.done) return;
      context.suspend(at).then(() => {
        windowAt(at);
        context.resume();
      });
    };
    windowAt(0);
    return context.startRendering();
  }

  // An AudioBuffer as a WAV file: 16-bit PCM, every channel, each sample
  // clamped to the range a 16-bit sample holds.
  function wav(buffer) {
    const channels = buffer.numberOfChannels;
    const frames = buffer.length;
    const data = frames * channels * 2;
    const bytes = new ArrayBuffer(44 + data);
    const view = new DataView(bytes);
    const text = (at, value) => [...value].forEach((c, n) => view.setUint8(at + n, c.charCodeAt(0)));
    text(0, 'RIFF');
    view.setUint32(4, 36 + data, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, channels, true);
    view.setUint32(24, buffer.sampleRate, true);
    view.setUint32(28, buffer.sampleRate * channels * 2, true);
    view.setUint16(32, channels * 2, true);
    view.setUint16(34, 16, true);
    text(36, 'data');
    view.setUint32(40, data, true);
    const samples = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
    let at = 44;
    for (let frame = 0; frame < frames; ++frame) {
      for (let c = 0; c < channels; ++c) {
        const sample = Math.max(-1, Math.min(1, samples[c][frame]));
        view.setInt16(at, Math.round(sample * 32767), true);
        at += 2;
      }
    }
    return new Uint8Array(bytes);
  }

  return { Player, render, wav, timbres: kTimbres.map(({ id, name }) => ({ id, name })) };
})();
