// What a songwriter reads beside a song: what each pass changed, the road of
// one line through the passes, every track against the game's limits, the
// findings, all found again in the song with one click; and how quickly it
// follows the typing.
import {
  expect, expectedPage, expectSameText, generatedText, markedPieces, paste, referenceFindings, seed, settled, test,
} from './fixtures.mjs';

const kExample = 'V8cn49r8.,l8d.&eV3';

// The cursor in the text area at `at` (a UTF-16 index), as a click there puts it.
async function cursorAt(page, at) {
  await page.$eval('#mml', (area, position) => {
    area.focus();
    area.setSelectionRange(position, position);
  }, at);
}

async function selection(page) {
  return page.$eval('#mml', (area) => [area.selectionStart, area.selectionEnd]);
}

async function stepsShown(page) {
  return page.$$eval('#steps li', (items) => items.map((item) => ({
    pass: item.dataset.pass,
    name: item.querySelector('.pass-name').textContent,
    text: item.querySelector('code').textContent,
    changed: !('unchanged' in item.dataset),
  })));
}

// The track table's rows as numbers (null for a dash), and whether each is
// flagged over its limit.
async function trackRows(page) {
  return page.$$eval('#tracks tbody tr', (rows) => rows.map((row) => ({
    // The shortened length, the beats and the track's sound are read apart.
    cells: [...row.cells].filter((cell, index) => index !== 3).slice(0, 7)
      .map((cell) => (cell.textContent === '–' ? null : Number(cell.textContent.replace(/,/g, '')))),
    over: row.hasAttribute('data-over-limit'),
  })));
}

async function findingsShown(page) {
  return page.$$eval('#findings li', (items) => items.map((item) => {
    const [, line, column] = item.querySelector('button').textContent.match(/^Line ([\d,]+), column ([\d,]+)$/);
    return { line: Number(line.replace(/,/g, '')), column: Number(column.replace(/,/g, '')),
      message: item.querySelector('.message').textContent };
  }));
}

test('every stretch a rewrite wrote is marked with the pass that wrote it last', async ({ open }) => {
  const page = await open();
  await paste(page, kExample);
  // Volumes mark the whole V80: the first stage wrote V8 as v80 and the
  // second wrote the letter back; the V of the inserted V100 only goes
  // through that case change, which is no rewrite.
  expect(await markedPieces(page)).toEqual([
    ['V80', 'volumes'], ['c', null], ['O4C+O4', 'note-numbers'], ['r8', null], ['r16', 'dotted-rests'],
    [',', null], ['L4O4V100', 'track-defaults'], ['l8d', null], ['&d16', 'dotted-ties'], ['&e', null],
    ['V30', 'volumes'],
  ]);
  await expect(page.locator('#counts'))
    .toHaveText('Rewrites: 1 track default, 1 note number, 1 dotted rest, 1 dotted tie, 2 volumes.');
  const legend = await page.$$eval('#legend li', (items) => items.map((item) =>
    [item.querySelector('mark, .swatch').dataset.pass ?? item.querySelector('.swatch').className,
      item.textContent.replace(/^abc\s*/, '')]));
  expect(legend).toEqual([['track-defaults', 'track defaults'], ['note-numbers', 'note numbers'],
    ['dotted-rests', 'dotted rests'], ['dotted-ties', 'dotted ties'], ['volumes', 'volumes'],
    ['over-limit swatch', 'a track over its limit'], ['finding swatch', 'a finding (point at it to read it)']]);
  await expect(page.locator('#mark-note')).toBeHidden();
});

test('past the rewrites it marks, the page says up to which line of the result they are marked', async ({ open }) => {
  const page = await open();
  // A volume a line, two more than the page marks, and a blank line among
  // them: the first left unmarked is on line 20,002.
  const song = 'V8\n\nV9\n' + 'V8\n'.repeat(20000);
  await paste(page, song);
  await expect(page.locator('#mark-note')).toHaveText('This result has 20,002 rewrites, too many to mark: the first ' +
    '20,000 are marked (up to line 20,002), and the rest of the result is shown unmarked.');
  expect(await page.locator('#result mark').count()).toBe(20000);
});

test('a mark ends where its pass stopped writing, however long the plain text after it', async ({ open }) => {
  const page = await open();
  const plain = 'c'.repeat(600);
  await paste(page, `V8${plain}`);
  expect(await markedPieces(page)).toEqual([['V80', 'volumes'], [plain, null]]);
  await paste(page, `a,${plain}`);
  expect(await markedPieces(page)).toEqual([['a,', null], ['L4O4V100', 'track-defaults'], [plain, null]]);
});

test('marks of a song cover only written characters; layout and markup-like text stay text', async ({ open }) => {
  const page = await open();
  const song = '<b>n60</b>\n\tc,d  r4.  plain';
  const result = await paste(page, song);
  expect(result).toBe(expectedPage(song));
  const pieces = await markedPieces(page);
  expect(pieces.filter(([, pass]) => pass)).toEqual([
    ['O5CO4', 'note-numbers'], ['L4O4V100', 'track-defaults'], ['r8', 'dotted-rests']]);
  expect(await page.locator('#result b').count(), 'text that looks like markup is not markup').toBe(0);
  expect(await page.locator('#counts').textContent()).toBe('Rewrites: 1 track default, 1 note number, 1 dotted rest.');
  await paste(page, 'plain text only');
  await expect(page.locator('#counts')).toHaveText('Nothing was rewritten.');
  expect(await page.locator('#result mark').count()).toBe(0);
});

test('the steps panel shows the line at the cursor, pass by pass, with what the lines before it set',
  async ({ open }) => {
    const page = await open();
    const text = 'o5 l8\nn60 r. c,d\nV8 c4.&d';
    await paste(page, text);
    await cursorAt(page, text.indexOf('r.'));
    await expect(page.locator('#steps-line')).toHaveText('Line 2: n60 r. c,d');
    // o5 and l8 from line 1 hold on line 2: n60 restores octave 5, r. is
    // an eighth and a sixteenth; after the comma the track defaults hold.
    expect(await stepsShown(page)).toEqual([
      { pass: 'track-defaults', name: 'track defaults', text: 'n60 r. c,L4O4V100d', changed: true },
      { pass: 'note-numbers', name: 'note numbers', text: 'O5CO5 r. c,L4O4V100d', changed: true },
      { pass: 'dotted-rests', name: 'dotted rests', text: 'O5CO5 rr16 c,L4O4V100d', changed: true },
      { pass: 'dotted-ties', name: 'dotted ties', text: 'O5CO5 rr16 c,L4O4V100d', changed: false },
      { pass: 'volumes', name: 'volumes', text: 'O5CO5 rr16 c,L4O4V100d', changed: false },
    ]);
    // The cursor at the end of the song means its last line; the track that
    // started on line 2 is still at the default length there.
    await cursorAt(page, text.length);
    await expect(page.locator('#steps-line')).toHaveText('Line 3: V8 c4.&d');
    expect((await stepsShown(page)).map((step) => [step.text, step.changed])).toEqual([
      ['V8 c4.&d', false], ['V8 c4.&d', false], ['V8 c4.&d', false], ['V8 c4&c8&d', true], ['V80 c4&c8&d', true]]);
    // Typing changes the line at the cursor and its steps.
    await page.keyboard.type(' n60');
    await expect(page.locator('#steps-line')).toHaveText('Line 3: V8 c4.&d n60');
    expect((await stepsShown(page))[4].text).toBe(expectedPage(`${text} n60`).split('\n')[2]);
  });

// Three tracks over four lines; track 2 runs on across a line end, track 3
// starts on a line of its own.
const kSong = 'o5 l8 c4.&d V8 g2,\nn60 e\n g2,\nc1 c4';

test('in a file of several MML@ songs, the track table counts each song\'s tracks from 1 and only their bytes',
  async ({ open }) => {
    const page = await open();
    // The title's comma and the MML@ and ; of each song belong to no track.
    await paste(page, 'Title c,c\nMML@c,d4;\nmml@e;');
    await expect(page.locator('#tracks tbody tr')).toHaveCount(3);
    const rows = await page.$$eval('#tracks tbody tr', (trs) => trs.map((tr) => [...tr.cells].slice(0, 3)
      .map((cell) => cell.textContent).join(' ')));
    expect(rows).toEqual(['song 1, track 1 1 1', 'song 1, track 2 2 10', 'song 2, track 1 1 1']);
    await page.locator('#tracks tbody tr').nth(2).getByRole('button', { name: 'song 2, track 1' }).click();
    const selected = await page.$eval('#mml', (area) => area.value.slice(area.selectionStart, area.selectionEnd));
    expect(selected, 'the row finds its track in the song').toBe('e');
  });

test('each track over its limit is titled with its own length, whatever numbers the other titles hold',
  async ({ open }) => {
    const page = await open();
    // Every track is over the limit of 3, and the first track's title holds
    // a 3 (its limit) and a 4 (its length) as the numbers of tracks 3 and 4.
    await paste(page, 'cdef,cdef,cdef,cdef');
    await page.getByLabel('Track limits').fill('3');
    await expect(page.locator('#status')).toContainText('4 tracks, 4 over their limits;');
    const lengths = (await trackRows(page)).map((row) => row.cells[2]);
    const marked = page.locator('#result .over-limit');
    const titles = await marked.evaluateAll((spans) => spans.map((span) => [Number(span.dataset.track), span.title]));
    expect(new Set(titles.map(([track]) => track))).toEqual(new Set([1, 2, 3, 4]));
    for (const [track, title] of titles)
      expect(title).toBe(`Track ${track} is ${lengths[track - 1]} characters, over its limit of 3.`);
  });

test('the track table lists every track of the song against its limit, and finds it in the song',
  async ({ open }) => {
    const page = await open();
    await paste(page, kSong);
    await expect(page.locator('#tracks tbody tr')).toHaveCount(3);
    await expect(page.locator('#status')).toContainText('3 tracks;');
    const limits = page.getByLabel('Track limits');
    await limits.fill('20, 12');
    await expect(page.locator('#status')).toContainText('3 tracks, 1 over its limit;');
    // Track, before, after, limit, left, seconds before and after. Lengths
    // leave out blanks and line ends; the last limit holds for track 3,
    // which is exactly as long as it and so not over.
    expect(await trackRows(page)).toEqual([
      { cells: [1, 13, 16, 20, 4, 2, 2], over: false },
      { cells: [2, 6, 16, 12, -4, 2, 2], over: true },
      { cells: [3, 4, 12, 12, 0, 2.5, 2.5], over: false },
    ]);
    await expect(page.locator('#tracks tbody tr').nth(1).locator('td').nth(5)).toHaveClass('negative');
    await expect(page.locator('#tracks tbody tr').nth(2).locator('td').nth(5), 'exactly at its limit: 0 left, not over')
      .not.toHaveClass('negative');
    expect(referenceFindings(kSong, '20,12').filter((found) => found.message.startsWith('track ')),
      'mmlconv-file finds the same track over its limit').toEqual([
      { line: 2, column: 1, message: 'track 2 is 16 characters after conversion, longer than its limit of 12' }]);

    // The track over its limit is marked in the result, over its whole span.
    const marked = page.locator('#result .over-limit');
    await expect(marked).toHaveCount(1);
    expect(await marked.textContent()).toBe('L4O4V100\nO5CO4 e\n g2');
    await expect(marked).toHaveAttribute('title', 'Track 2 is 16 characters, over its limit of 12.');
    // Another limit that leaves the same tracks over changes only what the
    // marks say, the track's own and its finding's.
    await limits.fill('20, 13');
    await expect(marked).toHaveAttribute('title', 'Track 2 is 16 characters, over its limit of 13.');
    await expect(page.locator('#result .finding').nth(1)).toHaveAttribute('title',
      'track 2 is 16 characters after conversion, longer than its limit of 13');
    await limits.fill('20, 12');

    // Its number selects it in the song: from just after its comma to its own.
    const first = kSong.indexOf(',') + 1;
    await page.locator('#tracks tbody tr').nth(1).getByRole('button', { name: '2', exact: true }).click();
    expect(await selection(page)).toEqual([first, kSong.indexOf(',', first)]);
    await expect(page.locator('#mml')).toBeFocused();
    await page.locator('#tracks tbody tr').nth(2).getByRole('button', { name: '3', exact: true }).click();
    expect(await selection(page)).toEqual([kSong.lastIndexOf(',') + 1, kSong.length]);

    // A list that is not one says so next to the field and sets no limits.
    await limits.fill('20, x');
    await expect(page.locator('#limits-error')).toContainText('Not a list of limits');
    await expect(limits).toHaveAttribute('aria-invalid', 'true');
    expect((await trackRows(page)).map((row) => [row.cells[3], row.cells[4], row.over]))
      .toEqual([[null, null, false], [null, null, false], [null, null, false]]);
    await expect(page.locator('#result .over-limit')).toHaveCount(0);
    await expect(page.locator('#status')).toContainText('3 tracks;');
    // A field of blanks alone is no list, and no error either: no limits.
    await limits.fill('  \t ');
    await expect(page.locator('#limits-error')).toHaveText('');
    await expect(limits).toHaveAttribute('aria-invalid', 'false');
    await expect(page.locator('#split'), 'nothing to split to').toBeDisabled();
    expect((await trackRows(page)).map((row) => [row.cells[3], row.over]))
      .toEqual([[null, false], [null, false], [null, false]]);
    await expect(page.locator('#status')).toContainText('3 tracks;');
    // One number holds for every track; it stays across a reload.
    await limits.fill('15');
    await expect(page.locator('#limits-error')).toHaveText('');
    await expect(page.locator('#status')).toContainText('3 tracks, 2 over their limits;');
    await page.reload();
    await settled(page);
    await expect(limits).toHaveValue('15');
    expect((await trackRows(page)).map((row) => row.over)).toEqual([true, true, false]);
  });

test('a song of thousands of tracks shows the first thousand rows and counts every one', async ({ open }) => {
  const page = await open();
  // The first track stays c4; every other one gains the track defaults.
  await paste(page, 'c4'.concat(',c4'.repeat(2998), ',n60'));
  await page.getByLabel('Track limits').fill('9');
  await expect(page.locator('#status')).toContainText('3,000 tracks, 2,999 over their limits;');
  const last = page.locator('#tracks tbody tr').nth(999);
  await expect(last).toHaveAttribute('data-over-limit', '');
  expect((await last.locator('td').allTextContents()).slice(0, 6)).toEqual(['1,000', '2', '10', '–', '9', '-1']);
  await expect(page.locator('#tracks tbody tr')).toHaveCount(1000);
  await expect(page.locator('#tracks-more')).toHaveText('The first 1,000 of 3,000 tracks are shown.');
});

test('findings are listed with their line and column, marked in the result and found in the song',
  async ({ open }) => {
    const page = await open();
    // A blank splits "c4. &d", and n89 stays on line 2, after a CR LF line
    // end that the text area shows as a line feed.
    const bytes = Buffer.from('c4. &d\r\nV8 n89 e\r\n');
    await page.getByLabel('Open file').setInputFiles({ name: 'found.mml', mimeType: 'text/plain', buffer: bytes });
    await settled(page);
    const expected = referenceFindings(bytes);
    expect(expected.map(({ line, column }) => [line, column])).toEqual([[1, 1], [2, 4]]);
    expect(await findingsShown(page)).toEqual(expected);
    await expect(page.locator('#status')).toContainText('; 2 findings.');
    await expect(page.locator('#findings-count')).toHaveText('');

    // Each finding's character in the result is marked, its message as title.
    const marks = page.locator('#result .finding');
    expect(await marks.evaluateAll((spans) => spans.map((span) => [span.textContent, span.title])))
      .toEqual([['c', expected[0].message], ['n', expected[1].message]]);

    // A click selects the place in the song.
    await page.locator('#findings li').nth(1).getByRole('button').click();
    const text = await page.inputValue('#mml');
    expect(text).toBe('c4. &d\nV8 n89 e\n');
    expect(await selection(page)).toEqual([text.indexOf('n89'), text.indexOf('n89') + 1]);
    await page.locator('#findings li').nth(0).getByRole('button').click();
    expect(await selection(page)).toEqual([0, 1]);

    // A clean song has none, and says so.
    await paste(page, 'c4 d8 e8');
    await expect(page.locator('#findings-count')).toHaveText('No findings.');
    await expect(page.locator('#findings li')).toHaveCount(0);
    await expect(page.locator('#status')).toContainText('; no findings.');
    await expect(page.locator('#result .finding')).toHaveCount(0);
  });

test('a finding\'s column counts characters, as the text area does, where mmlconv-file counts bytes',
  async ({ open }) => {
    const page = await open();
    const text = '♪é n89';
    await paste(page, text);
    expect(referenceFindings(Buffer.from(text)).map(({ line, column }) => [line, column])).toEqual([[1, 7]]);
    expect((await findingsShown(page)).map(({ line, column }) => [line, column])).toEqual([[1, 4]]);
    await page.locator('#findings li').first().getByRole('button').click();
    expect(await selection(page)).toEqual([3, 4]);
  });

test('a place far down a long song is scrolled into view when it is selected', async ({ open }) => {
  const page = await open();
  const song = `${'l8 cdef\n'.repeat(2000)}n89`;
  await paste(page, song);
  await page.$eval('#mml', (area) => { area.scrollTop = 0; });
  await page.locator('#findings li').last().getByRole('button').click();
  expect(await selection(page)).toEqual([song.length - 3, song.length - 2]);
  const view = await page.$eval('#mml', (area) => ({ top: area.scrollTop, height: area.clientHeight, all: area.scrollHeight }));
  expect(view.top + view.height, 'the last line is in view').toBeGreaterThan(view.all - 3 * 24);
  await page.locator('#tracks tbody tr').first().getByRole('button', { name: '1', exact: true }).click();
  expect(await page.$eval('#mml', (area) => area.scrollTop), 'the first track is in view again').toBe(0);
});

test('a song of thousands of findings lists the first thousand and counts every one', async ({ open }) => {
  const page = await open();
  await paste(page, 'n89 '.repeat(1500));
  await expect(page.locator('#findings li')).toHaveCount(1000);
  await expect(page.locator('#findings-count')).toHaveText('The first 1,000 of 1,500 findings are listed.');
  await expect(page.locator('#status')).toContainText('1,500 findings');
  const last = await findingsShown(page);
  expect(last[999]).toMatchObject({ line: 1, column: 3997 });
});

// Types `keys` one at a time into a song already on the page, each after
// the last one's result is shown, and returns how long each took, by the
// page's own measure from the key's input event to its result, tracks and
// findings all shown.
async function keystrokeTimes(page, keys) {
  const times = [];
  for (const key of keys) {
    const before = await page.evaluate(() => performance.getEntriesByName('mmlconv: change to result').length);
    await page.keyboard.type(key);
    await settled(page);
    await page.waitForFunction((count) => performance.getEntriesByName('mmlconv: change to result').length > count,
      before);
    times.push(await page.evaluate(() => performance.getEntriesByName('mmlconv: change to result').at(-1).duration));
  }
  return times;
}

test('a 50 KB song shows the result of each key typed at once (the timing is printed)', async ({ open }) => {
  const page = await open();
  // Four tracks of a real song's shape, over many lines, every construct
  // the converter rewrites in it.
  const lines = Array.from({ length: 760 }, (_, n) => `o${3 + (n % 3)} l8 c d e. f8 g a b> c4.&d< ` +
    `n${40 + (n % 40)} r8. V${n % 15} c16 d16 e16 f16 g4 a4 b2`);
  const song = [lines.slice(0, 200), lines.slice(200, 400), lines.slice(400, 550), lines.slice(550)]
    .map((track) => track.join('\n')).join(',\n');
  expect(song.length).toBeGreaterThan(50000);
  await paste(page, song);
  await page.getByLabel('Track limits').fill('12000, 6000');
  await settled(page);
  await cursorAt(page, song.length);
  const times = await keystrokeTimes(page, [...' c4.&d'.repeat(3)]);
  expect(await settled(page)).toBe(expectedPage(`${song}${' c4.&d'.repeat(3)}`));
  await expect(page.locator('#status')).toContainText('4 tracks, ');
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`    50 KB song, key to result, tracks and findings: median ${sorted[sorted.length >> 1].toFixed(1)} ms, ` +
    `longest ${sorted.at(-1).toFixed(1)} ms over ${times.length} keys`);
  test.info().annotations.push({ type: 'timing', description: `50 KB keystroke: ${times.map((ms) => ms.toFixed(1)).join(', ')} ms` });
});

test('typing in a long song builds again only the part of the result it changed, and the result stays the whole song\'s',
  async ({ open }) => {
    const page = await open();
    const song = generatedText(seed + 7, { bytes: 40000 });
    await paste(page, song);
    // Each part of the result as it is drawn, told apart from any drawn later.
    const tag = () => page.$$eval('#result .block', (blocks) => blocks.forEach((block, n) => { block.drawnAs = n; }));
    const kept = () => page.$$eval('#result .block', (blocks) => blocks.filter((block) => block.drawnAs !== undefined)
      .length);
    const parts = await page.locator('#result .block').count();
    expect(parts, 'the result is drawn in parts').toBeGreaterThan(4);
    await tag();

    // Keys typed at the end, quicker than the results come: only the last
    // parts are drawn again.
    await cursorAt(page, song.length);
    await page.keyboard.type(' c4.&d n60');
    let text = `${song} c4.&d n60`;
    expectSameText(await settled(page), expectedPage(text), 'typed at the end');
    expect(await kept(page)).toBeGreaterThanOrEqual(parts - 2);

    // A key at the start and its removal, each shifting everything after it.
    await cursorAt(page, 0);
    await page.keyboard.type('v');
    expectSameText(await settled(page), expectedPage(`v${text}`), 'typed at the start');
    await page.keyboard.press('Backspace');
    expectSameText(await settled(page), expectedPage(text), 'taken back');

    // Two edits at once, the first one's result come while the second waits:
    // it is not shown, and the second's is all there.
    await page.$eval('#mml', (area, value) => {
      area.value = `v${value}`;
      area.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
      area.value = `v${value} c`;
      area.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
    }, text);
    text = `v${text} c`;
    expectSameText(await settled(page), expectedPage(text), 'two edits at once');

    // Marked as the same text pasted into a new page marks it.
    const shown = await markedPieces(page);
    const fresh = await open();
    await paste(fresh, text);
    expect(shown).toEqual(await markedPieces(fresh));
  });

test('after edits anywhere in a long song, the result shows exactly what a fresh page shows for it', async ({ open }) => {
  const page = await open();
  // Tracks over their limits and findings, whose titles change with edits
  // far from them (a track's length, where the tracks end), around every
  // construct the passes rewrite and the generated songs' others.
  const lines = Array.from({ length: 300 }, (_, n) => `o${3 + (n % 3)} l8 c d e. f8 g a b> c4.&d< ` +
    `n${40 + (n % 40)} r8. V${n % 15} c16 ${generatedText(seed + n, { pieces: 3 }).replace(/[,;@]/g, ' ')}`);
  let text = [lines.slice(0, 100), lines.slice(100, 200), lines.slice(200)].map((track) => track.join('\n'))
    .join(',\n');
  await paste(page, text);
  await page.getByLabel('Track limits').fill('900, 300');
  await settled(page);
  const edit = async (at, remove, add) => {
    text = text.slice(0, at) + add + text.slice(at + remove);
    await page.$eval('#mml', (area, value) => {
      area.value = value;
      area.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
    }, text);
    return settled(page);
  };
  const shown = () => page.$eval('#result', (result) => result.innerHTML);
  const edits = [
    [text.length, 0, ' c4.&d'], [text.length >> 1, 0, ','], [text.length >> 1, 1, ''], [100, 0, 'n60 r8. V8'],
    [text.length - 40, 0, '\n'], [text.length >> 2, 0, 'c'.repeat(3000)],
  ];
  // Each edit made on the page as the one before left it, then the same
  // text pasted into the page opened anew.
  for (const [at, remove, add] of edits) {
    await edit(Math.min(at, text.length), remove, add);
    const edited = await shown();
    await open();
    await paste(page, text);
    await page.getByLabel('Track limits').fill('900, 300');
    await settled(page);
    expect(edited, `after ${JSON.stringify([at, remove, add.slice(0, 20)])}`).toBe(await shown());
  }
});

test(`after a 5 MB paste no task on the page's thread takes over 200 ms, and typing stays quick`,
  async ({ open }) => {
    test.slow();
    const page = await open();
    const text = generatedText(seed + 3, { bytes: 5e6 });
    await page.evaluate(() => {
      window.timings = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries())
          window.timings.push({ type: entry.entryType, name: entry.name, start: entry.startTime, ms: entry.duration });
      }).observe({ entryTypes: ['longtask', 'measure'] });
    });
    const since = (from) => page.evaluate((at) => window.timings.filter((entry) => entry.start >= at), from);
    const describe = (entries) => entries.map((entry) => `${entry.type === 'longtask' ? 'task' : entry.name} ` +
      `${Math.round(entry.ms)} ms`).join(', ');

    // The paste is taken in when its input event has been handled.
    const takenIn = await page.$eval('#mml', (area, value) => {
      area.value = value;
      area.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
      return performance.now();
    }, text);
    const result = await settled(page);
    // Give the storage of the song and the steps of its last line their turn.
    await page.waitForTimeout(1000);
    const afterPaste = await since(takenIn);
    const longest = Math.max(0, ...afterPaste.filter((entry) => entry.type === 'longtask').map((entry) => entry.ms));
    console.log(`    5 MB paste, after it was taken in: ${describe(afterPaste) || 'no task over 50 ms'}; ` +
      `longest task ${Math.round(longest)} ms`);
    test.info().annotations.push({ type: 'timing', description: `5 MB paste: longest task ${Math.round(longest)} ms` });
    expect(afterPaste.filter((entry) => entry.type === 'longtask' && entry.ms > 200), 'tasks over 200 ms')
      .toEqual([]);

    // Typing: the page's own work for each change (sending the text to the
    // converter, showing its result, storing it) stays well within a frame
    // or two; the browser's editing of a text area this large is its own.
    const typedAt = await page.evaluate(() => performance.now());
    await page.getByLabel('MML to convert').press('Control+End');
    await page.keyboard.type(' c,d');
    const afterTyping = await settled(page);
    await page.waitForTimeout(1000);
    const whileTyping = await since(typedAt);
    console.log(`    typing 4 keys after it: ${describe(whileTyping)}`);
    const pageWork = whileTyping.filter((entry) => entry.type === 'measure' && entry.name !== 'mmlconv: change to result');
    expect(pageWork.filter((entry) => entry.ms > 200), 'page work over 200 ms').toEqual([]);
    expect(afterTyping.endsWith(' c,L4O4V100d')).toBe(true);

    expectSameText(result, expectedPage(text), '5 MB paste');
    // Far more rewrites than the page marks: the first ones are marked, and
    // the page says that the rest is not.
    await expect(page.locator('#mark-note')).toContainText('too many to mark');
    expect(await page.locator('#result mark').count()).toBe(20000);
  });

test('a finding about a track over its limit selects the whole track, as its row does', async ({ open }) => {
  const page = await open();
  await paste(page, kSong);
  await page.getByLabel('Track limits').fill('20, 13');
  await expect(page.locator('#status')).toContainText('1 over its limit');
  await page.locator('#tracks tbody tr').nth(1).getByRole('button', { name: '2' }).click();
  const row = await selection(page);
  expect(row[1] - row[0]).toBeGreaterThan(1);
  await cursorAt(page, 0);
  await page.locator('#findings li', { hasText: 'track 2 is 16 characters' }).getByRole('button').click();
  expect(await selection(page)).toEqual(row);
});

test('where tracks end is read in seconds and beats, never as a fraction', async ({ open }) => {
  const page = await open();
  // Track 1 ends at 71/48 of a whole note, track 2 at 1/3.
  const song = 't120 c4. d8. e12 f2 g3,\nl3 c';
  await paste(page, song);
  const findings = await page.locator('#findings').textContent();
  expect(findings).toContain('the tracks end at different times: track 1 at 2.96 s (5.92 beats), ' +
    'track 2 at 0.67 s (1.33 beats)');
  expect(referenceFindings(song).map((found) => found.message)).toContain(
    'the tracks end at different times: track 1 at 2.96 s (5.92 beats), track 2 at 0.67 s (1.33 beats)');
  // Beats in the track table: 71/48 of a whole note is 5.92 beats, 1/3 of one 1.33.
  expect(await page.$$eval('#tracks tbody tr', (rows) => rows.map((row) => row.cells[8].textContent)))
    .toEqual(['5.92', '1.33']);
  for (const text of [findings, await page.locator('#tracks').textContent(), await page.locator('#status').textContent()])
    expect(text, 'no fraction').not.toMatch(/\d\s*\/\s*\d/);
});

// Shorten: the result is the shortest text that plays the same, the track
// table gives its length beside the converted one and weighs it against the
// limit, Play plays it, and the switch is remembered like the limits.
test('shorten writes the shortest song that plays the same, and the table weighs it', async ({ open }) => {
  const page = await open();
  await paste(page, kSong);
  await page.getByLabel('Track limits').fill('20, 13');
  await expect(page.locator('#status')).toContainText('1 over its limit');
  const lengths = () => page.$$eval('#tracks tbody tr', (rows) => rows.map((row) =>
    [row.cells[2].textContent, row.cells[3].textContent, row.hasAttribute('data-over-limit')]));
  expect(await lengths()).toEqual([['16', '–', false], ['16', '–', true], ['12', '–', false]]);

  await page.getByLabel('Shorten').check();
  await expect(page.locator('#result')).toHaveText('>c.d8 V80g2,\no4V100L4B+ e\n g2,\nO4V100c1 c4');
  await expect(page.locator('#status')).not.toContainText('over its limit');
  expect(await lengths(), 'converted, shortened, within the limits').toEqual(
    [['16', '10', false], ['16', '13', false], ['12', '10', false]]);
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await expect(page.locator('#player-status')).toContainText('Playing');
  await page.getByRole('button', { name: 'Stop', exact: true }).click();

  await page.reload();
  await settled(page);
  await expect(page.getByLabel('Shorten')).toBeChecked();
  await expect(page.locator('#result')).toHaveText('>c.d8 V80g2,\no4V100L4B+ e\n g2,\nO4V100c1 c4');
  await page.getByLabel('Shorten').uncheck();
  await expect(page.locator('#result')).toContainText('L4O4V100');
});

test('the steps panel on a blank line shows the nearest line with text', async ({ open }) => {
  const page = await open();
  const text = 'o5 c\n\n   \nV8 d\n';
  await paste(page, text);
  await cursorAt(page, text.indexOf('\n') + 1);
  await expect(page.locator('#steps-line')).toHaveText('Line 1, the nearest with text: o5 c');
  await cursorAt(page, text.indexOf('   ') + 1);
  await expect(page.locator('#steps-line')).toHaveText('Line 4, the nearest with text: V8 d');
  expect((await stepsShown(page)).at(-1).text).toBe('V80 d');
  await cursorAt(page, text.length);
  await expect(page.locator('#steps-line')).toHaveText('Line 4, the nearest with text: V8 d');
  await cursorAt(page, 1);
  await expect(page.locator('#steps-line')).toHaveText('Line 1: o5 c');
});

test('the example song the page opens with shows every rewrite and has no finding', async ({ open }) => {
  const page = await open();
  const sample = await page.inputValue('#mml');
  expect(referenceFindings(sample), 'mmlconv-file finds nothing in it').toEqual([]);
  await expect(page.locator('#findings-count')).toHaveText('No findings.');
  await expect(page.locator('#findings li')).toHaveCount(0);
  const marked = new Set((await markedPieces(page)).map(([, pass]) => pass).filter((pass) => pass));
  expect([...marked].sort()).toEqual(['dotted-rests', 'dotted-ties', 'note-numbers', 'track-defaults', 'volumes']);
});
