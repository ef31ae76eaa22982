// The player: Play sounds the notes of the converted song, Play the original
// those of the song as written, each at its time and pitch, with its
// volume; Stop silences everything at once. Web Audio is replaced by a
// recording stand-in whose clock runs in real time, so the tests see every
// oscillator the page makes: its frequency, when it starts and stops, and
// the envelope of the gain it goes through.
import { expect, paste, referenceNotes, test } from './fixtures.mjs';

test.beforeEach(async ({ context }) => {
  await context.addInitScript(() => {
    const log = { oscillators: [] };
    window.audioLog = log;
    class Param {
      constructor(value) {
        this.value = value;
        this.events = [];
        this.inputs = [];
        this.cancelled = null;
      }
      setValueAtTime(value, at) {
        this.events.push([value, at]);
        return this;
      }
      linearRampToValueAtTime(value, at) {
        this.events.push([value, at]);
        return this;
      }
      setTargetAtTime(value, at) {
        this.events.push([value, at]);
        return this;
      }
      cancelScheduledValues(at) {
        this.cancelled = at;
        return this;
      }
    }
    class Node {
      constructor(context) {
        this.context = context;
        this.outputs = [];
        this.disconnected = false;
      }
      connect(node) {
        this.outputs.push(node);
        if (node instanceof Param) node.inputs.push(this);
        return node;
      }
      disconnect() {
        this.disconnected = true;
      }
    }
    class Oscillator extends Node {
      constructor(context) {
        super(context);
        this.type = 'sine';
        this.wave = null;
        this.frequency = new Param(440);
        this.stops = [];
        this.onended = null;
        log.oscillators.push(this);
      }
      setPeriodicWave(wave) {
        this.type = 'custom';
        this.wave = wave;
      }
      start(at) {
        this.startAt = at;
        this.startCalled = { clock: this.context.currentTime, page: performance.now() };
      }
      stop(at) {
        this.stops.push({ at, clock: this.context.currentTime });
        clearTimeout(this.ending);
        this.ending = setTimeout(() => this.onended?.(), Math.max(0, at - this.context.currentTime) * 1000);
      }
    }
    class Gain extends Node {
      constructor(context) {
        super(context);
        this.gain = new Param(1);
      }
    }
    window.AudioContext = class {
      constructor() {
        log.context = this;
        this.origin = performance.now();
        this.state = 'running';
        this.destination = new Node(this);
      }
      get currentTime() {
        return (performance.now() - this.origin) / 1000;
      }
      createOscillator() {
        return new Oscillator(this);
      }
      createGain() {
        return new Gain(this);
      }
      createPeriodicWave(real, imag) {
        return { real: [...real], imag: [...imag] };
      }
      resume() {
        return Promise.resolve();
      }
    };
    // What the tests read: each note as it was made, and whether it reaches
    // the speakers through a gain and the player's master gain. An
    // oscillator that sways another's frequency (a vibrato) is no note: it
    // shows as the `vibrato` of the note it sways.
    const isNote = (oscillator) => !(oscillator.outputs[0]?.outputs[0] instanceof Param);
    window.audioNotes = () => log.oscillators.filter(isNote).map((oscillator) => {
      const gain = oscillator.outputs[0];
      return {
        type: oscillator.type,
        wave: oscillator.wave,
        vibrato: oscillator.frequency.inputs.length > 0,
        frequency: oscillator.frequency.value,
        start: oscillator.startAt,
        end: oscillator.stops[0]?.at,
        stops: oscillator.stops,
        startCalled: oscillator.startCalled,
        peak: Math.max(...gain.gain.events.map(([value]) => value)),
        envelope: gain.gain.events,
        heard: gain.outputs[0]?.outputs[0] === oscillator.context.destination,
        disconnected: oscillator.disconnected && gain.disconnected,
      };
    });
  });
});

const frequency = (pitch) => 440 * 2 ** ((pitch - 57) / 12);

// The notes mmlconv-file reads, at `tempo` throughout, as the player must
// make them: by start, then pitch.
function expectedNotes(song, which, tempo) {
  const whole = 240 / tempo;
  return referenceNotes(Buffer.from(song), which)
    .map(([, start, length, pitch, volume]) => ({ start: start * whole, length: length * whole, frequency: frequency(pitch), volume }))
    .sort((a, b) => a.start - b.start || a.frequency - b.frequency);
}

// The notes made, by start, then frequency, with starts from the first.
async function notesMade(page) {
  const made = (await page.evaluate(() => window.audioNotes()))
    .sort((a, b) => a.start - b.start || a.frequency - b.frequency);
  return made.map((note) => ({ ...note, from: note.start - made[0].start, length: note.end - note.start }));
}

async function playToTheEnd(page, button) {
  // The last play's status is wiped, so that only this one's end is waited for.
  await page.evaluate(() => {
    window.audioLog.oscillators.length = 0;
    document.getElementById('player-status').textContent = '';
  });
  await page.getByRole('button', { name: button, exact: true }).click();
  await expect(page.locator('#player-status')).toHaveText('Played to the end.', { timeout: 15000 });
  return notesMade(page);
}

function expectSameNotes(made, expected) {
  expect(made.length, 'one oscillator a note').toBe(expected.length);
  // Each note's peak is its volume times one factor, the same for all.
  const factor = made[0].peak / expected[0].volume;
  made.forEach((note, n) => {
    const want = expected[n];
    const where = `note ${n} (${JSON.stringify(want)})`;
    expect(note.from, `${where}: start`).toBeCloseTo(want.start - expected[0].start, 6);
    expect(note.length, `${where}: length`).toBeCloseTo(want.length, 6);
    expect(note.frequency, `${where}: frequency`).toBeCloseTo(want.frequency, 6);
    expect(note.peak, `${where}: peak gain`).toBeCloseTo(want.volume * factor, 9);
    expect(note.heard, `${where}: reaches the speakers`).toBe(true);
  });
}

test('Play makes exactly the notes of the converted song, each with its start, length, pitch and volume',
  async ({ open }) => {
    const page = await open();
    // Two tracks at one tempo: a whole note is 1.6 seconds. Dotted notes,
    // a tie, a dotted rest, a note number, small-scale volumes, sharps.
    const song = 't150 o4 l8 c d e4. r8. f+ V8 g&g16 n60,\nt150 V12 o3 a2 > c4 c+8. d16';
    await paste(page, song);
    const made = await playToTheEnd(page, 'Play');
    expectSameNotes(made, expectedNotes(song, '--notes', 150));
    // A triangle wave through a gain that rises from and falls to silence
    // within the note, so that it does not click.
    for (const note of made) {
      expect(note.type).toBe('triangle');
      expect(note.envelope[0]).toEqual([0, note.start]);
      expect(note.envelope.at(-1)).toEqual([0, note.end]);
      expect(note.envelope[1][1] - note.start, 'attack').toBeLessThanOrEqual(0.01);
    }
    await expect(page.getByRole('button', { name: 'Stop' })).toBeDisabled();

    // Thirty tracks at full volume at once stay within range together.
    await paste(page, Array(30).fill('V15 c').join(','));
    const chord = await playToTheEnd(page, 'Play');
    expect(chord.length).toBe(30);
    expect(chord.reduce((sum, note) => sum + note.peak, 0)).toBeLessThanOrEqual(1);
  });

test('Play the original makes the notes of the song as written, which conversion keeps',
  async ({ open }) => {
    const page = await open();
    // n89 is not converted: the original plays it, the game will not.
    const changed = 'o4 c n89 d';
    await paste(page, changed);
    const original = await playToTheEnd(page, 'Play the original');
    expectSameNotes(original, expectedNotes(changed, '--input-notes', 120));
    expect(original.map((note) => Math.round(note.frequency))).toEqual([262, 2794, 294]);
    const converted = await playToTheEnd(page, 'Play');
    expectSameNotes(converted, expectedNotes(changed, '--notes', 120));
    expect(converted.length).toBe(2);

    // A song whose conversion keeps the music sounds the same both ways.
    const kept = 't240 V8cn49r8.,t240 l8d.&eV3 c4.&c n60';
    await paste(page, kept);
    const both = [await playToTheEnd(page, 'Play'), await playToTheEnd(page, 'Play the original')]
      .map((made) => made.map(({ from, length, frequency: hz, peak }) => [from, length, hz, peak].map((x) => x.toFixed(9))));
    expect(both[0].length).toBe(expectedNotes(kept, '--notes', 240).length);
    expect(both[1]).toEqual(both[0]);
  });

// A song of 10,000 notes, each a sixty-fourth at tempo 240: 156 seconds.
const kLongSong = `t240 l64 ${'cdefgab'.repeat(1428)}cdef`;

test('a song of 10,000 notes is made in windows as it plays (the wait for its first note is printed); Stop silences it all',
  async ({ open }) => {
    const page = await open();
    await paste(page, kLongSong);
    await page.evaluate(() => {
      document.addEventListener('click', (event) => {
        if (event.target.id === 'play') window.playClicked = performance.now();
      }, { capture: true });
    });
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    await expect(page.locator('#player-status')).toHaveText('Playing the converted song: 10,000 notes, 156.3 seconds.');
    await page.waitForTimeout(600);
    const { first, clicked } = await page.evaluate(() => ({
      first: Math.min(...window.audioNotes().map((note) => note.startCalled.page)), clicked: window.playClicked }));
    console.log(`    10,000 notes: the first note was made ${(first - clicked).toFixed(1)} ms after the click`);
    test.info().annotations.push({ type: 'timing', description: `first note after ${(first - clicked).toFixed(1)} ms` });

    // Made a little ahead of the clock, never all at once.
    const early = await page.evaluate(() => window.audioNotes());
    expect(early.length).toBeGreaterThan(10);
    expect(early.length).toBeLessThan(200);
    for (const note of early) expect(note.start - note.startCalled.clock, 'made at most 0.35 s ahead').toBeLessThan(0.35);
    // The note that sounds is highlighted where it is written in the result.
    const highlighted = await page.evaluate(() => [...(CSS.highlights.get('mmlconv-playing') ?? [])].map(String));
    expect(highlighted.length).toBe(1);
    expect('cdefgab').toContain(highlighted[0]);
    await page.waitForTimeout(400);
    const later = await page.evaluate(() => window.audioNotes().length);
    expect(later, 'more notes are made as the song plays').toBeGreaterThan(early.length);

    await page.evaluate(() => {
      document.addEventListener('click', (event) => {
        if (event.target.id === 'stop') window.stopClock = window.audioLog.context.currentTime;
      }, { capture: true });
    });
    await page.getByRole('button', { name: 'Stop' }).click();
    await expect(page.locator('#player-status')).toHaveText('Stopped.');
    const atStop = await page.evaluate(() => window.audioNotes().length);
    await page.waitForTimeout(300);
    const after = await page.evaluate(() => window.audioNotes());
    const stopClock = await page.evaluate(() => window.stopClock);
    expect(after.length, 'no note made after Stop').toBe(atStop);
    const cut = after.filter((note) => note.end > stopClock);
    expect(cut.length, 'notes made ahead are stopped too').toBeGreaterThan(1);
    for (const note of cut) expect(note.stops.at(-1).at - stopClock, 'every note stops at once').toBeLessThanOrEqual(0.01);
    for (const note of after) expect(note.disconnected, 'every note is disconnected').toBe(true);
    expect(await page.evaluate(() => CSS.highlights.has('mmlconv-playing')), 'no highlight left').toBe(false);
    await expect(page.getByRole('button', { name: 'Stop' })).toBeDisabled();
  });

test('editing the song stops it', async ({ open }) => {
  const page = await open();
  await paste(page, kLongSong);
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await expect(page.locator('#player-status')).toContainText('Playing the converted song');
  await page.getByLabel('MML to convert').press('End');
  await page.keyboard.type('c');
  await expect(page.locator('#player-status')).toHaveText('Stopped: the song was edited.');
  const count = await page.evaluate(() => window.audioNotes().length);
  await page.waitForTimeout(200);
  expect(await page.evaluate(() => window.audioNotes().length)).toBe(count);
});

test('notes beyond a million are not played, and the page says so', async ({ open }) => {
  const page = await open();
  await paste(page, `t240 l64 ${'c'.repeat(1000005)}`);
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await expect(page.locator('#player-status')).toContainText(
    'This song has 1,000,005 notes: the first 1,000,000 are played.', { timeout: 20000 });
  await page.getByRole('button', { name: 'Stop' }).click();
});

// ---- what a songwriter checks a song with -----------------------------------

// Two tracks an octave apart, so that each note tells its track.
const kTwoTracks = 't240 o4 l8 c d e f,t240 o5 l8 c d e f';
const octaveOf = (hz) => Math.round(Math.log2(hz / frequency(0)) * 12) >= 60 ? 5 : 4;

function trackRow(page, number) {
  return page.locator('#tracks tbody tr').nth(number - 1);
}

test('a muted track plays nothing, a soloed one plays alone, and both stay as the song is edited',
  async ({ open }) => {
    const page = await open();
    await paste(page, kTwoTracks);
    const mute = trackRow(page, 1).getByRole('button', { name: 'Mute' });
    await mute.click();
    await expect(mute).toHaveAttribute('aria-pressed', 'true');
    let made = await playToTheEnd(page, 'Play');
    expect(made.map((note) => octaveOf(note.frequency)), 'only track 2').toEqual([5, 5, 5, 5]);

    // Edited, the song keeps its mute: track 1 gains a note and stays silent.
    await paste(page, `${kTwoTracks.replace(',', ' g,')} g`);
    await expect(trackRow(page, 1).getByRole('button', { name: 'Mute' })).toHaveAttribute('aria-pressed', 'true');
    made = await playToTheEnd(page, 'Play the original');
    expect(made.map((note) => octaveOf(note.frequency))).toEqual([5, 5, 5, 5, 5]);

    await trackRow(page, 1).getByRole('button', { name: 'Mute' }).click();
    await trackRow(page, 1).getByRole('button', { name: 'Solo' }).click();
    made = await playToTheEnd(page, 'Play');
    expect(made.map((note) => octaveOf(note.frequency)), 'only track 1').toEqual([4, 4, 4, 4, 4]);
    await trackRow(page, 2).getByRole('button', { name: 'Solo' }).click();
    made = await playToTheEnd(page, 'Play');
    expect(made.length, 'both soloed: both heard').toBe(10);
  });

test('Play starts at the note at the cursor, every track from that time', async ({ open }) => {
  const page = await open();
  // Track 1 runs over two lines, a quarter note each (half a second);
  // track 2 holds whole notes: its second one sounds when the a starts.
  const song = 't120 l4 o4 c d e f\ng a b > c,\nt120 o3 l1 c c';
  await paste(page, song);
  await page.$eval('#mml', (area, at) => {
    area.focus();
    area.setSelectionRange(at, at);
  }, song.indexOf('a b'));
  const made = await playToTheEnd(page, 'Play');
  const first = await page.evaluate(() => window.audioNotes()[0]);
  expect(first.frequency, 'the first note made is the one at the cursor').toBeCloseTo(frequency(57), 6);
  expect(first.start - first.startCalled.clock, 'at once').toBeLessThan(0.1);
  expect(made.map(({ from, length, frequency: hz }) => [from, length, Math.round(hz)])).toEqual([
    [0, 1.5, 131], [0, 0.5, 440], [0.5, 0.5, 494], [1, 0.5, 523]].map(([from, length, hz]) => [
    expect.closeTo(from, 6), expect.closeTo(length, 6), hz]));
  await expect(page.locator('#player-status')).toHaveText('Played to the end.');
});

test('Loop plays the selection again and again; at 200% every start and length halves', async ({ open }) => {
  const page = await open();
  const song = 't240 l8 o4 c d e f g';
  await paste(page, song);
  await page.$eval('#mml', (area, [from, to]) => {
    area.focus();
    area.setSelectionRange(from, to);
  }, [song.indexOf('d'), song.indexOf('e') + 1]);
  await page.getByLabel('Loop').check();
  await page.evaluate(() => { window.audioLog.oscillators.length = 0; });
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await expect(page.locator('#player-status')).toContainText('Looping the selection.');
  // A pass is a quarter of a second; the player makes notes 0.3 s ahead.
  await expect.poll(() => page.evaluate(() => window.audioNotes().length), { timeout: 5000 }).toBeGreaterThan(4);
  await page.keyboard.press('Escape');
  const looped = (await notesMade(page)).slice(0, 4);
  expect(looped.map(({ from, length, frequency: hz }) => [from, length, Math.round(hz)])).toEqual([
    [0, 0.125, 294], [0.125, 0.125, 330], [0.25, 0.125, 294], [0.375, 0.125, 330]].map(([from, length, hz]) => [
    expect.closeTo(from, 6), expect.closeTo(length, 6), hz]));

  await page.getByLabel('Loop').uncheck();
  await page.$eval('#mml', (area) => area.setSelectionRange(0, 0));
  await page.locator('#tempo').fill('200');
  await expect(page.locator('#tempo-shown')).toHaveText('200%');
  const twoTracks = 't150 o4 l8 c d e4. r8. f+ g&g16,\nt90 V12 o3 a2 > c4 c+8. d16';
  await paste(page, twoTracks);
  const fast = await playToTheEnd(page, 'Play');
  // Each track at its own tempo, then twice as fast.
  const written = referenceNotes(Buffer.from(twoTracks), '--notes')
    .map(([track, start, length, pitch]) => ({ start: start * 240 / (track === 1 ? 150 : 90) / 2,
      length: length * 240 / (track === 1 ? 150 : 90) / 2, frequency: frequency(pitch) }))
    .sort((a, b) => a.start - b.start || a.frequency - b.frequency);
  expect(fast.length).toBe(written.length);
  fast.forEach((note, n) => {
    expect(note.from, `note ${n}: start`).toBeCloseTo(written[n].start, 6);
    expect(note.length, `note ${n}: length`).toBeCloseTo(written[n].length, 6);
  });
});

test('Escape stops every note, and so does a second press of Play', async ({ open }) => {
  const page = await open();
  await paste(page, kLongSong);
  // The audio clock when the key or the second click comes.
  await page.evaluate(() => {
    const note = () => { window.stopClock = window.audioLog.context?.currentTime; };
    document.addEventListener('keydown', note, { capture: true });
    document.addEventListener('click', note, { capture: true });
  });
  for (const stop of [() => page.keyboard.press('Escape'),
    () => page.getByRole('button', { name: 'Play', exact: true }).click()]) {
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    await expect(page.locator('#player-status')).toContainText('Playing the converted song');
    await page.waitForTimeout(300);
    await stop();
    const clock = await page.evaluate(() => window.stopClock);
    await expect(page.locator('#player-status')).toHaveText('Stopped.');
    const atStop = await page.evaluate(() => window.audioNotes());
    const sounding = atStop.filter((note) => note.end > clock);
    expect(sounding.length, 'notes made ahead').toBeGreaterThan(0);
    for (const note of sounding) expect(note.stops.at(-1).at - note.stops.at(-1).clock).toBeLessThanOrEqual(0.01);
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => window.audioNotes().length), 'no note made after').toBe(atStop.length);
    await page.evaluate(() => { window.audioLog.oscillators.length = 0; });
  }
});

test('each track sounds with the timbre chosen for it, remembered across a reload', async ({ open }) => {
  const page = await open();
  await paste(page, kTwoTracks);
  // The timbre's button opens the list to choose from.
  await trackRow(page, 2).getByRole('button', { name: 'Triangle' }).click();
  const choice = trackRow(page, 2).getByRole('combobox');
  await expect(choice).toBeFocused();
  await expect(choice).toHaveValue('triangle');
  await choice.selectOption('flute');
  await expect(trackRow(page, 2).getByRole('button', { name: 'Flute (sine with vibrato)' })).toBeVisible();
  let made = await playToTheEnd(page, 'Play');
  for (const note of made) {
    const flute = octaveOf(note.frequency) === 5;
    expect(note.type).toBe(flute ? 'sine' : 'triangle');
    expect(note.vibrato, 'a vibrato on the flute alone').toBe(flute);
  }
  await page.reload();
  await page.waitForSelector('#convert:not([disabled])');
  await paste(page, kTwoTracks);
  await expect(trackRow(page, 2).getByRole('button', { name: 'Flute (sine with vibrato)' })).toBeVisible();
  await trackRow(page, 1).getByRole('button', { name: 'Triangle' }).click();
  await trackRow(page, 1).getByRole('combobox').selectOption('organ');
  await expect(trackRow(page, 1).getByRole('button', { name: 'Soft organ' })).toBeVisible();
  made = await playToTheEnd(page, 'Play');
  expect(made.filter((note) => octaveOf(note.frequency) === 4).every((note) => note.type === 'custom' && note.wave))
    .toBe(true);
});

test('every timbre, rendered offline with four tracks at full volume, is heard and never peaks above 1.0',
  async ({ open }) => {
    const page = await open();
    const results = await page.evaluate(async () => {
      // Four tracks at volume 127: long notes, short ones and a chord of
      // low and high notes all at once.
      const rows = [];
      const hz = (pitch) => 440 * 2 ** ((pitch - 57) / 12);
      for (let track = 1; track <= 4; ++track) {
        for (let n = 0; n < 8; ++n) {
          const pitch = 24 + 12 * track + n;
          rows.push([track, n * 0.25, n < 4 ? 0.25 : 0.03, hz(pitch), pitch, 127, 0, 1]);
        }
      }
      rows.sort((a, b) => a[1] - b[1]);
      const notes = { rows: Float64Array.from(rows.flat()), width: 8, count: rows.length, tracks: 4 };
      const found = {};
      for (const { id } of mmlconvPlayer.timbres) {
        const buffer = await mmlconvPlayer.render(notes, { timbreOf: () => id });
        const samples = buffer.getChannelData(0);
        let peak = 0;
        let power = 0;
        for (const sample of samples) {
          peak = Math.max(peak, Math.abs(sample));
          power += sample * sample;
        }
        found[id] = { peak, rms: Math.sqrt(power / samples.length), seconds: buffer.duration };
      }
      return found;
    });
    expect(Object.keys(results)).toEqual(['triangle', 'pluck', 'organ', 'square', 'flute']);
    for (const [id, { peak, rms, seconds }] of Object.entries(results)) {
      expect(peak, `${id}: peak`).toBeLessThanOrEqual(1);
      expect(peak, `${id}: heard`).toBeGreaterThan(0.1);
      expect(rms, `${id}: heard throughout`).toBeGreaterThan(0.01);
      expect(seconds, `${id}: as long as the notes`).toBeCloseTo(1.78, 2);
    }
  });

// The WAV file's format and samples.
function readWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
  const channels = view.getUint16(22, true);
  const rate = view.getUint32(24, true);
  expect(view.getUint16(20, true), 'PCM').toBe(1);
  expect(view.getUint16(34, true), '16 bits').toBe(16);
  const size = view.getUint32(40, true);
  expect(bytes.length).toBe(44 + size);
  const samples = new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + 44 + size));
  return { channels, rate, seconds: size / 2 / channels / rate,
    loudest: samples.reduce((most, sample) => Math.max(most, Math.abs(sample)), 0) };
}

async function saveWav(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Save WAV' }).click(),
  ]);
  const { readFile } = await import('node:fs/promises');
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}

test('Save WAV renders the converted song, with its mutes, into a file as long as the song', async ({ open }) => {
  const page = await open();
  // Track 1 ends at 2.25 s, track 2 at 3.1875 s (tempo 150: a whole note is 1.6 s).
  const song = 't120 V8 c d e f8.,t150 o3 c1 d1 e8.';
  await paste(page, song);
  const ends = referenceNotes(Buffer.from(song), '--notes')
    .map(([track, start, length]) => (start + length) * 240 / (track === 1 ? 120 : 150));
  const length = Math.max(...ends);
  const saved = await saveWav(page);
  expect(saved.name).toBe('song.wav');
  const wav = readWav(saved.bytes);
  expect(wav.rate).toBe(44100);
  expect(wav.channels).toBe(1);
  expect(Math.abs(wav.seconds - length) * wav.rate, 'as long as the song, to a sample').toBeLessThanOrEqual(1);
  expect(wav.loudest, 'heard').toBeGreaterThan(1000);
  await expect(page.locator('#player-status')).toContainText('Saved the converted song as song.wav');

  for (const track of [1, 2]) await trackRow(page, track).getByRole('button', { name: 'Mute' }).click();
  const silent = readWav((await saveWav(page)).bytes);
  expect(silent.seconds).toBeCloseTo(wav.seconds, 6);
  expect(silent.loudest, 'every track muted: silence').toBe(0);
});

test('in a file of several MML@ songs, Play plays the song the cursor is in', async ({ open }) => {
  const page = await open();
  const song = 'Title\nMML@t240 l8 o4 c d e,t240 l8 o3 g a b;\nThe next one:\nMML@t240 l4 o5 c d;\n';
  await paste(page, song);
  const cursorAt = (at) => page.$eval('#mml', (area, position) => {
    area.focus();
    area.setSelectionRange(position, position);
  }, at);
  await cursorAt(song.indexOf('MML@t240 l4'));
  let made = await playToTheEnd(page, 'Play');
  expect(made.map((note) => Math.round(note.frequency)), 'song 2 alone').toEqual([523, 587]);
  expect(made[0].start - made[0].startCalled.clock, 'at once').toBeLessThan(0.1);
  await cursorAt(song.indexOf('MML@t240 l8'));
  made = await playToTheEnd(page, 'Play');
  const heard = made.map((note) => Math.round(note.frequency));
  expect(heard.filter((hz) => hz > 500), 'nothing of song 2').toEqual([]);
  for (const hz of [262, 294, 330]) expect(heard, 'the notes of song 1').toContain(hz);
  await page.$eval('#mml', (area) => area.setSelectionRange(area.value.indexOf('MML@t240 l4'), area.value.indexOf('MML@t240 l4')));
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await expect(page.locator('#player-status')).toContainText('Playing the converted song, song 2 of 2,');
});

test('a track muted while the song plays falls silent at once and makes no more notes', async ({ open }) => {
  const page = await open();
  await paste(page, `t240 l16 o4 ${'c'.repeat(400)},t240 l16 o5 ${'c'.repeat(400)}`);
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await expect(page.locator('#player-status')).toContainText('Playing the converted song');
  await page.waitForTimeout(300);
  await page.evaluate(() => {
    document.addEventListener('click', () => { window.muteClock = window.audioLog.context.currentTime; },
      { capture: true, once: true });
  });
  await trackRow(page, 1).getByRole('button', { name: 'Mute' }).click();
  await page.waitForTimeout(400);
  const { notes, clock } = await page.evaluate(() => ({ notes: window.audioNotes(), clock: window.muteClock }));
  const low = notes.filter((note) => octaveOf(note.frequency) === 4);
  const high = notes.filter((note) => octaveOf(note.frequency) === 5);
  expect(low.filter((note) => note.startCalled.clock > clock).length, 'no note of track 1 made after').toBe(0);
  expect(low.filter((note) => note.end > clock + 0.05).length, 'notes of track 1 made ahead').toBeGreaterThan(0);
  for (const note of low.filter((note) => note.end > clock)) {
    expect(note.stops.at(-1).at - clock, 'track 1 stops at once').toBeLessThanOrEqual(0.02);
  }
  expect(high.some((note) => note.start > clock + 0.2), 'track 2 plays on').toBe(true);
  await page.keyboard.press('Escape');
});
