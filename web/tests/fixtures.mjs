// What the browser tests share: the page under test (the one file given as
// MMLCONV_PAGE), what mmlconv-file (given as PROGRAM) makes of the same
// bytes, generated songs, and a `test` whose every page is watched.
import { spawnSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { test as base, expect } from '@playwright/test';

export { expect };

export const pagePath = process.env.MMLCONV_PAGE;
if (!pagePath) throw new Error('MMLCONV_PAGE (the page, one file) is not set; run the tests through web/test');
const pageName = path.basename(pagePath);
export const fileUrl = pathToFileURL(pagePath).href;

const fileProgram = process.env.PROGRAM;
if (!fileProgram) throw new Error('PROGRAM (mmlconv-file) is not set; run the tests through web/test');

// mmlconv-file run on `bytes` as standard input, with `options`.
export function runFileProgram(bytes, options = [], statuses = [0]) {
  const run = spawnSync(fileProgram, options, { input: bytes, maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  expect(statuses, `${fileProgram} ${options.join(' ')} exited with ${run.status}`).toContain(run.status);
  return run;
}

// What mmlconv-file writes for a file of these bytes: the page must show and
// save the same, a file being one song.
export function referenceConversion(bytes) {
  return runFileProgram(Buffer.from(bytes)).stdout;
}

// What the page must show for typed `text`.
export function expectedPage(text) {
  return referenceConversion(Buffer.from(text, 'utf8')).toString('utf8');
}

// mmlconv-file's warnings for these bytes, as {line, column, message}.
export function referenceFindings(bytes, limits) {
  // A track over its limit makes the exit status 1; that is no failure here.
  const run = runFileProgram(Buffer.from(bytes), limits ? [`--limit=${limits}`, '-'] : ['-'], [0, 1]);
  return run.stderr.toString('utf8').split('\n').flatMap((line) => {
    const found = line.match(/^standard input:(\d+):(\d+): warning: (.*)$/);
    return found ? [{ line: Number(found[1]), column: Number(found[2]), message: found[3] }] : [];
  });
}

// The notes mmlconv-file reads in these bytes, the conversion's (`--notes`)
// or the song's as written (`--input-notes`), each as [track, start,
// length, pitch, volume], times in whole notes as numbers.
export function referenceNotes(bytes, which) {
  const fraction = (text) => text.split('/').map(Number).reduce((a, b) => a / b);
  return runFileProgram(Buffer.from(bytes), [which]).stdout.toString('utf8').trim().split('\n')
    .filter((line) => line).map((line) => {
      const [track, start, length, pitch, volume] = line.split('\t');
      return [Number(track), fraction(start), fraction(length), Number(pitch), Number(volume)];
    });
}

// Compares two page texts and, when they differ, names the first piece apart
// rather than dumping both texts.
const kWhitespace = /([ \t\n\r\v\f]+)/;
export function expectSameText(actual, expected, what) {
  if (actual === expected) return;
  const got = actual.split(kWhitespace);
  const want = expected.split(kWhitespace);
  const at = want.findIndex((piece, index) => got[index] !== piece);
  throw new Error(`${what}: piece ${at} is ${JSON.stringify(got[at])}, expected ` +
    `${JSON.stringify(want[at])} (${got.length} and ${want.length} pieces)`);
}

// A small seeded generator (mulberry32), so that a failure can be replayed.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function pieceGenerator(seed) {
  const next = random(seed);
  const pick = (items) => items[Math.floor(next() * items.length)];
  const digits = (most) => Array.from({ length: Math.floor(next() * (most + 1)) },
    () => pick('0123456789')).join('');
  const dots = () => '.'.repeat(pick([0, 0, 1, 1, 2, 3]));
  const lengths = ['', '1', '2', '3', '4', '8', '12', '16', '32', '64', '0', '128'];
  const tokens = [
    () => pick('nN') + pick('0123456789') + pick('0123456789'),
    () => pick('nN') + pick(['10', '49', '60', '88', '89', '09', '7']),
    () => pick('oO') + pick('0123456789'),
    () => pick(['<', '>', '<<', '>>']),
    () => ',',
    () => 'r' + pick(lengths) + dots(),
    () => pick('lL') + digits(3),
    () => pick('abcdefgABCDEFG') + pick(['', '', '+', '-']) + pick(lengths) + dots(),
    () => pick('abcdefg') + pick(lengths) + '.&' + pick('abcdefg'),
    () => pick(['.&', '&', '.', '..&']),
    () => pick('Vv') + pick(['', '0', '1', '3', '4', '9', '10', '12', '13', '15', '16', '99',
      '100', '129', '130', digits(3)]),
    () => pick(['t120', '@3', 'q', 'R4', 'x']),
  ];
  return () => {
    const count = 1 + Math.floor(next() * 12);
    return Array.from({ length: count }, () => pick(tokens)()).join('');
  };
}

export const seed = Number(process.env.MMLCONV_WEB_SEED ?? 20240229);

// `pieces` generated pieces of song between blanks, or as many as make at least `bytes` bytes.
export function generatedText(textSeed, { pieces = Infinity, bytes = Infinity }) {
  const next = random(textSeed ^ 0x5bd1e995);
  const piece = pieceGenerator(textSeed);
  const separators = [' ', ' ', ' ', '\n', '\t', '  ', '\n\n', ' \n', '\v', '\f'];
  const parts = [];
  let size = 0;
  for (let n = 0; n < pieces && size < bytes; ++n) {
    const part = (n ? separators[Math.floor(next() * separators.length)] : '') + piece();
    parts.push(part);
    size += part.length;
  }
  return parts.join('');
}

// A static server for the page, as a web host serves it: the page's file
// under its own name and nothing else. It records every path it is asked for.
async function servePage() {
  const asked = [];
  const server = http.createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1);
    asked.push(name);
    if (name !== pageName) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': 'text/html' }).end(await readFile(pagePath));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { server, asked, url, pageUrl: new URL(pageName, url).href };
}

// Every page a test opens is watched: it must log no error (a refused
// request, a broken content security policy or a script error shows up
// there), and every request it makes, its converter thread's included, is
// recorded: it may ask for its own file only, and for the blob: URLs it made
// itself, which `made` collects as the page makes them.
export const test = base.extend({
  site: [async ({}, use) => {
    const site = await servePage();
    await use(site);
    site.server.close();
  }, { scope: 'worker' }],

  watch: [async ({ context, site }, use) => {
    const watch = { requests: [], made: new Set(), problems: [] };
    context.on('request', (request) => watch.requests.push(request.url()));
    await context.exposeFunction('mmlconvTestMadeUrl', (url) => watch.made.add(url));
    await context.addInitScript(() => {
      const make = URL.createObjectURL;
      URL.createObjectURL = (object) => {
        const url = make(object);
        window.mmlconvTestMadeUrl(url);
        return url;
      };
    });
    context.on('page', (page) => {
      page.on('pageerror', (error) => watch.problems.push(`page error: ${error.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error' || message.type() === 'warning')
          watch.problems.push(`console ${message.type()}: ${message.text()}`);
      });
    });
    await use(watch);
    expect(watch.problems, 'the page logged no errors').toEqual([]);
    const own = (url) => (url.startsWith('blob:') ? watch.made.has(url) : url === fileUrl || url === site.pageUrl);
    expect(watch.requests.filter((url) => !own(url)), 'the page requested nothing but its own file').toEqual([]);
  }, { auto: true }],

  // Opens the page (from disk unless given the server's address) and waits
  // until its first result is shown.
  open: async ({ page, site }, use) => {
    await use(async (where = 'file') => {
      await page.goto(where === 'http' ? site.pageUrl : fileUrl);
      await page.waitForSelector('#convert:not([disabled])');
      await settled(page);
      return page;
    });
  },
});

const kSettled = '#result[aria-busy="false"]';

// Waits until the result follows the input again after a change, and returns
// it as the text shown.
export async function settled(page) {
  await page.waitForSelector(kSettled, { state: 'attached' });
  return page.locator('#result').textContent();
}

// Puts `text` into the text area as a paste does (one input event), without
// the keyboard's handling of control characters.
export async function paste(page, text) {
  await page.$eval('#mml', (area, value) => {
    area.value = value;
    area.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  }, text);
  return settled(page);
}

// The result as it is shown: each mark's text with its pass, and the text
// between marks (findings and tracks over their limits included) with null.
export async function markedPieces(page) {
  return page.$$eval('#result .block', (blocks) => {
    const pieces = [];
    const walk = (node) => {
      if (node.nodeType === Node.ELEMENT_NODE && node.localName === 'mark') {
        pieces.push([node.textContent, node.dataset.pass]);
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        node.childNodes.forEach(walk);
      } else if (pieces.length && pieces[pieces.length - 1][1] === null) {
        pieces[pieces.length - 1][0] += node.textContent;
      } else {
        pieces.push([node.textContent, null]);
      }
    };
    blocks.forEach((block) => block.childNodes.forEach(walk));
    return pieces;
  });
}

// Saves the result and returns the download's name and bytes.
export async function saveResult(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Save result' }).click(),
  ]);
  return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
}
