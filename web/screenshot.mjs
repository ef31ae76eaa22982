// Takes the README's picture of the page, docs/web-page.png, from the built
// page (MMLCONV_PAGE, else web/dist/mmlconv.html, where web/build writes it):
// a three-track song over several lines converted, its marks, its tracks
// against a list of limits (one over), its findings, the steps of one line,
// and the player playing it, the note that sounds highlighted.
//
//   web/build && CHROMIUM=/usr/bin/chromium node web/screenshot.mjs
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromium } from '@playwright/test';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(process.env.MMLCONV_PAGE ?? path.join(here, 'dist', 'mmlconv.html')).href;
const picture = path.resolve(here, '..', 'docs', 'web-page.png');

const song = [
  't120 o5 l8 c4.&d e.&f g2 V8 n60 r4.,',
  't120 o4 l8 e. g r8. c4.&d V12',
  '  n55 n57 n59 n89,',
  't120 o3 V10 c2 g2 c1',
].join('\n');
const line = 't120 o4 l8 e. g r8. c4.&d V12';

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? 'chromium',
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1100, height: 700 }, colorScheme: 'light' });
await page.goto(pageUrl);
await page.waitForSelector('#convert:not([disabled])');
await page.getByLabel('MML to convert').fill(song);
await page.getByLabel('Track limits').fill('60, 40');
const at = song.indexOf(line) + 10;
await page.$eval('#mml', (area, position) => {
  area.focus();
  area.setSelectionRange(position, position);
}, at);
await page.waitForFunction((text) => document.getElementById('steps-line').textContent === `Line 2: ${text}`, line);
await page.waitForSelector('#result[aria-busy="false"]', { state: 'attached' });
await page.getByRole('button', { name: 'Play', exact: true }).click();
await page.waitForFunction(() => CSS.highlights.get('mmlconv-playing')?.size >= 3);
await page.screenshot({ path: picture, fullPage: true });
await page.getByRole('button', { name: 'Stop' }).click();
await browser.close();
console.log(`wrote ${picture}`);
