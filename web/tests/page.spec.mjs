// The page as a page: one file that loads nothing else and runs no code but
// its own, from disk and from a server; every control is labelled and reached
// by keyboard; it reads well on a phone and in a dark theme.
import { readFile } from 'node:fs/promises';

import { pageProblems } from '../inline.mjs';
import { expect, fileUrl, pagePath, paste, saveResult, settled, test } from './fixtures.mjs';

test('from disk the page requests its own file only, whatever it is asked to do', async ({ open, watch }) => {
  const page = await open();
  await page.getByLabel('Open file').setInputFiles({ name: 'a.mml', mimeType: 'text/plain', buffer: Buffer.from('c,d n60') });
  await settled(page);
  await saveResult(page);
  await page.getByRole('button', { name: 'Clear' }).click();
  await settled(page);
  await page.reload();
  await settled(page);
  // The watch on every test checks each blob: URL against those the page
  // made; here the converter thread must have come from one.
  expect(watch.requests.filter((url) => !url.startsWith('blob:'))).toEqual([fileUrl, fileUrl]);
  expect(watch.requests.filter((url) => url.startsWith('blob:')).length, 'the thread started from a blob: URL')
    .toBeGreaterThanOrEqual(2);
});

test('a static web server is asked for the page\'s file only', async ({ open, site }) => {
  site.asked.length = 0;
  const page = await open('http');
  await paste(page, 'V8cn49r8.,l8d.&eV3');
  await page.getByLabel('Track limits').fill('10');
  await saveResult(page);
  await page.reload();
  await settled(page);
  expect(site.asked).toEqual([new URL(site.pageUrl).pathname.slice(1), new URL(site.pageUrl).pathname.slice(1)]);
});

test('the page\'s policy allows its own inline code by hash and refuses any other code and every connection',
  async ({ open, watch }) => {
    const page = await open();
    expect(pageProblems(await readFile(pagePath, 'utf8')), 'the file is self-contained, its hashes match').toEqual([]);
    const policy = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    expect(policy).toContain("default-src 'none'");
    expect(policy).not.toMatch(/unsafe-inline|connect-src|'self'/);
    // Code the page did not ship is refused, inline or fetched, and says so
    // in the console, which the watch on every test turns into a failure;
    // here it is expected.
    const outcome = await page.evaluate(async () => {
      const script = Object.assign(document.createElement('script'), { textContent: 'window.injected = true;' });
      const style = Object.assign(document.createElement('style'), { textContent: 'body { --injected: yes; }' });
      document.head.append(script, style);
      const fetched = await fetch('https://example.com/').then(() => 'fetched', () => 'refused');
      return { script: window.injected ?? false, style: getComputedStyle(document.body).getPropertyValue('--injected') === 'yes',
        fetched };
    });
    expect(outcome).toEqual({ script: false, style: false, fetched: 'refused' });
    const refusals = ['Executing inline script', 'Applying inline style', "Connecting to 'https://example.com/'"];
    await expect.poll(() => refusals.filter((refusal) => !watch.problems.some((line) => line.includes(refusal))),
      'each refusal is reported').toEqual([]);
    for (const complaint of watch.problems.splice(0)) expect(complaint).toContain('Content Security Policy');
  });

test('every control has a label and is reached with the Tab key in reading order', async ({ open }) => {
  const page = await open();
  await page.evaluate(() => document.activeElement?.blur());
  const order = [];
  for (let n = 0; n < 12; ++n) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id));
  }
  // Stop is skipped while nothing plays.
  expect(order).toEqual(['open', 'save', 'save-midi', 'copy', 'clear', 'limits', 'shorten', 'mml', 'result', 'convert',
    'play', 'play-original']);
  for (const [label, id] of [['Open file', 'open'], ['Track limits', 'limits'], ['MML to convert', 'mml'],
    ['Converted MML', 'result']])
    expect(await page.getByLabel(label, { exact: true }).getAttribute('id')).toBe(id);
  for (const name of ['Save result', 'Save MIDI', 'Copy result', 'Clear', 'Convert', 'Play', 'Stop', 'Play the original'])
    await expect(page.getByRole('button', { name, exact: true })).toBeVisible();

  // The space bar on the focused Open file control opens the file chooser.
  await page.locator('#open').focus();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press(' ')]);
  await chooser.setFiles({ name: 'k.mml', mimeType: 'text/plain', buffer: Buffer.from('n60') });
  expect(await settled(page)).toBe('O5CO4');
  // Enter on a focused button works as a click does.
  await page.$eval('#mml', (area) => { area.value = 'a,b'; });
  await page.getByRole('button', { name: 'Convert' }).focus();
  await page.keyboard.press('Enter');
  expect(await settled(page)).toBe('a,L4O4V100b');
});

// Everything the page says, as a reader or a screen reader meets it.
async function pageText(page) {
  return page.evaluate(() => [document.title, document.body.innerText,
    ...[...document.querySelectorAll('*')].flatMap((element) => ['title', 'aria-label', 'placeholder', 'alt']
      .map((name) => element.getAttribute(name) ?? ''))].join('\n'));
}

test('the page speaks of songs, lines, tracks and characters: never of words, carets or bytes', async ({ open }) => {
  const page = await open();
  const said = [];
  // A song with rewrites, findings, tracks over a limit and a bad list of
  // limits; then files: edited out of Windows-1252, large, and a reload.
  await paste(page, 'o5 l8 c4.&d V8 g2,\nn60 e n89\n g2 c4. &d,\nc1');
  await page.getByLabel('Track limits').fill('20, 12');
  await page.locator('#mml').focus();
  await expect(page.locator('#steps li')).toHaveCount(5);
  said.push(await pageText(page));
  await page.getByLabel('Track limits').fill('20,, 12');
  await settled(page);
  said.push(await pageText(page));
  await page.getByLabel('Open file').setInputFiles({ name: 'old.mml', mimeType: 'text/plain',
    buffer: Buffer.from([0x63, 0xe9, 0x0d, 0x0a]) });
  await settled(page);
  said.push(await pageText(page));
  await page.getByLabel('MML to convert').press('Control+End');
  await page.keyboard.type('♪');
  await settled(page);
  said.push(await pageText(page));
  await page.getByLabel('Open file').setInputFiles({ name: 'big.mml', mimeType: 'text/plain',
    buffer: Buffer.from('c4 '.repeat(200000)) });
  await settled(page);
  said.push(await pageText(page));
  await page.getByRole('button', { name: 'Clear' }).click();
  await paste(page, 'c '.repeat(3.2e6));
  await expect(page.locator('#status')).toContainText('too large');
  said.push(await pageText(page));
  const text = said.join('\n');
  expect(text).toContain('Track limits');
  for (const forbidden of [/word/i, /caret/i, /byte/i])
    expect(text.split('\n').filter((line) => forbidden.test(line)), `${forbidden}`).toEqual([]);
});

test.describe('on a phone', () => {
  test.use({ viewport: { width: 360, height: 740 }, isMobile: true });

  test('a phone-sized window stacks everything and needs no sideways scrolling', async ({ open }) => {
    const page = await open();
    await paste(page, 'V8cn49r8.,l8d.&eV3'.repeat(20));
    const layout = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      return {
        scrollWidth: document.documentElement.scrollWidth,
        width: window.innerWidth,
        mmlBottom: box('mml').bottom,
        resultTop: box('result').top,
        // The track table scrolls sideways in its own frame.
        rightmost: Math.max(...['save', 'copy', 'clear', 'limits', 'convert', 'play', 'stop', 'play-original',
          'findings', 'steps'].map((id) => box(id).right),
          ...['label[for=open]', '.table-wrap'].map((selector) => document.querySelector(selector).getBoundingClientRect().right)),
      };
    });
    expect(layout.scrollWidth, `page is ${layout.scrollWidth}px wide in ${layout.width}px`)
      .toBeLessThanOrEqual(layout.width);
    expect(layout.resultTop, 'the result stands below the text area').toBeGreaterThan(layout.mmlBottom);
    expect(layout.rightmost, 'every control is on screen').toBeLessThanOrEqual(layout.width);
  });
});

test.describe('on a phone of 390 by 844', () => {
  test.use({ viewport: { width: 390, height: 844 }, isMobile: true });

  test('nothing is wider than the screen but a table that scrolls and says so; each bar of buttons takes two ' +
    'rows at most; the result is drawn before it is scrolled to', async ({ open }) => {
    const page = await open();
    await paste(page, 'V8 c n49 r8. e16,\nl8 d.&e16 V3 g4 a4,c,d');
    const layout = await page.evaluate(() => {
      const width = window.innerWidth;
      // An element that scrolls sideways in a frame of its own.
      const scrolls = (element) => ['auto', 'scroll'].includes(getComputedStyle(element).overflowX) &&
        element.scrollWidth > element.clientWidth;
      const wide = [];
      const frames = new Set();
      for (const element of document.querySelectorAll('body *')) {
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.right <= width + 0.5) continue;
        let frame = element.parentElement;
        while (frame && !scrolls(frame)) frame = frame.parentElement;
        if (frame) frames.add(frame);
        else wide.push(`${element.localName}#${element.id}.${element.className}`);
      }
      // The visible buttons of each bar, by the rows their boxes stand in.
      const rows = {};
      for (const bar of document.querySelectorAll('.toolbar, .actions')) {
        const tops = [];
        for (const button of bar.querySelectorAll('button, .button')) {
          const box = button.getBoundingClientRect();
          if (box.width === 0 || getComputedStyle(button).visibility === 'hidden') continue;
          if (!tops.some((top) => Math.abs(top - box.top) < box.height / 2)) tops.push(box.top);
        }
        rows[bar.getAttribute('aria-label') ?? bar.className] = tops.length;
      }
      const result = document.getElementById('result');
      return {
        scrollWidth: document.documentElement.scrollWidth, width, wide,
        frames: [...frames].map((frame) => ({ right: frame.getBoundingClientRect().right, className: frame.className })),
        rows,
        resultBelow: result.getBoundingClientRect().top > window.innerHeight,
        // content-visibility: auto skips drawing what is out of view.
        resultDrawn: result.querySelector('.block mark').checkVisibility({ contentVisibilityAuto: true }),
      };
    });
    expect(layout.scrollWidth, `page is ${layout.scrollWidth}px wide in ${layout.width}px`).toBeLessThanOrEqual(layout.width);
    expect(layout.wide, 'wider than the screen and not in a frame that scrolls').toEqual([]);
    for (const frame of layout.frames) expect(frame.right, `the frame ${frame.className}`).toBeLessThanOrEqual(layout.width);
    if (layout.frames.length) await expect(page.locator('#tracks-scroll')).toBeVisible();
    expect(layout.rows, 'the rows of each bar of buttons').toEqual({ File: 2, actions: 2 });
    expect(layout.resultBelow, 'the result is out of view when the page opens').toBe(true);
    expect(layout.resultDrawn, 'and drawn all the same').toBe(true);
  });
});

test('a wide window shows the text and its result side by side', async ({ open, page }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await open();
  const [mml, result] = await page.evaluate(() => ['mml', 'result'].map((id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    return { top: box.top, left: box.left, right: box.right };
  }));
  expect(mml.top, 'both areas start at the same height').toBe(result.top);
  expect(result.left, 'the result stands to the right').toBeGreaterThan(mml.right);
});

// WCAG's contrast ratio of two CSS colours given as rgb(...).
function contrast(foreground, background) {
  const luminance = (color) => {
    const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((value) => {
      const c = Number(value) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

for (const colorScheme of ['light', 'dark']) {
  test(`the ${colorScheme} theme follows the system and keeps text and marks readable`, async ({ open, page }) => {
    await page.emulateMedia({ colorScheme });
    await open();
    await paste(page, 'V8cn49r8.,l8d.&eV3');
    const colours = await page.evaluate(() => {
      const style = (element) => getComputedStyle(element);
      return {
        body: [style(document.body).color, style(document.body).backgroundColor],
        marks: [...document.querySelectorAll('#result mark')].map((mark) => [mark.dataset.pass, style(mark).color,
          style(mark).backgroundColor]),
      };
    });
    const [text, background] = colours.body;
    const backgroundLuminance = Number(background.match(/[\d.]+/g)[0]);
    if (colorScheme === 'dark') expect(backgroundLuminance, 'a dark background').toBeLessThan(64);
    else expect(backgroundLuminance, 'a light background').toBeGreaterThan(192);
    expect(contrast(text, background)).toBeGreaterThanOrEqual(7);
    expect(new Set(colours.marks.map(([, , markBackground]) => markBackground)).size, 'a colour per pass').toBe(5);
    for (const [pass, markText, markBackground] of colours.marks)
      expect(contrast(markText, markBackground), `${pass} marks are readable`).toBeGreaterThanOrEqual(4.5);
  });
}
