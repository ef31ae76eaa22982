// Making the page one file, and checking a page is one: what web/build and
// the package tests rely on. No browser here; the browser tests show that
// Chromium runs the real page under its policy.
import { expect, test } from '@playwright/test';

import { cspHash, inlinePage, pageProblems } from '../inline.mjs';

const kTemplate = `<!DOCTYPE html>
<html><head>
<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src {{script-hashes}} 'wasm-unsafe-eval'; worker-src blob:; style-src {{style-hashes}}; base-uri 'none'; form-action 'none'">
<link rel="stylesheet" href="style.css">
</head><body><a href="#top">top</a>
<script src="data.js"></script>
<script src="app.js"></script>
</body></html>
`;
const kParts = { 'style.css': 'body { color: red; }\n', 'data.js': 'var data = "\\u003c/script>";\n', 'app.js': 'go(data);\n' };
const read = (parts) => (name) => {
  if (!(name in parts)) throw new Error(`no ${name}`);
  return parts[name];
};
const kPage = inlinePage(kTemplate, read(kParts));

test('a page made one file holds every part inline, with the hash of each in its policy', () => {
  expect(pageProblems(kPage)).toEqual([]);
  expect(kPage).not.toMatch(/src="|\{\{|<link/);
  for (const [name, text] of Object.entries(kParts)) {
    expect(kPage, `${name} inline`).toContain(`>${text}</`);
    expect(kPage, `${name} hashed`).toContain(cspHash(text));
  }
  // The parts keep their order: the data before the code that reads it.
  expect(kPage.indexOf(kParts['data.js'])).toBeLessThan(kPage.indexOf(kParts['app.js']));
});

test('CR LF line ends go inline as LF, the text a browser hashes', () => {
  const page = inlinePage(kTemplate.replace(/\n/g, '\r\n'), read({ ...kParts, 'app.js': 'go(data);\r\nstop();\r' }));
  expect(page).not.toContain('\r');
  expect(page).toContain(cspHash('go(data);\nstop();\n'));
  expect(pageProblems(page)).toEqual([]);
  // A page saved with CR LF line ends is read as a browser reads it.
  expect(pageProblems(kPage.replace(/\n/g, '\r\n'))).toEqual([]);
});

test('a part that would end or change its element, or a template without placeholders, is an error', () => {
  const cases = [
    // [why, template, parts, error]
    ['the end of a script in a script', kTemplate, { ...kParts, 'app.js': 'x = "</script>";' }, /app.js.*<\/script/],
    ['an end tag in capitals', kTemplate, { ...kParts, 'app.js': 'x = "</SCRIPT>";' }, /app.js.*<\/SCRIPT/],
    ['a comment opener, which hides the end tag', kTemplate, { ...kParts, 'data.js': 'x = "<!--";' }, /data.js.*<!--/],
    ['the end of a style in a style', kTemplate, { ...kParts, 'style.css': 'a{}</style>' }, /style.css.*<\/style/],
    ['NUL, which the parser replaces', kTemplate, { ...kParts, 'app.js': 'x = "\0";' }, /app.js.*NUL/],
    ['a part that is missing', kTemplate, { 'style.css': '', 'app.js': '' }, /no data.js/],
    ['no place for the script hashes', kTemplate.replace('{{script-hashes}}', ''), kParts, /\{\{script-hashes\}\}/],
    ['no place for the style hashes', kTemplate.replace('{{style-hashes}}', ''), kParts, /\{\{style-hashes\}\}/],
  ];
  for (const [why, template, parts, error] of cases)
    expect(() => inlinePage(template, read(parts)), why).toThrow(error);
});

test('a page that loads another file, runs code outside its policy or allows more is found out', () => {
  const policy = (page) => page.match(/content="(default-src[^"]*)"/)[1];
  const withPolicy = (page, change) => page.replace(policy(page), change(policy(page)));
  const cases = [
    // [why, page, a problem it must report]
    ['a script loaded by name', kPage.replace('</body>', '<script src="more.js"></script></body>'), 'names another file'],
    ['a style sheet loaded by name', kPage.replace('</head>', '<link rel="stylesheet" href="x.css"></head>'),
      'a link to another resource'],
    ['an image', kPage.replace('</body>', '<img src="logo.png"></body>'), 'src="logo.png" names another file'],
    ['a link to another page', kPage.replace('href="#top"', 'href="help.html"'), 'href="help.html" names another file'],
    ['a style that fetches', kPage.replace('color: red;', 'background: url(x.png);'), 'loads another file'],
    ['a script edited after its hash was taken', kPage.replace('go(data);', 'go(data, 1);'), 'script-src lacks'],
    ['a style edited after its hash was taken', kPage.replace('color: red;', 'color: blue;'), 'style-src allows'],
    ['inline code in an attribute', kPage.replace('<a href', '<a onclick="go()" href'), 'inline code'],
    ['an inline style attribute', kPage.replace('<a href', '<a style="color: red" href'), 'inline code'],
    ['unsafe-inline', withPolicy(kPage, (p) => p.replace("'wasm-unsafe-eval'", "'unsafe-inline' 'wasm-unsafe-eval'")),
      "script-src allows 'unsafe-inline'"],
    ['scripts from its own origin', withPolicy(kPage, (p) => p.replace('script-src', "script-src 'self'")),
      "script-src allows 'self'"],
    ['a connection', withPolicy(kPage, (p) => `${p}; connect-src https:`), 'has connect-src'],
    ['workers from anywhere', withPolicy(kPage, (p) => p.replace('worker-src blob:', 'worker-src blob: *')),
      'worker-src allows *'],
    ['defaults that allow more', withPolicy(kPage, (p) => p.replace("default-src 'none'", 'default-src *')),
      "default-src lacks 'none'"],
    ['no base-uri', withPolicy(kPage, (p) => p.replace("; base-uri 'none'", '')), 'no base-uri'],
    ['no policy at all', kPage.replace(/<meta http-equiv[^>]*>/, ''), '0 content security policies'],
    ['two policies', kPage.replace('</head>', `${kPage.match(/<meta http-equiv[^>]*>/)[0]}</head>`),
      '2 content security policies'],
    ['no script', kPage.replace(/<script>[^<]*<\/script>/g, ''), 'no inline script'],
  ];
  for (const [why, page, problem] of cases) {
    const problems = pageProblems(page);
    expect(problems.some((found) => found.includes(problem)), `${why}: ${JSON.stringify(problems)}`).toBe(true);
  }
});
