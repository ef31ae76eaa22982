// The web page as one file: web/index.html with every script and style it
// names put inline, and a content security policy that allows exactly those
// inline texts, by their hashes, and nothing else.
//
// index.html names its parts as any page does, and leaves the hashes to the
// build:
//
//   <meta http-equiv="Content-Security-Policy" content="default-src 'none';
//     script-src {{script-hashes}} 'wasm-unsafe-eval'; style-src {{style-hashes}}; ...">
//   <link rel="stylesheet" href="style.css">     becomes  <style>…style.css…</style>
//   <script src="app.js"></script>               becomes  <script>…app.js…</script>
//
// and each placeholder becomes the 'sha256-…' of every inline script, or
// style, in the order they stand. A browser hashes an inline text as the
// HTML parser hands it over, with every CR LF and lone CR turned into LF, so
// the texts are put in with LF line ends (a checkout with CR LF line ends
// gives the same page). A text holding what would end its element early
// (`</script`, and `<!--` or `<script`, which change how a script's end is
// found), or NUL, which the parser replaces, cannot go inline as it stands:
// that is an error, never a silently different page.
//
// `pageProblems` checks a finished page on its own, reading it as a browser
// would: one file (nothing it would load by name), a policy that allows its
// own inline code and nothing more, and a hash for each inline text that is
// the hash of that text. web/build runs it on every page it writes; the
// package tests run it on the page each package holds.
//
//   node web/inline.mjs assemble TEMPLATE OUT DIR...   the page from TEMPLATE, its parts found in DIR...
//   node web/inline.mjs check FILE...                  problems of each page; exit status 1 if any
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// What the page may do, directive by directive: run its own inline scripts
// and compile WebAssembly, start its converter thread from a blob: URL it
// made, use its own inline style; nothing else, and connect nowhere.
const kPolicy = {
  'default-src': { fixed: ["'none'"] },
  'script-src': { hashes: true, fixed: ["'wasm-unsafe-eval'"] },
  'style-src': { hashes: true, fixed: [] },
  'worker-src': { fixed: ['blob:'] },
  'base-uri': { fixed: ["'none'"] },
  'form-action': { fixed: ["'none'"] },
};
const kPlaceholders = { script: '{{script-hashes}}', style: '{{style-hashes}}' };

// The hash source a policy names an inline text by.
export function cspHash(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

function parserNewlines(text) {
  return text.replace(/\r\n?/g, '\n');
}

// Why `text` cannot stand inside a <script> or <style> element, or ''.
function inlineTrouble(kind, text) {
  if (text.includes('\0')) return 'holds NUL, which the HTML parser replaces';
  const ends = kind === 'script' ? /<\/script|<!--|<script/i : /<\/style/i;
  const found = text.match(ends);
  return found ? `holds ${found[0]}, which would end or change its element` : '';
}

// The page from `template`, each named part read with `readPart(name)`.
export function inlinePage(template, readPart) {
  const hashes = { script: [], style: [] };
  const inline = (kind, name) => {
    const text = parserNewlines(readPart(name));
    const trouble = inlineTrouble(kind, text);
    if (trouble) throw new Error(`${name} cannot go inline: it ${trouble}`);
    hashes[kind].push(cspHash(text));
    return `<${kind}>${text}</${kind}>`;
  };
  let page = parserNewlines(template)
    .replace(/<link rel="stylesheet" href="([^"]+)">/g, (_, name) => inline('style', name))
    .replace(/<script src="([^"]+)"><\/script>/g, (_, name) => inline('script', name));
  for (const kind of ['script', 'style']) {
    if (!page.includes(kPlaceholders[kind]))
      throw new Error(`the template's policy has no ${kPlaceholders[kind]} for the inline ${kind} hashes`);
    page = page.replace(kPlaceholders[kind], hashes[kind].join(' ') || "'none'");
  }
  return page;
}

// The policy's directives as {name: [sources]}, or a problem.
function parsePolicy(page) {
  const metas = [...page.matchAll(/<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"\s*>/gi)];
  if (metas.length !== 1) return { problem: `${metas.length} content security policies in <meta>, not one` };
  const directives = {};
  for (const directive of metas[0][1].split(';')) {
    const [name, ...sources] = directive.trim().split(/\s+/);
    if (name) directives[name.toLowerCase()] = sources;
  }
  return { directives };
}

function policyProblems(directives, hashes) {
  const problems = [];
  for (const name of Object.keys(directives))
    if (!(name in kPolicy)) problems.push(`the policy has ${name}, which the page does not need`);
  for (const [name, rule] of Object.entries(kPolicy)) {
    const sources = directives[name];
    if (!sources) {
      problems.push(`the policy has no ${name}`);
      continue;
    }
    const own = rule.hashes ? hashes[name.replace('-src', '')] : [];
    const expected = [...(rule.hashes && own.length === 0 ? ["'none'"] : own), ...rule.fixed];
    const extra = sources.filter((source) => !expected.includes(source));
    const missing = expected.filter((source) => !sources.includes(source));
    if (extra.length) problems.push(`${name} allows ${extra.join(' ')}, which is none of the page's own inline code`);
    if (missing.length) problems.push(`${name} lacks ${missing.join(' ')}`);
  }
  return problems;
}

// Everything that keeps `page` (the text of an HTML file) from being one
// self-contained file under its own policy; an empty list for a good page.
export function pageProblems(page) {
  const text = parserNewlines(page);
  const problems = [];
  const hashes = { script: [], style: [] };
  const markup = text.replace(/<!--[\s\S]*?-->/g, '').replace(/<(script|style)\b([^>]*)>([\s\S]*?)<\/\1\s*>/gi,
    (_, kind, attributes, body) => {
      kind = kind.toLowerCase();
      if (/\bsrc\s*=/i.test(attributes)) problems.push(`<${kind}${attributes}> names another file`);
      else if (attributes.trim()) problems.push(`<${kind}${attributes}>: not plain inline code`);
      else hashes[kind].push(cspHash(body));
      if (kind === 'style' && /url\(|@import/i.test(body)) problems.push('the style loads another file (url( or @import)');
      return `<${kind}>`;
    });
  for (const [tag] of markup.matchAll(/<[a-z][^>]*>/gi)) {
    if (/^<(script|style)\b/i.test(tag)) continue;
    for (const [, name, value] of tag.matchAll(/\s(src|href|srcset|data|action|poster)\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)/gi))
      if (!/^["']?#/.test(value)) problems.push(`${tag.slice(0, 60)}: ${name}=${value} names another file`);
    if (/\s(on[a-z]+|style)\s*=/i.test(tag)) problems.push(`${tag.slice(0, 60)}: inline code the policy cannot allow`);
    if (/^<link\b/i.test(tag)) problems.push(`${tag.slice(0, 60)}: a link to another resource`);
  }
  const policy = parsePolicy(text);
  if (policy.problem) problems.push(policy.problem);
  else problems.push(...policyProblems(policy.directives, hashes));
  if (hashes.script.length === 0) problems.push('no inline script: the page cannot convert');
  return problems;
}

function assemble(template, out, dirs) {
  const readPart = (name) => {
    const dir = dirs.find((candidate) => existsSync(path.join(candidate, name)));
    if (!dir) throw new Error(`${name}, named by ${template}, is in none of ${dirs.join(' ')}`);
    return readFileSync(path.join(dir, name), 'utf8');
  };
  const page = inlinePage(readFileSync(template, 'utf8'), readPart);
  const problems = pageProblems(page);
  if (problems.length) throw new Error(`the page is not one self-contained file:\n  ${problems.join('\n  ')}`);
  // Written next to its place and renamed over it, so a failed build never
  // leaves half a page.
  writeFileSync(`${out}.part`, page);
  renameSync(`${out}.part`, out);
}

function check(files) {
  let bad = 0;
  for (const file of files) {
    const problems = pageProblems(readFileSync(file, 'utf8'));
    for (const problem of problems) console.error(`${file}: ${problem}`);
    if (problems.length) ++bad;
  }
  return bad === 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [command, ...args] = process.argv.slice(2);
  try {
    if (command === 'assemble' && args.length >= 3) assemble(args[0], args[1], args.slice(2));
    else if (command === 'check' && args.length >= 1) process.exitCode = check(args) ? 0 : 1;
    else {
      console.error('usage: node web/inline.mjs assemble TEMPLATE OUT DIR... | check FILE...');
      process.exitCode = 2;
    }
  } catch (error) {
    console.error(`web/inline.mjs: ${error.message}`);
    process.exitCode = 1;
  }
}
