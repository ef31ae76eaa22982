// Takes the README's picture of the page, docs/web-page.png, from the built
// page (MMLCONV_PAGE, else web/dist/mmlconv.html, where web/build writes it):
// a short song converted, its marks, the steps of one word and its tracks
// against a limit.
//
//   web/build && CHROMIUM=/usr/bin/chromium node web/screenshot.mjs
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromium } from '@playwright/test';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(process.env.MMLCONV_PAGE ?? path.join(here, 'dist', 'mmlconv.html')).href;
const picture = path.resolve(here, '..', 'docs', 'web-page.png');

const song = [
  't120 V8cn49r8.,l8d.&eV3',
  'o5l8c4.&de.&fg2r4.,V12n60n64n67,r.',
  '',
  'l16a.&b>c8.&d<r.,L8V4e4',
].join('\n');
const word = 'o5l8c4.&de.&fg2r4.,V12n60n64n67,r.';

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? 'chromium',
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1100, height: 700 }, colorScheme: 'light' });
await page.goto(pageUrl);
await page.waitForSelector('#convert:not([disabled])');
await page.getByLabel('MML to convert').fill(song);
await page.getByLabel('Track limit').fill('24');
const at = song.indexOf(word) + 3;
await page.$eval('#mml', (area, position) => {
  area.focus();
  area.setSelectionRange(position, position);
}, at);
await page.waitForFunction((text) => document.getElementById('steps-word').textContent === `Word: ${text}`, word);
await page.waitForSelector('#result[aria-busy="false"]', { state: 'attached' });
await page.screenshot({ path: picture, fullPage: true });
await browser.close();
console.log(`wrote ${picture}`);
