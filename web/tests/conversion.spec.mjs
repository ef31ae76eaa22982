// The page converts every word exactly as the console program does and keeps
// the whitespace between words.
import {
  expect, expectedPage, expectSameText, generatedText, paste, seed, settled, test,
} from './fixtures.mjs';

test('the worked example typed key by key converts as the user types', async ({ open }) => {
  const page = await open();
  const mml = page.getByLabel('MML to convert');
  await mml.fill('');
  expect(await settled(page), 'an emptied text area empties the result').toBe('');
  await mml.pressSequentially('V8cn49r8.,l8d.&eV3');
  expect(await settled(page)).toBe('V80cO4C+O4r8r16,L4O4V100l8d&d16&eV30');
});

test('the sample shown on opening is converted like the console program does', async ({ open }) => {
  const page = await open();
  const sample = await page.inputValue('#mml');
  expect(sample.trim(), 'the page opens with a sample').not.toBe('');
  expectSameText(await settled(page), expectedPage(sample), 'result of the sample');
});

test('the Convert button and Ctrl+Enter convert text that arrived without an input event', async ({ open }) => {
  const page = await open();
  const setQuietly = (text) => page.$eval('#mml', (area, value) => { area.value = value; }, text);
  await setQuietly('c,d n60');
  await page.getByRole('button', { name: 'Convert' }).click();
  expect(await settled(page)).toBe(expectedPage('c,d n60'));
  await setQuietly('o5n49,r4.');
  await page.getByLabel('MML to convert').press('Control+Enter');
  expect(await settled(page)).toBe(expectedPage('o5n49,r4.'));
});

test('a multi-line song keeps its lines and the whitespace between its words', async ({ open }) => {
  const page = await open();
  const song = 't120 V8cn49r8.,l8d.&eV3\n\n\tc,d  n60\t r4..\n  \f\vo3c.&d  \n';
  await page.getByLabel('MML to convert').fill(song);
  const result = await settled(page);
  expectSameText(result, expectedPage(song), 'converted song');
  expect(result.split(/[^ \t\n\r\v\f]+/), 'the same whitespace stands between the words')
    .toEqual(song.split(/[^ \t\n\r\v\f]+/));
});

test(`400 generated words give the console program's results (seed ${seed})`, async ({ open }) => {
  const page = await open();
  const text = generatedText(seed, { wordCount: 400 });
  expectSameText(await paste(page, text), expectedPage(text), 'generated words');
});

test('NUL, control and non-ASCII characters are word bytes like any other', async ({ open }) => {
  const page = await open();
  // U+00A0 and U+3000 are spaces to Unicode but not to the console program,
  // which splits at the six ASCII whitespace bytes only: o5 still sets the
  // octave n60 is restored to, and l8 the length of the dotted rest.
  const text = 'c\u0000d,e a\u0001n60\u007f ♪n49,r8.\u00a0V3 🎵c4.&d\u3000v12 é,ü\u0000\u0000 ' +
    '\u001bV8 o5\u00a0n60 l8\u3000r.';
  const result = await paste(page, text);
  expectSameText(result, expectedPage(text), 'unusual bytes');
  expect(result.includes('\u0000'), 'NUL reaches the result').toBe(true);
});

test('the Copy button puts the current result on the clipboard', async ({ open, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await open();
  await page.getByLabel('MML to convert').fill('c,d\nV8cn49');
  // No waiting for the debounce: Copy must copy the result of what is typed.
  await page.getByRole('button', { name: 'Copy result' }).click();
  await expect(page.locator('#status')).toContainText('Copied');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(expectedPage('c,d\nV8cn49'));
});

test('a large paste (100,000 words) converts correctly', async ({ open }) => {
  const page = await open();
  const text = generatedText(seed + 1, { wordCount: 100000 });
  const started = Date.now();
  const result = await paste(page, text);
  const ms = Date.now() - started;
  expectSameText(result, expectedPage(text), 'large paste');
  console.log(`    ${(Buffer.byteLength(text) / 1e6).toFixed(1)} MB pasted and shown in ${ms} ms ` +
    `(debounce included); the page reports: ${await page.textContent('#status')}`);
});

test('the page works the same from a static web server', async ({ open }) => {
  const page = await open('http');
  const text = generatedText(seed + 2, { wordCount: 50 });
  expectSameText(await paste(page, text), expectedPage(text), 'words converted over http');
});
