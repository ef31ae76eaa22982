// Browser tests of the web page in web/dist, in headless Chromium.
//
//   node web/tests/browser.mjs PROGRAM
//
// PROGRAM is the console program; the page must give exactly the bytes it
// gives for every word, so most checks convert the same words with both and
// compare. CHROMIUM names the browser binary (web/test finds it on PATH).
// Prints one line per check and a closing "N passed, N failed"; exits 1 if
// any check failed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, '..', 'dist');
const pageFiles = ['index.html', 'style.css', 'mmlconv.js', 'mmlconv-wasm.js', 'app.js'];
const fileUrl = pathToFileURL(path.join(dist, 'index.html')).href;

const program = process.argv[2];
const executablePath = process.env.CHROMIUM;
if (!program || !executablePath) {
  console.error('usage: CHROMIUM=/path/to/chromium node browser.mjs PROGRAM');
  process.exit(2);
}

const kPrompt = 'Please input the MML you wish to convert.\n';
const kWhitespace = /([ \t\n\r\v\f]+)/;

// The console program's result for each word, as UTF-8 text. Its output is the
// prompt, then for each word "\n\n", the result, "\n\n" and the prompt again.
function consoleResults(words) {
  const input = Buffer.from(words.join('\n') + '\n', 'utf8');
  const run = spawnSync(program, [], { input, maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  assert.equal(run.status, 0, `${program} exited with ${run.status}`);
  const out = run.stdout;
  const prompt = Buffer.from(kPrompt);
  const frameThenPrompt = Buffer.from('\n\n' + kPrompt);
  assert.ok(out.subarray(0, prompt.length).equals(prompt), 'console output starts with the prompt');
  const results = [];
  let at = prompt.length;
  while (at < out.length) {
    assert.equal(out.toString('latin1', at, at + 2), '\n\n', `frame before result ${results.length}`);
    const end = out.indexOf(frameThenPrompt, at + 2);
    assert.ok(end >= 0, `frame and prompt after result ${results.length}`);
    results.push(out.toString('utf8', at + 2, end));
    at = end + frameThenPrompt.length;
  }
  assert.equal(results.length, words.length, 'one console result per word');
  return results;
}

// What the page must show for `text`: each word as the console program
// converts it, and the whitespace between words just as it was.
function expectedPage(text) {
  const pieces = text.split(kWhitespace);
  const wordAt = pieces.map((piece, index) => (index % 2 === 0 && piece !== '' ? index : -1))
    .filter((index) => index >= 0);
  const results = consoleResults(wordAt.map((index) => pieces[index]));
  wordAt.forEach((index, n) => { pieces[index] = results[n]; });
  return pieces.join('');
}

// Compares two page texts and, when they differ, names the first word apart
// rather than dumping both texts.
function assertSameText(actual, expected, what) {
  if (actual === expected) return;
  const got = actual.split(kWhitespace);
  const want = expected.split(kWhitespace);
  const at = want.findIndex((piece, index) => got[index] !== piece);
  assert.fail(`${what}: piece ${at} is ${JSON.stringify(got[at])}, expected ` +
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

function wordGenerator(seed) {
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

function generatedText(seed, wordCount) {
  const next = random(seed ^ 0x5bd1e995);
  const word = wordGenerator(seed);
  const separators = [' ', ' ', ' ', '\n', '\t', '  ', '\n\n', ' \n', '\v', '\f'];
  let text = '';
  for (let n = 0; n < wordCount; ++n)
    text += (n ? separators[Math.floor(next() * separators.length)] : '') + word();
  return text;
}

const seed = Number(process.env.MMLCONV_WEB_SEED ?? 20240229);

// Static server for dist/, to check the page the way a web host serves it.
async function serveDist() {
  const types = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript' };
  const server = http.createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1) || 'index.html';
    if (!pageFiles.includes(name)) {
      response.writeHead(404).end();
      return;
    }
    const body = await readFile(path.join(dist, name));
    response.writeHead(200, { 'content-type': types[path.extname(name)] }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

// Every page a check opens is watched: it may load its own files only, and
// must log no error (a refused request or a script error shows up there).
class Session {
  constructor(base) {
    this.base = base;
    this.requests = [];
    this.problems = [];
  }

  async open(options = {}) {
    this.context = await browser.newContext(options);
    this.page = await this.context.newPage();
    this.page.on('request', (request) => this.requests.push(request.url()));
    this.page.on('pageerror', (error) => this.problems.push(`page error: ${error.message}`));
    this.page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning')
        this.problems.push(`console ${message.type()}: ${message.text()}`);
    });
    await this.page.goto(this.base === 'file' ? fileUrl : this.base);
    await this.page.waitForFunction(() => !document.getElementById('convert').disabled);
    return this.page;
  }

  ownFile(url) {
    const root = this.base === 'file' ? fileUrl.slice(0, fileUrl.lastIndexOf('/') + 1) : this.base;
    return url.startsWith(root) && pageFiles.includes(url.slice(root.length) || 'index.html');
  }

  async finish() {
    assert.deepEqual(this.problems, [], 'the page logged no errors');
    const foreign = this.requests.filter((url) => !this.ownFile(url));
    assert.deepEqual(foreign, [], 'the page requested nothing but its own files');
    await this.context?.close();
  }
}

const kBusy = '#result[aria-busy="false"]';

// Waits until the result follows the text area again after an edit.
async function settled(page) {
  await page.waitForSelector(kBusy, { state: 'attached' });
  return page.inputValue('#result');
}

// Puts `text` into the text area as a paste does (one input event), without
// the keyboard's handling of control characters.
async function paste(page, text) {
  await page.$eval('#mml', (area, value) => {
    area.value = value;
    area.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  }, text);
  return settled(page);
}

const checks = [];
function check(name, body, base = 'file') {
  checks.push({ name, body, base });
}

check('the worked example typed key by key converts as the user types', async (session) => {
  const page = await session.open();
  const mml = page.getByLabel('MML to convert');
  await mml.fill('');
  assert.equal(await settled(page), '', 'an emptied text area empties the result');
  await mml.pressSequentially('V8cn49r8.,l8d.&eV3');
  assert.equal(await settled(page), 'V80cO4C+O4r8r16,L4O4V100l8d&d16&eV30');
});

check('the sample shown on opening is converted like the console program does', async (session) => {
  const page = await session.open();
  const sample = await page.inputValue('#mml');
  assert.notEqual(sample.trim(), '', 'the page opens with a sample');
  assertSameText(await settled(page), expectedPage(sample), 'result of the sample');
});

check('the Convert button and Ctrl+Enter convert text that arrived without an input event',
  async (session) => {
    const page = await session.open();
    const setQuietly = (text) => page.$eval('#mml', (area, value) => { area.value = value; }, text);
    await setQuietly('c,d n60');
    await page.getByRole('button', { name: 'Convert' }).click();
    assert.equal(await page.inputValue('#result'), expectedPage('c,d n60'));
    await setQuietly('o5n49,r4.');
    await page.getByLabel('MML to convert').press('Control+Enter');
    assert.equal(await page.inputValue('#result'), expectedPage('o5n49,r4.'));
  });

check('a multi-line song keeps its lines and the whitespace between its words', async (session) => {
  const page = await session.open();
  const song = 't120 V8cn49r8.,l8d.&eV3\n\n\tc,d  n60\t r4..\n  \f\vo3c.&d  \n';
  await page.getByLabel('MML to convert').fill(song);
  const result = await settled(page);
  assertSameText(result, expectedPage(song), 'converted song');
  assert.deepEqual(result.split(/[^ \t\n\r\v\f]+/), song.split(/[^ \t\n\r\v\f]+/),
    'the same whitespace stands between the words');
});

check(`400 generated words give the console program's results (seed ${seed})`, async (session) => {
  const page = await session.open();
  const text = generatedText(seed, 400);
  assertSameText(await paste(page, text), expectedPage(text), 'generated words');
});

check('NUL, control and non-ASCII bytes are word bytes like any other', async (session) => {
  const page = await session.open();
  // U+00A0 and U+3000 are spaces to Unicode but not to the console program,
  // which splits at the six ASCII whitespace bytes only: o5 still sets the
  // octave n60 is restored to, and l8 the length of the dotted rest.
  const text = 'c\u0000d,e a\u0001n60\u007f ♪n49,r8.\u00a0V3 🎵c4.&d\u3000v12 é,ü\u0000\u0000 ' +
    '\u001bV8 o5\u00a0n60 l8\u3000r.';
  const result = await paste(page, text);
  assertSameText(result, expectedPage(text), 'unusual bytes');
  assert.ok(result.includes('\u0000'), 'NUL reaches the result');
});

check('the Copy button puts the current result on the clipboard', async (session) => {
  const page = await session.open({ permissions: ['clipboard-read', 'clipboard-write'] });
  await page.getByLabel('MML to convert').fill('c,d\nV8cn49');
  // No waiting for the debounce: Copy must copy the result of what is typed.
  await page.getByRole('button', { name: 'Copy result' }).click();
  await page.waitForFunction(() => /Copied/.test(document.getElementById('status').textContent));
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, expectedPage('c,d\nV8cn49'));
});

check('every control has a label and is reached with the Tab key in reading order',
  async (session) => {
    const page = await session.open();
    await page.evaluate(() => document.activeElement?.blur());
    const order = [];
    for (let n = 0; n < 4; ++n) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['mml', 'result', 'convert', 'copy']);
    assert.equal(await page.getByLabel('MML to convert').getAttribute('id'), 'mml');
    assert.equal(await page.getByLabel('Converted MML').getAttribute('id'), 'result');
    // Enter on the focused button converts, as a click does.
    await page.$eval('#mml', (area) => { area.value = 'a,b'; });
    await page.getByRole('button', { name: 'Convert' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#result'), expectedPage('a,b'));
  });

check('a phone-sized window stacks the text areas and needs no sideways scrolling',
  async (session) => {
    const page = await session.open({ viewport: { width: 360, height: 740 }, isMobile: true });
    await paste(page, 'V8cn49r8.,l8d.&eV3'.repeat(20));
    const layout = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      return {
        scrollWidth: document.documentElement.scrollWidth,
        width: window.innerWidth,
        mmlBottom: box('mml').bottom,
        resultTop: box('result').top,
        copyRight: box('copy').right,
      };
    });
    assert.ok(layout.scrollWidth <= layout.width, `page is ${layout.scrollWidth}px wide in ${layout.width}px`);
    assert.ok(layout.resultTop > layout.mmlBottom, 'the result stands below the text area');
    assert.ok(layout.copyRight <= layout.width, 'the Copy button is on screen');
  });

check('a wide window shows the text and its result side by side', async (session) => {
  const page = await session.open({ viewport: { width: 1280, height: 800 } });
  const [mml, result] = await page.evaluate(() => ['mml', 'result'].map((id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    return { top: box.top, left: box.left, right: box.right };
  }));
  assert.equal(mml.top, result.top, 'both areas start at the same height');
  assert.ok(result.left > mml.right, 'the result stands to the right');
});

check('a large paste (100,000 words) converts correctly', async (session) => {
  const page = await session.open();
  const text = generatedText(seed + 1, 100000);
  const started = Date.now();
  const result = await paste(page, text);
  const ms = Date.now() - started;
  const status = await page.textContent('#status');
  assertSameText(result, expectedPage(text), 'large paste');
  console.log(`    ${(Buffer.byteLength(text) / 1e6).toFixed(1)} MB pasted and shown in ${ms} ms ` +
    `(debounce included); the page reports: ${status}`);
});

check('the page loads exactly its own five files from disk', async (session) => {
  await session.open();
  const loaded = session.requests.map((url) => url.slice(url.lastIndexOf('/') + 1)).sort();
  assert.deepEqual(loaded, [...pageFiles].sort());
});

check('the page works the same from a static web server', async (session) => {
  const page = await session.open();
  const text = generatedText(seed + 2, 50);
  assertSameText(await paste(page, text), expectedPage(text), 'words converted over http');
}, 'http');

const { server, url: httpUrl } = await serveDist();
let passed = 0;
let failed = 0;
for (const { name, body, base } of checks) {
  const session = new Session(base === 'http' ? httpUrl : 'file');
  try {
    await body(session);
    await session.finish();
    ++passed;
    console.log(`ok - ${name}`);
  } catch (error) {
    ++failed;
    console.log(`FAIL - ${name}\n    ${String(error.message).split('\n').join('\n    ')}`);
    await session.context?.close();
  }
}
await browser.close();
server.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
