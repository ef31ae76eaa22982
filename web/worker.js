// The page's converter thread: runs the pass library (mmlconv.js and the
// compiled passes) away from the page, so that converting a large song never
// holds up typing or scrolling.
//
// web/build puts this file after the glue code emscripten writes (which
// defines createMmlconv) into one script text; the page starts it from that
// text, since a page opened from disk may not start a worker from a file.
// The page hands over the compiled passes' bytes and then asks, one message
// at a time:
//
//   {type: 'convert', id, bytes, encoding, markLimit}
//       the text's conversion: its bytes (for saving), the pieces to show
//       (text and the pass that wrote it, cut into blocks the page shows one
//       by one), the marks per pass, the word count;
//   {type: 'steps', id, bytes, encoding}
//       one word after each pass, and the lengths of its tracks before and
//       after conversion.
//
// `encoding` is how the page shows the bytes: 'utf-8', or 'windows-1252' for
// a file that is not UTF-8, where every byte is one character.
'use strict';

// A block of the result holds about this many characters; the page lays out
// only the blocks in view, so a result of megabytes scrolls smoothly.
const kBlockChars = 32768;
// How much of a step's text the page shows; the lengths are always whole.
const kStepShownBytes = 4096;
const kComma = 0x2c;

let mmlconv = null;
let passes = [];

function isWhitespace(byte) {
  return byte === 0x20 || (byte >= 0x09 && byte <= 0x0d);
}

function countWords(bytes) {
  let words = 0;
  let inWord = false;
  for (let i = 0; i < bytes.length; ++i) {
    const word = !isWhitespace(bytes[i]);
    if (word && !inWord) ++words;
    inWord = word;
  }
  return words;
}

// Copies `bytes` into the module's input buffer. HEAPU8 is read after every
// call into the module: its memory may have grown and replaced the buffer.
function putInput(bytes) {
  const at = mmlconv._mmlconv_input(bytes.length);
  mmlconv.HEAPU8.set(bytes, at);
}

function moduleText(at, size) {
  return new TextDecoder().decode(mmlconv.HEAPU8.subarray(at, at + size));
}

function passNames() {
  const names = [];
  for (let pass = 1; pass <= mmlconv._mmlconv_pass_count(); ++pass) {
    names.push({
      id: moduleText(mmlconv._mmlconv_pass_id(pass), mmlconv._mmlconv_pass_id_size(pass)),
      name: moduleText(mmlconv._mmlconv_pass_name(pass), mmlconv._mmlconv_pass_name_size(pass)),
    });
  }
  return names;
}

// Cuts the result into blocks of pieces for the page. A block ends, where it
// can, just after a line end inside unmarked text, so that blocks stacked one
// under the other look like the text itself; a block never splits a mark or
// a character.
function blocksOf(pieces) {
  const blocks = [];
  let block = { texts: [], passes: [] };
  let size = 0;
  const push = (text, pass) => {
    block.texts.push(text);
    block.passes.push(pass);
    size += text.length;
  };
  const close = () => {
    blocks.push(block);
    block = { texts: [], passes: [] };
    size = 0;
  };
  for (const { text, pass } of pieces) {
    if (pass !== 0) {
      push(text, pass);
      continue;
    }
    let from = 0;
    while (text.length - from > kBlockChars - size) {
      let cut = from + Math.max(kBlockChars - size, 0);
      const lineEnd = text.indexOf('\n', cut);
      if (lineEnd >= 0 && lineEnd < cut + kBlockChars / 8) cut = lineEnd + 1;
      else if ((text.charCodeAt(cut) & 0xfc00) === 0xdc00) ++cut;
      if (cut > from) push(text.slice(from, cut), 0);
      close();
      from = cut;
    }
    if (from < text.length) push(text.slice(from), 0);
    if (size >= kBlockChars) close();
  }
  if (block.texts.length || blocks.length === 0) close();
  return blocks;
}

function convert({ id, bytes, encoding, markLimit }) {
  const started = performance.now();
  const input = new Uint8Array(bytes);
  const words = countWords(input);
  putInput(input);
  const size = mmlconv._mmlconv_convert(markLimit);
  const heap = mmlconv.HEAPU8;
  const resultAt = mmlconv._mmlconv_result();
  const result = heap.slice(resultAt, resultAt + size);
  const markCount = mmlconv._mmlconv_mark_count();
  const marks = new Uint32Array(heap.buffer, mmlconv._mmlconv_marks(), markCount * 3);
  const markedUntil = mmlconv._mmlconv_marked_until();
  const passMarks = Array.from(new Uint32Array(heap.buffer, mmlconv._mmlconv_pass_marks(), passes.length));

  // The passes write ASCII only, and only between whole characters, so each
  // stretch between marks decodes on its own to the same characters as the
  // whole text.
  const decoder = new TextDecoder(encoding);
  const pieces = [];
  let at = 0;
  for (let m = 0; m < markCount; ++m) {
    const offset = marks[3 * m];
    const end = offset + marks[3 * m + 1];
    if (offset > at) pieces.push({ text: decoder.decode(result.subarray(at, offset)), pass: 0 });
    pieces.push({ text: decoder.decode(result.subarray(offset, end)), pass: marks[3 * m + 2] });
    at = end;
  }
  if (at < size) pieces.push({ text: decoder.decode(result.subarray(at)), pass: 0 });

  const totalMarks = passMarks.reduce((sum, count) => sum + count, 0);
  self.postMessage({
    type: 'converted',
    id,
    result: result.buffer,
    blocks: blocksOf(pieces),
    passMarks,
    shownMarks: markCount,
    totalMarks,
    markedBytes: markedUntil,
    words,
    ms: performance.now() - started,
  }, [result.buffer]);
}

function trackLengths(bytes) {
  const lengths = [];
  let start = 0;
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] === kComma) {
      lengths.push(i - start);
      start = i + 1;
    }
  }
  lengths.push(bytes.length - start);
  return Uint32Array.from(lengths);
}

// The first `kStepShownBytes` bytes of a step as text, cut before a UTF-8
// sequence that would not fit.
function shown(bytes, decoder, encoding) {
  if (bytes.length <= kStepShownBytes) return decoder.decode(bytes);
  let end = kStepShownBytes;
  if (encoding === 'utf-8') while (end > 0 && (bytes[end] & 0xc0) === 0x80) --end;
  return decoder.decode(bytes.subarray(0, end));
}

function steps({ id, bytes, encoding }) {
  const word = new Uint8Array(bytes);
  putInput(word);
  mmlconv._mmlconv_line_steps(0);
  const heap = mmlconv.HEAPU8;
  const sizes = new Uint32Array(heap.buffer, mmlconv._mmlconv_step_sizes(), passes.length);
  const decoder = new TextDecoder(encoding);
  let at = mmlconv._mmlconv_steps_text();
  let before = word;
  const texts = [];
  for (let i = 0; i < passes.length; ++i) {
    const after = heap.subarray(at, at + sizes[i]);
    const changed = after.length !== before.length || after.some((byte, n) => byte !== before[n]);
    texts.push({ text: shown(after, decoder, encoding), size: after.length, changed });
    before = after;
    at += sizes[i];
  }
  const result = before;
  self.postMessage({
    type: 'steps',
    id,
    word: { text: shown(word, decoder, encoding), size: word.length },
    steps: texts,
    before: trackLengths(word),
    after: trackLengths(result),
  });
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'init') {
    createMmlconv({ wasmBinary: new Uint8Array(message.wasm) }).then(
      (module) => {
        mmlconv = module;
        passes = passNames();
        self.postMessage({ type: 'ready', passes });
      },
      (error) => self.postMessage({ type: 'failed', message: String(error?.message ?? error) }));
    return;
  }
  try {
    if (message.type === 'convert') convert(message);
    else if (message.type === 'steps') steps(message);
  } catch (error) {
    // The module stops only when it runs out of memory (or on a bug); its
    // state is unknown after that, so it is not called again.
    mmlconv = null;
    self.postMessage({ type: 'failed', message: String(error?.message ?? error) });
  }
};
