// The page's player (mmlconvPlayer): the notes of a song, as the library
// reads them (track, start and length in seconds, frequency, volume 0-127),
// played through Web Audio, every track at once.
//
// Each note is a triangle wave through a gain with a short attack and
// release, so that notes neither click nor run into each other; its peak is
// its volume on the wide scale, shared out among the tracks so that many
// tracks together stay within range:
//
//   peak = kLoudness * volume / 127 / tracks      (volume 100, 3 tracks: 0.13)
//
// Notes are not all made up front: every kTickMs a timer makes those that
// start within the next kAheadSeconds, by the audio clock
// (AudioContext.currentTime), so that a song of a million notes starts at
// once, a slow timer never makes a note late, and the timing never drifts.
// Stop fades every sound out within kFadeSeconds and makes no more.
'use strict';

var mmlconvPlayer = (function () {
  const kTickMs = 25;
  const kAheadSeconds = 0.3;
  // From the press of Play to the song's time 0.
  const kLeadSeconds = 0.05;
  const kAttackSeconds = 0.005;
  const kReleaseSeconds = 0.008;
  const kFadeSeconds = 0.005;
  const kLoudness = 0.4;

  // The columns of a note's row, as web/binding.cpp writes them.
  const kStart = 1;
  const kLength = 2;
  const kFrequency = 3;
  const kVolume = 5;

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

    // Plays `notes` ({rows, width, count, tracks}, rows in the order the
    // notes start) from its time 0.
    play(notes) {
      this.stop();
      const context = this.context;
      const master = context.createGain();
      master.connect(context.destination);
      this.song = {
        notes, master, next: 0, voices: new Set(), startsAt: context.currentTime + kLeadSeconds,
        peak: kLoudness / 127 / Math.max(1, notes.tracks),
        timer: setInterval(() => this.schedule(), kTickMs), frame: 0,
      };
      this.schedule();
      this.watch();
    }

    schedule() {
      const song = this.song;
      if (!song) return;
      const { rows, width, count } = song.notes;
      const now = this.context.currentTime;
      for (; song.next < count; ++song.next) {
        const row = song.next * width;
        const start = song.startsAt + rows[row + kStart];
        if (start >= now + kAheadSeconds) break;
        const end = start + rows[row + kLength];
        if (end <= now) continue;
        this.sound(song, song.next, Math.max(start, now), end, rows[row + kFrequency], rows[row + kVolume]);
      }
      if (song.next >= count && song.voices.size === 0) this.finish('ended');
    }

    sound(song, index, start, end, frequency, volume) {
      const context = this.context;
      const oscillator = context.createOscillator();
      oscillator.type = 'triangle';
      oscillator.frequency.value = frequency;
      const gain = context.createGain();
      const peak = song.peak * volume;
      const rise = Math.min(kAttackSeconds, (end - start) / 2);
      const fall = Math.min(kReleaseSeconds, (end - start) / 2);
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(peak, start + rise);
      gain.gain.setValueAtTime(peak, end - fall);
      gain.gain.linearRampToValueAtTime(0, end);
      oscillator.connect(gain);
      gain.connect(song.master);
      const voice = { oscillator, gain, index, start, end };
      song.voices.add(voice);
      oscillator.onended = () => {
        oscillator.disconnect();
        gain.disconnect();
        song.voices.delete(voice);
      };
      oscillator.start(start);
      oscillator.stop(end);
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
      for (const { oscillator } of song.voices) oscillator.stop(now + kFadeSeconds);
      setTimeout(() => {
        for (const { oscillator, gain } of song.voices) {
          oscillator.disconnect();
          gain.disconnect();
        }
        song.master.disconnect();
      }, 1000 * kFadeSeconds + 50);
      this.onSounding([]);
      this.onEnd(why);
    }
  }

  return { Player };
})();
