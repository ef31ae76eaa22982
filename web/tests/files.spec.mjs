// Songs as files: opened, edited and saved with nothing lost (the file's own
// bytes, its line ends, its encoding, a file too large to edit in the text
// area), and the song still there after a reload.
import {
  expect, expectedPage, generatedText, paste, referenceConversion, saveResult, seed, settled, test,
} from './fixtures.mjs';

const kExample = 'V8cn49r8.,l8d.&eV3';

async function openBytes(page, name, bytes) {
  await page.getByLabel('Open file').setInputFiles({ name, mimeType: 'text/plain', buffer: bytes });
  return settled(page);
}

// How the page shows `buffer` read as Windows-1252.
function windows1252(page, buffer) {
  return page.evaluate((list) => new TextDecoder('windows-1252').decode(Uint8Array.from(list)), [...buffer]);
}

test('an opened file is converted as one song from its bytes and saved as mmlconv-file writes it',
  async ({ open }) => {
    const page = await open();
    // CR LF line ends (which a text area would turn into LF), a tab, blank
    // lines and no final line end: the saved file keeps them all; the o5 of
    // line 1 still holds for the n60 of line 3.
    const bytes = Buffer.from('t120 o5 V8cn49r8.\r\n\r\n\tn60,l8d.&eV3 r4..\r\nV12c.&d  ', 'utf8');
    expect(await openBytes(page, 'song.mml', bytes), 'the result shown keeps the CR LF line ends')
      .toBe(referenceConversion(bytes).toString('utf8'));
    await expect(page.locator('#file-note')).toHaveText(
      'Opened song.mml: it is converted and saved exactly as the file holds it, line ends included.');
    const saved = await saveResult(page);
    expect(saved.name).toBe('song.converted.mml');
    expect(saved.bytes.equals(referenceConversion(bytes)), 'the saved bytes are mmlconv-file\'s').toBe(true);
    expect(saved.bytes.toString('utf8')).toContain('\r\n\r\n\tO5CO5,');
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
    const reference = referenceConversion(bytes);
    expect(await openBytes(page, 'old song.txt', bytes)).toBe(await windows1252(page, reference));
    await expect(page.locator('#file-note')).toContainText('old song.txt is not UTF-8');
    await expect(page.locator('#file-note')).toContainText('its characters are kept as they are');
    // Every byte shows as one character of Windows-1252 (0x80 is the euro
    // sign); the text area only turns CR LF into LF.
    expect(await page.inputValue('#mml')).toBe((await windows1252(page, bytes)).replace(/\r\n/g, '\n'));
    expect(await page.inputValue('#mml')).toContain('\u00ff\u00c3\u20ac');
    const saved = await saveResult(page);
    expect(saved.name).toBe('old song.converted.txt');
    expect(saved.bytes.equals(reference), 'the saved bytes are the conversion of the file\'s own bytes').toBe(true);
    // The steps of a line with those bytes come from the same bytes.
    await page.$eval('#mml', (area) => {
      area.focus();
      area.setSelectionRange(5, 5);
    });
    await expect(page.locator('#steps-line')).toHaveText(`Line 1: ${(await windows1252(page, bytes)).split('\r\n')[0]}`);
    expect((await page.locator('#steps li code').allTextContents())[4])
      .toBe((await windows1252(page, reference)).split('\r\n')[0]);
    // Kept across a reload as bytes, not as the text shown.
    await page.reload();
    await settled(page);
    await expect(page.locator('#file-note')).toContainText('its characters are kept as they are');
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

test('an edited file keeps its CR LF line ends and is saved under its name', async ({ open }) => {
  const page = await open();
  await openBytes(page, 'a.mml', Buffer.from('o5 c,d\r\nn60\r\n'));
  await page.getByLabel('MML to convert').press('Control+End');
  await page.keyboard.type('r8.\nn60');
  const edited = Buffer.from('o5 c,d\r\nn60\r\nr8.\r\nn60');
  expect(await settled(page)).toBe(referenceConversion(edited).toString('utf8'));
  await expect(page.locator('#file-note')).toHaveText(
    'Edited: a.mml is now converted as you see it; each line keeps its own line end, and a line you add ends with ' +
    'CR LF, as most of the file\'s lines do.');
  const saved = await saveResult(page);
  expect(saved.name).toBe('a.converted.mml');
  expect(saved.bytes.equals(referenceConversion(edited)), 'every line end is CR LF, the new ones too').toBe(true);
  // The edit is kept across a reload, line ends and all.
  await page.reload();
  await settled(page);
  expect((await saveResult(page)).bytes.equals(referenceConversion(edited))).toBe(true);

  // A file with LF line ends keeps them.
  await openBytes(page, 'b.mml', Buffer.from('c,d\n'));
  await page.getByLabel('MML to convert').press('Control+End');
  await page.keyboard.type('e\n');
  expect((await saveResult(page)).bytes.equals(referenceConversion(Buffer.from('c,d\ne\n')))).toBe(true);
});

test('an edited file keeps the line end of every line the user did not touch: CR, LF, CR LF and mixed',
  async ({ open }) => {
    const page = await open();
    const area = page.getByLabel('MML to convert');
    // CR alone, as old Mac files and some game tools write: a g typed at the
    // end keeps the file's CRs (and has none of its own, as the last line).
    await openBytes(page, 'cr.mml', Buffer.from('V8 c\rd\re\r'));
    await area.press('Control+End');
    await page.keyboard.type('g');
    const typed = Buffer.from('V8 c\rd\re\rg');
    expect((await saveResult(page)).bytes.equals(referenceConversion(typed)), 'V80 c\\rd\\re\\rg').toBe(true);
    await expect(page.locator('#file-note')).toContainText('a line you add ends with CR, as most of the file');

    // Mixed: a changed line keeps its own end, the lines around it theirs, and
    // a line added ends as most of the file's lines do (CR LF here).
    await openBytes(page, 'mixed.mml', Buffer.from('o4 c\r\nd\ne\r\nf\r'));
    await area.focus();
    await page.$eval('#mml', (text) => text.setSelectionRange(6, 6)); // after the d
    await page.keyboard.type('x');
    await area.press('Control+End');
    await page.keyboard.type('\ng');
    const mixed = Buffer.from('o4 c\r\ndx\ne\r\nf\r\r\ng');
    expect((await saveResult(page)).bytes.equals(referenceConversion(mixed)), 'each line its own end').toBe(true);
    // Kept across a reload, every line's end with it.
    await page.reload();
    await settled(page);
    expect((await saveResult(page)).bytes.equals(referenceConversion(mixed)), 'after a reload').toBe(true);

    // Two lines changed at once (the whole text replaced, as a paste does):
    // the lines between them keep their own ends.
    await openBytes(page, 'two.mml', Buffer.from('o4 c\r\nd\ne\r\nf\r'));
    await page.fill('#mml', 'o4 cy\nd\ne\nfz\n');
    const both = Buffer.from('o4 cy\r\nd\ne\r\nfz\r');
    expect((await saveResult(page)).bytes.equals(referenceConversion(both)), 'the lines between').toBe(true);

    // A UTF-8 file that begins with a byte order mark keeps it.
    await openBytes(page, 'bom.mml', Buffer.from('\ufeffc,d\n'));
    await area.press('Control+End');
    await page.keyboard.type('e');
    const marked = Buffer.from('\ufeffc,d\ne');
    expect((await saveResult(page)).bytes.equals(referenceConversion(marked)), 'the byte order mark kept').toBe(true);
  });

// Save or Copy in the moment after a file is chosen would take the song
// before it, under the file's name: they wait, off, until the file's own
// result is there.
test('Save and Copy are off while a file is read and converted, and save the file\'s own result',
  async ({ open, page: tab }) => {
    // The converter's results wait while the test holds them, so that the
    // song before the file is shown while the file is read.
    await tab.addInitScript(() => {
      const Real = window.Worker;
      window.Worker = class extends Real {
        set onmessage(handler) {
          super.onmessage = (event) => {
            if (window.mmlconvHeld && event.data.type === 'converted') window.mmlconvHeld.push(() => handler(event));
            else handler(event);
          };
        }
      };
    });
    const page = await open();
    await paste(page, 'c,d');
    // The file's read waits until the test lets it go.
    await page.evaluate(() => {
      const read = File.prototype.arrayBuffer;
      File.prototype.arrayBuffer = function held() {
        return new Promise((resolve) => {
          window.mmlconvLetRead = () => resolve(read.call(this));
        });
      };
      window.mmlconvHeld = [];
    });
    // A song typed, and before its result comes, a file chosen.
    await page.getByLabel('MML to convert').press('Control+End');
    await page.keyboard.type('e');
    await page.waitForFunction(() => window.mmlconvHeld.length > 0);
    const bytes = Buffer.from('o5 n60,V8 e\n');
    await page.getByLabel('Open file').setInputFiles({ name: 'song.mml', mimeType: 'text/plain', buffer: bytes });
    const save = page.getByRole('button', { name: 'Save result' });
    const copy = page.getByRole('button', { name: 'Copy result' });
    await expect(save).toBeDisabled();
    await expect(copy).toBeDisabled();
    await expect(page.locator('#status')).toHaveText('Reading song.mml…');
    // The typed song's result comes while the file is read: still off.
    await page.evaluate(() => {
      const held = window.mmlconvHeld;
      window.mmlconvHeld = null;
      held.forEach((deliver) => deliver());
    });
    await expect(page.locator('#result')).toHaveText(expectedPage('c,de'));
    await expect(save, 'the result shown is not the file\'s').toBeDisabled();
    await expect(copy).toBeDisabled();
    await page.waitForFunction(() => typeof window.mmlconvLetRead === 'function');
    await page.evaluate(() => window.mmlconvLetRead());
    await expect(save).toBeEnabled();
    const saved = await saveResult(page);
    expect(saved.name).toBe('song.converted.mml');
    expect(saved.bytes.equals(referenceConversion(bytes)), 'the file\'s own result').toBe(true);
  });

test('an edited Windows-1252 file is saved in Windows-1252 where it can be, else in UTF-8, and says so',
  async ({ open }) => {
    const page = await open();
    await openBytes(page, 'old.mml', Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x2c, 0x6e, 0x36, 0x30])); // café,n60
    const note = page.locator('#encoding-note');
    await page.getByLabel('MML to convert').press('Control+End');
    await page.keyboard.type(' ü');
    const kept = Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x2c, 0x6e, 0x36, 0x30, 0x20, 0xfc]);
    expect((await saveResult(page)).bytes.equals(referenceConversion(kept)), 'ü is a Windows-1252 byte').toBe(true);
    await expect(note).toBeHidden();
    await expect(page.locator('#file-note')).toContainText('in Windows-1252 like the file where it can be');

    await page.getByLabel('MML to convert').press('Control+End');
    await page.keyboard.type(' ♪');
    const saved = await saveResult(page);
    expect(saved.bytes.equals(referenceConversion(Buffer.from('café,n60 ü ♪', 'utf8'))), 'now UTF-8').toBe(true);
    await expect(note).toHaveText(
      'Your edits hold characters that Windows-1252 cannot write: the song is now converted and saved as UTF-8.');
    expect(await settled(page)).toBe(expectedPage('café,n60 ü ♪'));
    await page.getByLabel('MML to convert').press('Control+End');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await settled(page);
    await expect(note).toBeHidden();
    expect((await saveResult(page)).bytes.equals(referenceConversion(kept))).toBe(true);
  });

test('a large file is converted and saved whole from its bytes, its start shown read-only', async ({ open }) => {
  // Half a megabyte converted, saved and loaded four times over.
  test.slow();
  const page = await open();
  // Over 512 KiB, CR LF line ends: five times what the text area is given.
  const bytes = Buffer.from(generatedText(seed + 4, { bytes: 520 * 1024 }).replace(/\n/g, '\r\n'), 'utf8');
  const reference = referenceConversion(bytes);
  const result = await openBytes(page, 'long.mml', bytes);
  expect(result === reference.toString('utf8'), 'the whole result is shown').toBe(true);
  const shown = await page.inputValue('#mml');
  expect(shown.length).toBe(100000);
  expect(bytes.toString('utf8').replace(/\r\n/g, '\n').startsWith(shown), 'its start is shown').toBe(true);
  await expect(page.locator('#mml')).toHaveJSProperty('readOnly', true);
  await expect(page.locator('#large-note')).toContainText(
    'This file is large: its first 100,000 characters are shown; the whole file is converted and saved.');
  const saved = await saveResult(page);
  expect(saved.bytes.equals(reference), 'the saved bytes are the whole file\'s conversion').toBe(true);
  // Typing changes nothing; the file is kept whole across a reload.
  await page.getByLabel('MML to convert').press('Control+End');
  await page.keyboard.type('n60');
  expect(await page.inputValue('#mml')).toBe(shown);
  await page.reload();
  await settled(page);
  await expect(page.locator('#large-note')).toBeVisible();
  expect((await saveResult(page)).bytes.equals(reference)).toBe(true);

  // Loaded whole, it can be edited like any file.
  await page.getByRole('button', { name: 'Edit the whole file' }).click();
  await expect(page.locator('#large-note')).toBeHidden();
  await expect(page.locator('#mml')).toHaveJSProperty('readOnly', false);
  expect((await page.inputValue('#mml')).length).toBe(bytes.toString('utf8').replace(/\r\n/g, '\n').length);
  await page.getByLabel('MML to convert').press('Control+End');
  await page.keyboard.type(' n60');
  const edited = Buffer.concat([bytes, Buffer.from(' n60')]);
  expect((await saveResult(page)).bytes.equals(referenceConversion(edited))).toBe(true);
});

test('the song is still there after a reload, and Clear empties it for good', async ({ open }) => {
  const page = await open();
  const song = `t120 ${kExample}\n\n\tc,d`;
  await page.getByLabel('MML to convert').fill(song);
  await settled(page);
  await page.waitForFunction((text) => localStorage.getItem('mmlconv.text') === text, song);
  await page.reload();
  expect(await settled(page)).toBe(expectedPage(song));
  expect(await page.inputValue('#mml')).toBe(song);

  await expect(page.getByRole('button', { name: 'Save result' })).toBeEnabled();
  await page.getByRole('button', { name: 'Clear' }).click();
  expect(await settled(page)).toBe('');
  expect(await page.inputValue('#mml')).toBe('');
  for (const name of ['Save result', 'Copy result', 'Play', 'Play the original'])
    await expect(page.getByRole('button', { name, exact: true }), `${name} with nothing to act on`).toBeDisabled();
  await page.reload();
  expect(await settled(page)).toBe('');
  expect(await page.inputValue('#mml'), 'a cleared page opens empty, not with the sample').toBe('');
  await expect(page.getByRole('button', { name: 'Save result' })).toBeDisabled();
  await page.getByLabel('MML to convert').fill('c');
  await expect(page.getByRole('button', { name: 'Save result' })).toBeEnabled();
});

test('the song is stored once typing pauses, not at every key', async ({ open, context }) => {
  await context.addInitScript(() => {
    window.storedTexts = 0;
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'mmlconv.text') ++window.storedTexts;
      return setItem.call(this, key, value);
    };
  });
  const page = await open();
  await page.getByLabel('MML to convert').fill('');
  await page.waitForFunction(() => localStorage.getItem('mmlconv.text') === '');
  const before = await page.evaluate(() => window.storedTexts);
  // Fourteen keys at a typist's pace, a key every 50 ms.
  await page.getByLabel('MML to convert').pressSequentially('c4d4e4f4g4a4b4', { delay: 50 });
  await page.waitForFunction(() => localStorage.getItem('mmlconv.text') === 'c4d4e4f4g4a4b4');
  const writes = await page.evaluate((from) => window.storedTexts - from, before);
  expect(writes, `${writes} writes for 14 keys`).toBeLessThan(7);
});

test('a song too large for the browser\'s storage is converted, and the page says it will not be kept',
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
