// What a songwriter does with the page: open a file and save its result,
// see what each pass changed, follow one word through the passes, check each
// track against a limit, and find the song still there after a reload.
import {
  expect, expectedPage, expectSameText, generatedText, markedPieces, paste, referenceConversion, saveResult, seed,
  settled, test,
} from './fixtures.mjs';

const kExample = 'V8cn49r8.,l8d.&eV3';

// Caret in the text area at `at` (a UTF-16 index), as a click there puts it.
async function caretAt(page, at) {
  await page.$eval('#mml', (area, position) => {
    area.focus();
    area.setSelectionRange(position, position);
  }, at);
}

async function stepsShown(page) {
  return page.$$eval('#steps li', (items) => items.map((item) => ({
    pass: item.dataset.pass,
    name: item.querySelector('.pass-name').textContent,
    text: item.querySelector('code').textContent,
    changed: !('unchanged' in item.dataset),
  })));
}

async function trackRows(page) {
  return page.$$eval('#tracks tbody tr', (rows) => rows.map((row) => ({
    cells: [...row.cells].map((cell) => Number(cell.textContent.replace(/,/g, ''))),
    over: row.hasAttribute('data-over-limit'),
  })));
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
    [item.querySelector('mark').dataset.pass, item.textContent.replace(/^abc\s*/, '')]));
  expect(legend).toEqual([['track-defaults', 'track defaults'], ['note-numbers', 'note numbers'],
    ['dotted-rests', 'dotted rests'], ['dotted-ties', 'dotted ties'], ['volumes', 'volumes']]);
  await expect(page.locator('#mark-note')).toBeHidden();
});

test('marks of a multi-word song cover only written bytes, whitespace and markup-like text stay text',
  async ({ open }) => {
    const page = await open();
    const song = '<b>n60</b>\n\tc,d  r4.  plain';
    const result = await paste(page, song);
    expect(result).toBe(expectedPage(song));
    const pieces = await markedPieces(page);
    expect(pieces.filter(([, pass]) => pass)).toEqual([
      ['O5CO4', 'note-numbers'], ['L4O4V100', 'track-defaults'], ['r8', 'dotted-rests']]);
    expect(await page.locator('#result b').count(), 'text that looks like markup is not markup').toBe(0);
    expect(await page.locator('#counts').textContent()).toBe('Rewrites: 1 track default, 1 note number, 1 dotted rest.');
    await paste(page, 'plain words only');
    await expect(page.locator('#counts')).toHaveText('Nothing was rewritten.');
    expect(await page.locator('#result mark').count()).toBe(0);
  });

test('the steps panel shows the road of the word at the caret, pass by pass', async ({ open }) => {
  const page = await open();
  const text = `c,d ${kExample}`;
  await paste(page, text);
  await caretAt(page, text.length - 3);
  await expect(page.locator('#steps-word')).toHaveText(`Word: ${kExample}`);
  expect(await stepsShown(page)).toEqual([
    { pass: 'track-defaults', name: 'track defaults', text: 'V8cn49r8.,L4O4V100l8d.&eV3', changed: true },
    { pass: 'note-numbers', name: 'note numbers', text: 'V8cO4C+O4r8.,L4O4V100l8d.&eV3', changed: true },
    { pass: 'dotted-rests', name: 'dotted rests', text: 'V8cO4C+O4r8r16,L4O4V100l8d.&eV3', changed: true },
    { pass: 'dotted-ties', name: 'dotted ties', text: 'V8cO4C+O4r8r16,L4O4V100l8d&d16&eV3', changed: true },
    { pass: 'volumes', name: 'volumes', text: 'V80cO4C+O4r8r16,L4O4V100l8d&d16&eV30', changed: true },
  ]);
  // The caret just after a word still means that word; moving it to the
  // first word follows.
  await caretAt(page, 3);
  await expect(page.locator('#steps-word')).toHaveText('Word: c,d');
  expect((await stepsShown(page)).map((step) => [step.text, step.changed])).toEqual([
    ['c,L4O4V100d', true], ['c,L4O4V100d', false], ['c,L4O4V100d', false], ['c,L4O4V100d', false],
    ['c,L4O4V100d', false]]);
  // Typing changes the word under the caret and its steps.
  await page.keyboard.type('n60');
  await expect(page.locator('#steps-word')).toHaveText('Word: c,dn60');
  expect((await stepsShown(page))[4].text).toBe(expectedPage('c,dn60'));
});

test('the track table lists the tracks of the word at the caret and flags those over the limit',
  async ({ open }) => {
    const page = await open();
    const word = `${kExample},cccc`;
    await paste(page, `r ${word}`);
    await caretAt(page, 3);
    await expect(page.locator('#tracks tbody tr')).toHaveCount(3);
    expect(await trackRows(page)).toEqual([
      { cells: [1, 9, 15], over: false }, { cells: [2, 8, 20], over: false }, { cells: [3, 4, 12], over: false }]);
    await expect(page.locator('#status')).toContainText('Word at the caret: 3 tracks.');

    const limit = page.getByLabel('Track limit');
    await limit.fill('14');
    expect((await trackRows(page)).map((row) => row.over)).toEqual([true, true, false]);
    await expect(page.locator('#status')).toContainText('3 tracks, 2 over the limit of 14.');
    await limit.fill('20');
    expect((await trackRows(page)).map((row) => row.over)).toEqual([false, false, false]);
    await expect(page.locator('#status')).toContainText('0 over the limit of 20.');
    await limit.fill('19');
    await expect(page.locator('#status')).toContainText('1 over the limit of 19.');
    expect((await trackRows(page)).map((row) => row.over)).toEqual([false, true, false]);

    // The limit applies to whichever word the caret moves to, and stays.
    await caretAt(page, 0);
    await expect(page.locator('#tracks tbody tr')).toHaveCount(1);
    await expect(page.locator('#status')).toContainText('Word at the caret: 1 track, 0 over the limit of 19.');
    await page.reload();
    await settled(page);
    await expect(limit).toHaveValue('19');
  });

test('a word of thousands of tracks shows the first thousand rows and counts every one', async ({ open }) => {
  const page = await open();
  // The first track stays c4; every other one gains the track defaults.
  await paste(page, 'c4'.concat(',c4'.repeat(2998), ',n60'));
  await caretAt(page, 0);
  await page.getByLabel('Track limit').fill('9');
  await expect(page.locator('#status')).toContainText('3,000 tracks, 2,999 over the limit of 9.');
  const last = page.locator('#tracks tbody tr').nth(999);
  await expect(last).toHaveAttribute('data-over-limit', '');
  expect(await last.locator('td').allTextContents()).toEqual(['1,000', '2', '10']);
  await expect(page.locator('#tracks tbody tr')).toHaveCount(1000);
  await expect(page.locator('#tracks-note')).toContainText('The first 1,000 of 3,000 tracks are shown.');
});

test('an opened file is converted as bytes and saved as the reference conversion of those bytes',
  async ({ open }) => {
    const page = await open();
    // CR LF line ends (which a text area would turn into LF), a tab, blank
    // lines and no final line end: the saved file keeps them all.
    const bytes = Buffer.from(`t120 ${kExample}\r\n\r\n\to5n60,r4..\r\nV12c.&d  `, 'utf8');
    await page.getByLabel('Open file').setInputFiles({ name: 'song.mml', mimeType: 'text/plain', buffer: bytes });
    await expect(page.locator('#file-note')).toContainText('Opened song.mml (');
    const reference = referenceConversion(bytes);
    expect(await settled(page), 'the result shown keeps the CR LF line ends').toBe(reference.toString('utf8'));
    const saved = await saveResult(page);
    expect(saved.name).toBe('song.converted.mml');
    expect(saved.bytes.equals(reference), 'the saved bytes are the reference conversion').toBe(true);
    expect(saved.bytes.includes(Buffer.from('\r\n')), 'CR LF kept').toBe(true);
    expect((await markedPieces(page)).filter(([, pass]) => pass).length).toBeGreaterThan(5);
  });

test('typed text saves as converted.mml with the bytes its UTF-8 text converts to', async ({ open }) => {
  const page = await open();
  const text = `♪ ${kExample}\n\tr8.é,c`;
  await page.getByLabel('MML to convert').fill(text);
  const saved = await saveResult(page);
  expect(saved.name).toBe('converted.mml');
  expect(saved.bytes.equals(referenceConversion(Buffer.from(text, 'utf8')))).toBe(true);
});

test('a file that is not UTF-8 is shown as Windows-1252 and its own bytes are converted and saved',
  async ({ open }) => {
    const page = await open();
    // Latin-1 é and ÿ, a lone UTF-8 lead byte, bytes 0x80 to 0x9f, NUL and
    // CR LF: no UTF-8 reading keeps these bytes.
    const bytes = Buffer.concat([
      Buffer.from('caf'), Buffer.from([0xe9]), Buffer.from(',n60 '), Buffer.from([0xff, 0xc3, 0x80, 0x81, 0x9f, 0x00]),
      Buffer.from('V8\r\nr8.,'), Buffer.from([0x8d, 0x90]), Buffer.from('n49\r\n'),
    ]);
    await page.getByLabel('Open file').setInputFiles({ name: 'old song.txt', mimeType: 'text/plain', buffer: bytes });
    await expect(page.locator('#file-note')).toContainText('old song.txt is not UTF-8');
    await expect(page.locator('#file-note')).toContainText('its bytes are kept');
    // Every byte shows as one character of Windows-1252 (0x80 is the euro
    // sign); the text area only turns CR LF into LF.
    const asShown = (buffer) => page.evaluate((list) => new TextDecoder('windows-1252').decode(Uint8Array.from(list)),
      [...buffer]);
    expect(await page.inputValue('#mml')).toBe((await asShown(bytes)).replace(/\r\n/g, '\n'));
    expect(await page.inputValue('#mml')).toContain('\u00ff\u00c3\u20ac');
    const reference = referenceConversion(bytes);
    expect(await settled(page)).toBe(await asShown(reference));
    const saved = await saveResult(page);
    expect(saved.name).toBe('old song.converted.txt');
    expect(saved.bytes.equals(reference), 'the saved bytes are the conversion of the file\'s own bytes').toBe(true);
    // The steps of a word with those bytes come from the same bytes.
    await caretAt(page, 5);
    await expect(page.locator('#steps-word')).toHaveText(`Word: caf\u00e9,n60`);
    expect((await stepsShown(page))[4].text).toBe('caf\u00e9,L4O4V100O5CO4');
    // Kept across a reload as bytes, not as the text shown.
    await page.reload();
    await settled(page);
    await expect(page.locator('#file-note')).toContainText('its bytes are kept');
    expect((await saveResult(page)).bytes.equals(reference)).toBe(true);
  });

test('a file dropped on the text area is opened like one chosen with Open file', async ({ open }) => {
  const page = await open();
  const transfer = await page.evaluateHandle(() => {
    const data = new DataTransfer();
    data.items.add(new File(['c,d n60\n'], 'dropped.mml', { type: 'text/plain' }));
    return data;
  });
  await page.dispatchEvent('#mml', 'dragover', { dataTransfer: transfer });
  await page.dispatchEvent('#mml', 'drop', { dataTransfer: transfer });
  await expect(page.locator('#file-note')).toContainText('Opened dropped.mml');
  expect(await settled(page)).toBe(expectedPage('c,d n60\n'));
  expect((await saveResult(page)).name).toBe('dropped.converted.mml');
});

test('editing an opened file converts the edited text and saves under the file\'s name', async ({ open }) => {
  const page = await open();
  await page.getByLabel('Open file').setInputFiles({ name: 'a.mml', mimeType: 'text/plain', buffer: Buffer.from('c,d') });
  await settled(page);
  await page.getByLabel('MML to convert').press('End');
  await page.keyboard.type(' n60');
  expect(await settled(page)).toBe(expectedPage('c,d n60'));
  await expect(page.locator('#file-note')).toContainText('Edited');
  const saved = await saveResult(page);
  expect(saved.name).toBe('a.converted.mml');
  expect(saved.bytes.toString('utf8')).toBe(expectedPage('c,d n60'));
});

test('the input is still there after a reload, and Clear empties it for good', async ({ open }) => {
  const page = await open();
  const song = `t120 ${kExample}\n\n\tc,d`;
  await page.getByLabel('MML to convert').fill(song);
  await settled(page);
  await page.waitForFunction((text) => localStorage.getItem('mmlconv.text') === text, song);
  await page.reload();
  expect(await settled(page)).toBe(expectedPage(song));
  expect(await page.inputValue('#mml')).toBe(song);

  await page.getByRole('button', { name: 'Clear' }).click();
  expect(await settled(page)).toBe('');
  expect(await page.inputValue('#mml')).toBe('');
  await page.reload();
  expect(await settled(page)).toBe('');
  expect(await page.inputValue('#mml'), 'a cleared page opens empty, not with the sample').toBe('');
});

test('an input too large for the browser\'s storage is converted, and the page says it will not be kept',
  async ({ open }) => {
    const page = await open();
    await page.getByLabel('MML to convert').fill('c,d');
    await page.waitForFunction(() => localStorage.getItem('mmlconv.text') === 'c,d');
    // Over six million characters: more than local storage holds.
    const text = 'c '.repeat(3.2e6);
    expect(await paste(page, text)).toBe(text);
    await expect(page.locator('#status')).toContainText('too large for the browser\'s storage');
    expect(await page.evaluate(() => localStorage.getItem('mmlconv.text')), 'no older text is left to come back')
      .toBeNull();
  });

test(`after a 5 MB paste no task on the page's thread takes over 200 ms, and typing stays quick`,
  async ({ open }) => {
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
    // Give the storage of the input and the steps of the last word their turn.
    await page.waitForTimeout(1000);
    const afterPaste = await since(takenIn);
    console.log(`    5 MB paste, after it was taken in: ${describe(afterPaste) || 'no task over 50 ms'}`);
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
    expect(whileTyping.filter((entry) => entry.type === 'measure' && entry.ms > 200), 'page work over 200 ms')
      .toEqual([]);
    expect(afterTyping.endsWith(' c,L4O4V100d')).toBe(true);

    expectSameText(result, expectedPage(text), '5 MB paste');
    // Far more rewrites than the page marks: the first ones are marked, and
    // the page says that the rest is not.
    await expect(page.locator('#mark-note')).toContainText('too many to mark');
    expect(await page.locator('#result mark').count()).toBe(20000);
  });
