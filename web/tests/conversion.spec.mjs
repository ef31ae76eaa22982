// The page converts its text as one song, exactly as mmlconv-file converts a
// file of the same bytes, and keeps the layout.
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

test('each MML@ song is converted on its own, and a title outside every song stays', async ({ open }) => {
  const page = await open();
  const text = 'Title n60\nMML@o5 c;\nMML@n42;\n';
  await page.getByLabel('MML to convert').fill(text);
  const result = await settled(page);
  expect(result).toBe('Title n60\nMML@o5 c;\nMML@O3F+O4;\n');
  expectSameText(result, expectedPage(text), 'as mmlconv-file converts it');
});

test('a tie after a note number stays with its note', async ({ open }) => {
  const page = await open();
  await page.getByLabel('MML to convert').fill('n48&c o5n60& c');
  expect(await settled(page)).toBe('O4C&O4c o5O5C&O5 c');
});

test('the sample shown on opening is converted like mmlconv-file converts it', async ({ open }) => {
  const page = await open();
  const sample = await page.inputValue('#mml');
  expect(sample.trim(), 'the page opens with a sample').not.toBe('');
  expectSameText(await settled(page), expectedPage(sample), 'result of the sample');
});

test('a song over several lines is one song: what a line sets carries on, and the layout stays',
  async ({ open }) => {
    const page = await open();
    // Converted line by line or blank by blank, n60 would restore octave 4
    // and r. be a quarter and an eighth; as one song, o5 and l8 still hold.
    await page.getByLabel('MML to convert').fill('o5 l8\nn60 r.');
    expect(await settled(page)).toBe('o5 l8\nO5CO5 rr16');
    const song = 't120 V8cn49r8.,l8d.&eV3\n\n\tc,d  n60\t r4..\n  \f\vo3c.&d  \n';
    await page.getByLabel('MML to convert').fill(song);
    const result = await settled(page);
    expectSameText(result, expectedPage(song), 'converted song');
    expect(result.split(/[^ \t\n\r\v\f]+/), 'the same layout stands between the commands')
      .toEqual(song.split(/[^ \t\n\r\v\f]+/));
  });

test(`400 generated pieces of song give mmlconv-file's result (seed ${seed})`, async ({ open }) => {
  const page = await open();
  const text = generatedText(seed, { pieces: 400 });
  expectSameText(await paste(page, text), expectedPage(text), 'generated song');
});

test('NUL, control and non-ASCII characters are song text like any other', async ({ open }) => {
  const page = await open();
  // U+00A0 and U+3000 are spaces to Unicode but not layout to the
  // converter, which knows the six ASCII blanks only: "o5\u00a0n60" is read
  // as it would be without the space.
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

test('a large paste (100,000 pieces between blanks) converts correctly', async ({ open }) => {
  const page = await open();
  const text = generatedText(seed + 1, { pieces: 100000 });
  const started = Date.now();
  const result = await paste(page, text);
  const ms = Date.now() - started;
  expectSameText(result, expectedPage(text), 'large paste');
  console.log(`    ${(Buffer.byteLength(text) / 1e6).toFixed(1)} MB pasted and shown in ${ms} ms ` +
    `(debounce included); the page reports: ${await page.textContent('#status')}`);
});

test('the page works the same from a static web server', async ({ open }) => {
  const page = await open('http');
  const text = generatedText(seed + 2, { pieces: 50 });
  expectSameText(await paste(page, text), expectedPage(text), 'song converted over http');
});
