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
      }
      setValueAtTime(value, at) {
        this.events.push([value, at]);
        return this;
      }
      linearRampToValueAtTime(value, at) {
        this.events.push([value, at]);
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
        this.frequency = new Param(440);
        this.stops = [];
        this.onended = null;
        log.oscillators.push(this);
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
      resume() {
        return Promise.resolve();
      }
    };
    // What the tests read: each note as it was made, and whether it reaches
    // the speakers through a gain and the player's master gain.
    window.audioNotes = () => log.oscillators.map((oscillator) => {
      const gain = oscillator.outputs[0];
      return {
        type: oscillator.type,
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
