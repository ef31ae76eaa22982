// The page's converter thread: runs the library (mmlconv.js and the compiled
// code, through web/binding.cpp) away from the page, so that converting a
// large song never holds up typing or scrolling.
//
// web/build puts this file after the glue code emscripten writes (which
// defines createMmlconv) into one script text; the page starts it from that
// text, since a page opened from disk may not start a worker from a file.
// The page hands over the compiled code's bytes and then asks, one message at
// a time:
//
//   {type: 'convert', id, bytes, encoding, limits, markLimit}
//       the song's conversion as one song: its bytes (for saving), the pieces
//       to show (cut into blocks the page shows one by one), every track
//       against the limits typed (`limits`, the text of the field), the
//       findings, the marks per pass;
//   {type: 'steps', id, at}
//       the line of the song converted as `id` that holds character `at` of
//       the text area, after each pass;
//   {type: 'notes', id, side, limit, request, at, to}
//       the notes of that conversion (side 0) or of the song as written
//       (side 1), at most `limit`, in the order they start, and the times of
//       characters `at` to `to` of the text area (a selection, or the
//       cursor where they are equal): `from`, when the first note written
//       there starts (a cursor: the note at or after it), and `until`, when
//       the last one written there ends (null for a cursor), in seconds.
//   {type: 'split', id, name, shorten}
//       the song converted as `id` split into the fewest parts that fit the
//       limits, as mmlconv-file --split writes them: each part's bytes as
//       written and its file's name (`name` the song's), for saving, and its
//       conversion, shortened where `shorten` (to show, copy and play),
//       where it starts in beats, and each track's length converted against
//       its limit and whether it is over it; or why it was not split;
//   {type: 'part-notes', id, part, request}
//       the notes of that part's conversion, as 'notes' gives them.
//
// `encoding` is how the page shows the bytes: 'utf-8', or 'windows-1252' for
// a file that is not UTF-8, where every byte is one character. Places go back
// to the page as indices in the text it shows, so that it can select them
// (see CharIndex).
'use strict';

// A block of the result holds about this many characters; the page lays out
// only the blocks in view, so a result of megabytes scrolls smoothly.
const kBlockChars = 2048;
// Rows of the track table and of the findings the page is sent; it shows
// this many and counts the rest.
const kShownRows = 1000;
// How much of a step's text the page shows; the rest is counted.
const kStepShownBytes = 4096;
const kLineFeed = 0x0a;
const kCarriageReturn = 0x0d;

let mmlconv = null;
let passes = [];
let convertedId = null;
let convertedEncoding = 'utf-8';
// Character indices of the song converted last and of its result, for
// their places; the result's is made when the player first needs it.
let inputIndex = null;
let resultIndex = null;
let inputBytes = new Uint8Array(0);
let resultBytes = new Uint8Array(0);
// The MML@ songs of the song converted last, where it holds any, as the
// library cuts them: each {input, result}, a [start, end) of bytes of each.
let songSpans = [];
let lastSteps = null;
let limitsText = null;
let limitsValid = true;
let limitsSet = false;

// Where each byte of a text stands in the text as the page shows it: the
// index, in UTF-16 code units, of the character it begins. In UTF-8 a
// character of four bytes is two units and a continuation byte none; in
// Windows-1252 every byte is one. A text area turns CR LF into one line
// feed, so where `joinCrLf` the CR of a CR LF counts nothing. The units
// before every kStride-th byte are counted once, so that any place costs at
// most a walk over kStride bytes (a thousand notes' places, a few
// milliseconds).
const kStrideBits = 6;
const kStride = 1 << kStrideBits;
class CharIndex {
  constructor(bytes, encoding, joinCrLf) {
    this.bytes = bytes;
    this.utf8 = encoding === 'utf-8';
    this.joinCrLf = joinCrLf;
    // Most songs are ASCII without a CR: every byte is a character of its
    // own, and no index is counted.
    const wide = this.utf8 ? 0x80 : 0x100;
    const joined = joinCrLf ? kCarriageReturn : -1;
    let plain = true;
    for (let i = 0; i < bytes.length && plain; ++i) plain = bytes[i] < wide && bytes[i] !== joined;
    this.plain = plain;
    this.length = bytes.length;
    if (this.plain) return;
    this.starts = new Float64Array((bytes.length >> kStrideBits) + 1);
    let units = 0;
    for (let i = 0; i < bytes.length; ++i) {
      if ((i & (kStride - 1)) === 0) this.starts[i >> kStrideBits] = units;
      units += this.units(i);
    }
    if ((bytes.length & (kStride - 1)) === 0) this.starts[bytes.length >> kStrideBits] = units;
    this.length = units;
  }

  units(i) {
    const byte = this.bytes[i];
    if (this.joinCrLf && byte === kCarriageReturn && this.bytes[i + 1] === kLineFeed) return 0;
    if (!this.utf8 || byte < 0x80) return 1;
    if ((byte & 0xc0) === 0x80) return 0;
    return byte >= 0xf0 ? 2 : 1;
  }

  // The index of the character that starts at byte `offset` (for a byte
  // inside a character, of the one after it).
  at(offset) {
    const end = Math.min(offset, this.bytes.length);
    if (this.plain) return end;
    let units = this.starts[end >> kStrideBits];
    for (let i = end & ~(kStride - 1); i < end; ++i) units += this.units(i);
    return units;
  }

  // The first byte of the character at index `index`.
  offsetOf(index) {
    if (this.plain) return Math.min(Math.max(index, 0), this.bytes.length);
    let low = 0;
    let high = this.bytes.length >> kStrideBits;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle] <= index) low = middle;
      else high = middle - 1;
    }
    let i = low << kStrideBits;
    for (let units = this.starts[low]; i < this.bytes.length && units < index;) units += this.units(i++);
    if (this.utf8) while (i < this.bytes.length && (this.bytes[i] & 0xc0) === 0x80) ++i;
    return i;
  }
}

// The bytes of the character that starts at `offset`.
function charSize(bytes, offset, encoding) {
  if (encoding !== 'utf-8' || bytes[offset] < 0xc0) return 1;
  return bytes[offset] < 0xe0 ? 2 : bytes[offset] < 0xf0 ? 3 : 4;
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

function moduleRows(at, rows, width) {
  return new Float64Array(mmlconv.HEAPU8.buffer, at, rows * width).slice();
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

function setLimits(text) {
  if (text === limitsText) return;
  const bytes = new TextEncoder().encode(text);
  mmlconv.HEAPU8.set(bytes, mmlconv._mmlconv_limits_input(bytes.length));
  const set = mmlconv._mmlconv_set_limits();
  limitsValid = set !== 0;
  limitsSet = set === 2;
  limitsText = text;
}

// The tracks of the last conversion: the rows the page shows, with each
// track's place in the text area, and the output spans of those over their
// limits (all rows kept, for marking them in the result).
function trackTable() {
  const width = mmlconv._mmlconv_track_width();
  const count = mmlconv._mmlconv_track_rows();
  const data = moduleRows(mmlconv._mmlconv_tracks(), count, width);
  const rows = [];
  const over = [];
  for (let n = 0; n < count; ++n) {
    const [number, before, after, limit, inputStart, inputEnd, outputStart, outputEnd, inputSeconds, outputSeconds,
      inputExact, outputExact, outputBeats, overLimit, shortenedLength, song] =
      data.subarray(n * width, (n + 1) * width);
    const shortened = shortenedLength >= 0 ? shortenedLength : null;
    const isOver = overLimit === 1;
    if (isOver) over.push({ start: outputStart, end: outputEnd, track: number, after: shortened ?? after, limit });
    if (n < kShownRows) {
      rows.push({
        number, song, before, after, shortened, limit: limit >= 0 ? limit : null, over: isOver,
        inputSeconds, outputSeconds, inputExact: inputExact === 1, outputExact: outputExact === 1, outputBeats,
        from: inputIndex.at(inputStart), to: inputIndex.at(inputEnd),
      });
    }
  }
  return { rows, over, count: mmlconv._mmlconv_track_count(), overLimit: mmlconv._mmlconv_tracks_over_limit() };
}

// The findings of the last conversion, with their places in the text area
// (the line from the library, the column counted in characters, as the text
// area counts them), and `marks`, their places in the result: one
// character each, with the messages of every finding there as its title.
function findingList(resultSize, encoding) {
  const width = mmlconv._mmlconv_finding_width();
  const count = mmlconv._mmlconv_finding_rows();
  const data = moduleRows(mmlconv._mmlconv_findings(), count, width);
  const messagesAt = mmlconv._mmlconv_messages();
  const decoder = new TextDecoder();
  const names = new Map();
  const list = [];
  const marks = [];
  for (let n = 0; n < count; ++n) {
    const [kind, position, line, column, offset, messageAt, messageSize] = data.subarray(n * width, (n + 1) * width);
    const from = messagesAt + messageAt;
    const message = decoder.decode(mmlconv.HEAPU8.subarray(from, from + messageSize));
    if (n < kShownRows) {
      if (!names.has(kind)) {
        names.set(kind, moduleText(mmlconv._mmlconv_kind_name(kind), mmlconv._mmlconv_kind_name_size(kind)));
      }
      // The library counts columns in bytes; the line starts that many
      // bytes back.
      const at = inputIndex.at(position);
      list.push({ kind: names.get(kind), line, column: at - inputIndex.at(position - column + 1) + 1, at, message });
    }
    if (offset >= resultSize) continue;
    const last = marks[marks.length - 1];
    if (last && last.start === offset) last.title += '\n' + message;
    else marks.push({ start: offset, end: offset + charSize(resultBytes, offset, encoding), title: message });
  }
  return { list, marks, count: mmlconv._mmlconv_finding_count() };
}

// The result as pieces of text, each cut where a mark, a track over its
// limit or a finding's place begins or ends, so that every piece is one of
// each at most: {text, mark (its index, -1 for none), pass, over (the track
// number, 0 for none), finding (index into the finding marks, -1)}; those
// from byte `from` on, a byte where a piece starts. `whole` is the result
// decoded, where every byte of it is one character (in Windows-1252 always,
// in UTF-8 where it holds ASCII alone, or bytes that each decode to a
// character of their own), and null otherwise: each piece is then decoded.
function piecesOf(result, whole, decoder, marks, markCount, overs, findingMarks, from) {
  // The cuts in order, each once, sorted as numbers where they lie; marks
  // that end before `from` have none.
  let first = 0;
  while (first < markCount && marks[3 * first] + marks[3 * first + 1] <= from) ++first;
  const spans = [...overs, ...findingMarks];
  const cuts = new Float64Array(2 + 2 * (markCount - first) + 2 * spans.length);
  cuts[0] = from;
  cuts[1] = result.length;
  for (let m = first; m < markCount; ++m) {
    cuts[2 + 2 * (m - first)] = marks[3 * m];
    cuts[3 + 2 * (m - first)] = marks[3 * m] + marks[3 * m + 1];
  }
  const spanCuts = 2 + 2 * (markCount - first);
  spans.forEach((span, n) => {
    cuts[spanCuts + 2 * n] = span.start;
    cuts[spanCuts + 1 + 2 * n] = span.end;
  });
  cuts.sort();
  const at = [];
  for (const cut of cuts) if (cut >= from && cut <= result.length && cut !== at[at.length - 1]) at.push(cut);
  const textOf = whole !== null ? (start, end) => whole.slice(start, end)
    : (start, end) => decoder.decode(result.subarray(start, end));
  const pieces = [];
  let m = first;
  let o = 0;
  let f = 0;
  for (let n = 0; n + 1 < at.length; ++n) {
    const start = at[n];
    const end = at[n + 1];
    while (m < markCount && marks[3 * m] + marks[3 * m + 1] <= start) ++m;
    while (o < overs.length && overs[o].end <= start) ++o;
    while (f < findingMarks.length && findingMarks[f].end <= start) ++f;
    const inMark = m < markCount && marks[3 * m] <= start;
    pieces.push({
      text: textOf(start, end),
      mark: inMark ? m : -1,
      pass: inMark ? marks[3 * m + 2] : 0,
      over: o < overs.length && overs[o].start <= start ? overs[o].track : 0,
      finding: f < findingMarks.length && findingMarks[f].start <= start ? f : -1,
    });
  }
  return pieces;
}

// The titles a block shows (the findings' messages, and the lengths and
// limits of its tracks over their limits), from the findings it holds (their
// indices in `findingMarks`) and the tracks over their limits its pieces are
// in, each once, in the order they come.
function blockTitles(findingIndices, overTracks, overOf, findingMarks) {
  const overs = [];
  for (const track of overTracks) {
    const { after, limit } = overOf.get(track);
    overs.push(track, after, limit);
  }
  return { findings: findingIndices.map((f) => findingMarks[f].title), overs };
}

// Cuts the pieces into blocks for the page. A block ends, where it can, just
// after a line end inside plain text (no mark, no finding), so that blocks
// stacked one under the other look like the text itself; a block never
// splits a mark or a character. Each block says at which character of the
// result it starts, and holds its pieces' texts and, four numbers a piece
// in one typed array (which crosses to the page far faster than objects),
// their mark, pass, track over its limit and finding. Marks and findings
// are numbered within the block, which holds the findings' titles and the
// lengths and limits of its tracks over their limits itself: a block that
// an edit elsewhere leaves as it was is equal to the one before, and the
// page keeps what it built of it. The pieces start at character `start` of
// the result, after `before` blocks. Beside each block, its shape: the
// character it ends before, and what its titles are made from.
function blocksOf(pieces, overs, findingMarks, start, before) {
  const overOf = new Map(overs.map((span) => [span.track, span]));
  const blocks = [];
  const shapes = [];
  let block;
  let shape;
  let size;
  let firstMark;
  let findingsIn;
  const open = () => {
    block = { start, texts: [], attributes: [], findings: [], overs: [] };
    shape = { end: start, findings: [], overs: [] };
    size = 0;
    firstMark = -1;
    findingsIn = new Map();
  };
  const push = (piece, text) => {
    if (piece.mark >= 0 && firstMark < 0) firstMark = piece.mark;
    if (piece.finding >= 0 && !findingsIn.has(piece.finding)) {
      findingsIn.set(piece.finding, shape.findings.length);
      shape.findings.push(piece.finding);
    }
    if (piece.over && !shape.overs.includes(piece.over)) shape.overs.push(piece.over);
    block.texts.push(text);
    block.attributes.push(piece.mark >= 0 ? piece.mark - firstMark : -1, piece.pass, piece.over,
      piece.finding >= 0 ? findingsIn.get(piece.finding) : -1);
    size += text.length;
    start += text.length;
  };
  const close = () => {
    block.attributes = Int32Array.from(block.attributes);
    Object.assign(block, blockTitles(shape.findings, shape.overs, overOf, findingMarks));
    shape.end = start;
    blocks.push(block);
    shapes.push(shape);
    open();
  };
  open();
  for (const piece of pieces) {
    const { text } = piece;
    if (piece.mark >= 0 || piece.finding >= 0) {
      push(piece, text);
      continue;
    }
    let from = 0;
    while (text.length - from > kBlockChars - size) {
      let cut = from + Math.max(kBlockChars - size, 0);
      const lineEnd = text.indexOf('\n', cut);
      if (lineEnd >= 0 && lineEnd < cut + kBlockChars / 8) cut = lineEnd + 1;
      else if ((text.charCodeAt(cut) & 0xfc00) === 0xdc00) ++cut;
      if (cut > from) push(piece, text.slice(from, cut));
      close();
      from = cut;
    }
    if (from < text.length) push(piece, text.slice(from));
    if (size >= kBlockChars) close();
  }
  if (block.texts.length || blocks.length + before === 0) close();
  return { blocks, shapes };
}

// What the last result's blocks were made of, where every byte of it is
// one character (so that its blocks end at the same bytes as characters):
// the encoding it was shown in, the result, its marks, the spans of its
// tracks over their limits and of its findings, and the blocks with their
// shapes.
let made = null;
// Where a block ends depends on the text after it up to a line end at most
// kBlockChars / 8 characters on (and a character more): a block that ends
// this far before the first change is made again as it was.
const kBlockLookAhead = kBlockChars / 4;

// The first byte of the result where what its pieces are cut by may differ
// from the last result's: its bytes, its marks, and the spans of its tracks
// over their limits and of its findings (their titles aside: each block is
// given those anew); Infinity where nothing does.
function firstChange(result, marks, overSpans, findingSpans) {
  let change = Infinity;
  const old = made.result;
  const common = Math.min(result.length, old.length);
  let i = 0;
  while (i < common && result[i] === old[i]) ++i;
  if (i < common || result.length !== old.length) change = i;
  // Rows of `width` numbers, each a stretch: the first row that differs,
  // at the nearer of its starts where they differ, else at the nearer of its
  // ends where they do, else (what the stretch is) at its start. Stretches do
  // not overlap, so no later row differs before that.
  const rows = (a, b, width, endOf) => {
    const count = Math.min(a.length, b.length);
    let k = 0;
    while (k < count && a[k] === b[k]) ++k;
    if (k === count && a.length === b.length) return;
    const row = k - (k % width);
    if (row >= count) change = Math.min(change, a[row] ?? Infinity, b[row] ?? Infinity);
    else if (a[row] !== b[row]) change = Math.min(change, a[row], b[row]);
    else if (endOf(a, row) !== endOf(b, row)) change = Math.min(change, endOf(a, row), endOf(b, row));
    else change = Math.min(change, a[row]);
  };
  rows(marks, made.marks, 3, (row, n) => row[n] + row[n + 1]);
  rows(overSpans, made.overSpans, 3, (row, n) => row[n + 1]);
  rows(findingSpans, made.findingSpans, 2, (row, n) => row[n + 1]);
  return change;
}

// The result's blocks: those before the first change since the last result
// kept (with their titles anew), the rest made.
function resultBlocks(result, encoding, marks, markCount, overs, findingMarks) {
  const decoder = new TextDecoder(encoding);
  const decoded = decoder.decode(result);
  const whole = decoded.length === result.length ? decoded : null;
  const overSpans = overs.flatMap(({ start, end, track }) => [start, end, track]);
  const findingSpans = findingMarks.flatMap(({ start, end }) => [start, end]);
  const blocks = [];
  const shapes = [];
  if (whole !== null && made?.encoding === encoding) {
    const change = firstChange(result, marks, overSpans, findingSpans);
    const overOf = new Map(overs.map((span) => [span.track, span]));
    for (let n = 0; n < made.shapes.length && made.shapes[n].end + kBlockLookAhead <= change; ++n) {
      const shape = made.shapes[n];
      const block = made.blocks[n];
      const titles = blockTitles(shape.findings, shape.overs, overOf, findingMarks);
      const same = sameArrays(titles.findings, block.findings) && sameArrays(titles.overs, block.overs);
      blocks.push(same ? block : { ...block, ...titles });
      shapes.push(shape);
    }
  }
  const from = shapes.length ? shapes[shapes.length - 1].end : 0;
  const built = blocksOf(piecesOf(result, whole, decoder, marks, markCount, overs, findingMarks, from), overs,
    findingMarks, from, blocks.length);
  blocks.push(...built.blocks);
  shapes.push(...built.shapes);
  made = whole !== null ? { encoding, result, marks, overSpans, findingSpans, blocks, shapes } : null;
  return blocks;
}

// The blocks sent last. A block equal to the one sent in its place is sent
// as null, and the page keeps the one it has: an edit sends only the blocks
// it changed.
let sentBlocks = [];
function sameArrays(a, b) {
  return a.length === b.length && a.every((value, n) => value === b[n]);
}
function sameBlock(a, b) {
  return a === b || (a !== undefined && a.start === b.start && sameArrays(a.texts, b.texts) &&
    sameArrays(a.attributes, b.attributes) && sameArrays(a.findings, b.findings) && sameArrays(a.overs, b.overs));
}
function changedBlocks(blocks) {
  const changed = blocks.map((block, n) => (sameBlock(sentBlocks[n], block) ? null : block));
  sentBlocks = blocks;
  return changed;
}

function convert({ id, bytes, encoding, limits, shorten, markLimit }) {
  const started = performance.now();
  inputBytes = new Uint8Array(bytes);
  setLimits(limits);
  mmlconv._mmlconv_set_shorten(shorten ? 1 : 0);
  putInput(inputBytes);
  const size = mmlconv._mmlconv_convert(markLimit);
  const heap = mmlconv.HEAPU8;
  const resultAt = mmlconv._mmlconv_result();
  resultBytes = heap.slice(resultAt, resultAt + size);
  convertedId = id;
  convertedEncoding = encoding;
  inputIndex = new CharIndex(inputBytes, encoding, true);
  resultIndex = null;
  const markCount = mmlconv._mmlconv_mark_count();
  const marks = new Uint32Array(heap.buffer, mmlconv._mmlconv_marks(), markCount * 3).slice();
  const passMarks = Array.from(new Uint32Array(heap.buffer, mmlconv._mmlconv_pass_marks(), passes.length));
  const tracks = trackTable();
  const findings = findingList(size, encoding);
  const songRows = moduleRows(mmlconv._mmlconv_songs(), mmlconv._mmlconv_song_rows(), 4);
  songSpans = Array.from({ length: songRows.length / 4 }, (_, n) => ({
    input: [songRows[4 * n], songRows[4 * n + 1]], result: [songRows[4 * n + 2], songRows[4 * n + 3]],
  }));

  // The passes write ASCII only, and only between whole characters, and
  // every other cut falls at a character's first byte, so each piece
  // decodes on its own to the same characters as the whole text.
  const blocks = resultBlocks(resultBytes, encoding, marks, markCount, tracks.over, findings.marks);
  const totalMarks = passMarks.reduce((sum, count) => sum + count, 0);
  const result = resultBytes.slice();
  self.postMessage({
    type: 'converted',
    id,
    result: result.buffer,
    blocks: changedBlocks(blocks),
    passMarks,
    shownMarks: markCount,
    totalMarks,
    markedLine: mmlconv._mmlconv_marked_line(),
    tracks: { rows: tracks.rows, count: tracks.count, overLimit: tracks.overLimit },
    findings: { list: findings.list, count: findings.count },
    limitsValid,
    limitsSet,
    ms: performance.now() - started,
  }, [result.buffer]);
}

// The first `kStepShownBytes` bytes of a step as text, cut before a UTF-8
// sequence that would not fit, and how many characters are left out.
function shown(bytes, decoder, encoding) {
  if (bytes.length <= kStepShownBytes) return { text: decoder.decode(bytes), more: 0 };
  let end = kStepShownBytes;
  if (encoding === 'utf-8') while (end > 0 && (bytes[end] & 0xc0) === 0x80) --end;
  return { text: decoder.decode(bytes.subarray(0, end)), more: new CharIndex(bytes.subarray(end), encoding, false).length };
}

function steps({ id, at }) {
  if (id !== convertedId) {
    self.postMessage({ type: 'steps', id, stale: true });
    return;
  }
  putInput(inputBytes);
  // The line at the cursor, or the nearest with text.
  const line = mmlconv._mmlconv_line_with_text(inputIndex.offsetOf(at));
  const nearest = mmlconv._mmlconv_line_nearest() === 1;
  // The cursor moves within a line far more often than to another one.
  if (lastSteps?.id === id && lastSteps.line === line + 1 && lastSteps.nearest === nearest) {
    self.postMessage(lastSteps);
    return;
  }
  mmlconv._mmlconv_line_steps(line);
  const heap = mmlconv.HEAPU8;
  // The line as it stands, then after each pass.
  const sizes = new Uint32Array(heap.buffer, mmlconv._mmlconv_step_sizes(), passes.length + 1).slice();
  const encoding = convertedEncoding;
  const decoder = new TextDecoder(encoding);
  let stepAt = mmlconv._mmlconv_steps_text();
  let before = heap.slice(stepAt, stepAt + sizes[0]);
  stepAt += sizes[0];
  const source = shown(before, decoder, encoding);
  const texts = [];
  for (let i = 0; i < passes.length; ++i) {
    const after = heap.slice(stepAt, stepAt + sizes[i + 1]);
    const changed = after.length !== before.length || after.some((byte, n) => byte !== before[n]);
    texts.push({ ...shown(after, decoder, encoding), changed });
    before = after;
    stepAt += sizes[i + 1];
  }
  lastSteps = { type: 'steps', id, line: line + 1, nearest, source, steps: texts };
  self.postMessage(lastSteps);
}

// Which of `songs` byte `offset` is in: the song around it, else the next
// one after it, else the last.
function songAt(songs, offset) {
  const next = songs.findIndex(([, end]) => offset < end);
  return next < 0 ? songs.length - 1 : next;
}

// The song of a file of several that the cursor (character `at`) is in, as
// the bytes of the input and of the result it spans: {song, songs, input,
// result}, or null for a file that is one song.
function songOfCursor(at) {
  if (songSpans.length === 0) return null;
  const song = songAt(songSpans.map(({ input }) => input), inputIndex.offsetOf(at));
  return { song, songs: songSpans.length, ...songSpans[song] };
}

// The times of characters `at` to `to` of the text area in the song as
// written, as `notes` tells them: {from, until} (see above). A note is
// written where its first command stands; the conversion keeps every note's
// time, so the times hold for either side.
function timesAt(at, to, [songStart, songEnd] = [0, Infinity]) {
  if (at <= 0 && to <= 0) return { from: 0, until: null };
  const start = inputIndex.offsetOf(at);
  const end = inputIndex.offsetOf(to);
  putInput(inputBytes);
  const count = mmlconv._mmlconv_notes(1, 0xffffffff);
  const width = mmlconv._mmlconv_note_width();
  const data = new Float64Array(mmlconv.HEAPU8.buffer, mmlconv._mmlconv_note_data(), count * width);
  // The note at the cursor, or the first written after it.
  let first = -1;
  let until = null;
  for (let n = 0; n < count; ++n) {
    const row = n * width;
    const noteAt = data[row + 6];
    const noteEnd = noteAt + data[row + 7];
    if (noteEnd <= start || noteAt < songStart || noteAt >= songEnd) continue;
    if (first < 0 || noteAt < data[first * width + 6]) first = n;
    if (end > start && noteAt < end) until = Math.max(until ?? 0, data[row + 1] + data[row + 2]);
  }
  if (first < 0) return { from: 0, until: null };
  return { from: data[first * width + 1], until };
}

// The notes' indices in the order they start (the module gives them track
// after track), each track's in its own order where they start together.
function startOrder(data, count, width) {
  const order = Uint32Array.from({ length: count }, (_, n) => n);
  let sorted = true;
  for (let n = 1; n < count && sorted; ++n) sorted = data[n * width + 1] >= data[(n - 1) * width + 1];
  if (!sorted) order.sort((a, b) => data[a * width + 1] - data[b * width + 1] || a - b);
  return order;
}

// The notes in the order they start (each track's come in time order, the
// tracks one after the other), with, for the result's, the characters of
// each note's first command in the result as the page shows it. In a file
// of several MML@ songs, only those of the song the cursor is in.
function notes({ id, side, limit, request, at = 0, to = 0 }) {
  if (id !== convertedId) {
    self.postMessage({ type: 'notes', id, side, request, stale: true });
    return;
  }
  const song = songOfCursor(at);
  const { from, until } = timesAt(at, to, song?.input);
  if (side === 1) putInput(inputBytes);
  const read = mmlconv._mmlconv_notes(side, song ? 0xffffffff : limit);
  const width = mmlconv._mmlconv_note_width();
  const data = moduleRows(mmlconv._mmlconv_note_data(), read, width);
  let order = startOrder(data, read, width);
  let total = mmlconv._mmlconv_note_total();
  if (song) {
    const [start, end] = side === 0 ? song.result : song.input;
    order = order.filter((n) => data[n * width + 6] >= start && data[n * width + 6] < end);
    total = order.length;
    order = order.subarray(0, limit);
  }
  const count = order.length;
  const rows = new Float64Array(count * width);
  const spans = side === 0 ? new Float64Array(count * 2) : null;
  if (spans && !resultIndex) resultIndex = new CharIndex(resultBytes, convertedEncoding, false);
  const tracks = new Set();
  for (let to = 0; to < count; ++to) {
    const from = order[to] * width;
    rows.set(data.subarray(from, from + width), to * width);
    tracks.add(data[from]);
    if (spans) {
      spans[2 * to] = resultIndex.at(data[from + 6]);
      spans[2 * to + 1] = resultIndex.at(data[from + 6] + data[from + 7]);
    }
  }
  const transfer = spans ? [rows.buffer, spans.buffer] : [rows.buffer];
  self.postMessage({ type: 'notes', id, side, request, rows, spans, width, count, total, tracks: tracks.size, from,
    until, song: song ? song.song + 1 : null, songs: song?.songs ?? 1 }, transfer);
}

function split({ id, name, shorten = false }) {
  if (id !== convertedId) {
    self.postMessage({ type: 'split', id, stale: true });
    return;
  }
  putInput(inputBytes);
  const nameBytes = new TextEncoder().encode(name);
  mmlconv.HEAPU8.set(nameBytes, mmlconv._mmlconv_name_input(nameBytes.length));
  const count = mmlconv._mmlconv_split(shorten ? 1 : 0);
  if (count < 0) {
    const refusal = moduleText(mmlconv._mmlconv_split_refusal(), mmlconv._mmlconv_split_refusal_size());
    self.postMessage({ type: 'split', id, parts: null, refusal: refusal || 'Give the track limits to split to.' });
    return;
  }
  const width = mmlconv._mmlconv_part_width();
  const rows = moduleRows(mmlconv._mmlconv_parts(), count, width);
  const tracksEach = mmlconv._mmlconv_split_track_count();
  const tracks = moduleRows(mmlconv._mmlconv_split_tracks(), count * tracksEach, 3);
  const textAt = mmlconv._mmlconv_split_text();
  const decoder = new TextDecoder(convertedEncoding);
  const parts = [];
  for (let k = 0; k < count; ++k) {
    const row = rows.subarray(k * width, (k + 1) * width);
    const heap = mmlconv.HEAPU8;
    const written = heap.slice(textAt + row[0], textAt + row[0] + row[1]);
    const converted = decoder.decode(heap.subarray(textAt + row[2], textAt + row[2] + row[3]));
    const lengths = [];
    for (let t = 0; t < tracksEach; ++t) {
      const at = (k * tracksEach + t) * 3;
      lengths.push({ track: t + 1, length: tracks[at], limit: tracks[at + 1], over: tracks[at + 2] === 1 });
    }
    const partName = moduleText(textAt + row[4], row[5]);
    parts.push({ written: written.buffer, converted, name: partName, beats: row[6], over: row[7] === 1,
      tracks: lengths });
  }
  self.postMessage({ type: 'split', id, parts }, parts.map((part) => part.written));
}

function partNotes({ id, part, request }) {
  if (id !== convertedId) {
    self.postMessage({ type: 'notes', id, side: 0, request, stale: true });
    return;
  }
  const count = mmlconv._mmlconv_part_notes(part, 1 << 20);
  const width = mmlconv._mmlconv_note_width();
  const data = moduleRows(mmlconv._mmlconv_note_data(), count, width);
  const rows = new Float64Array(count * width);
  const tracks = new Set();
  startOrder(data, count, width).forEach((from, to) => {
    rows.set(data.subarray(from * width, (from + 1) * width), to * width);
    tracks.add(data[from * width]);
  });
  self.postMessage({ type: 'notes', id, side: 0, request, rows, spans: null, width, count,
    total: mmlconv._mmlconv_note_total(), tracks: tracks.size, from: 0, until: null }, [rows.buffer]);
}

function midiAnswer(type, request, size) {
  const at = mmlconv._mmlconv_midi_bytes();
  const bytes = mmlconv.HEAPU8.slice(at, at + size);
  self.postMessage({
    type, request, bytes: bytes.buffer,
    refusal: moduleText(mmlconv._mmlconv_midi_refusal(), mmlconv._mmlconv_midi_refusal_size()),
    findings: moduleText(mmlconv._mmlconv_midi_findings(), mmlconv._mmlconv_midi_findings_size())
      .split('\n').filter((line) => line !== ''),
  }, [bytes.buffer]);
}

// Save MIDI: the notes of the result shown (side 0) or of the song (1).
function midi({ id, side, request }) {
  if (id !== convertedId) {
    self.postMessage({ type: 'midi', request, stale: true });
    return;
  }
  if (side === 1) putInput(inputBytes);
  midiAnswer('midi', request, mmlconv._mmlconv_midi(side));
}

// Open file with a MIDI file: its MML, to be shown as the song.
function fromMidi({ bytes, request }) {
  putInput(new Uint8Array(bytes));
  // Every other use of the module's input puts the song there again first.
  const size = mmlconv._mmlconv_from_midi();
  midiAnswer('from-midi', request, size);
}

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'init') {
    const wasmBinary = new Uint8Array(message.wasm);
    // The compiled code uses WebAssembly's vector instructions (web/build).
    if (!WebAssembly.validate(wasmBinary)) {
      self.postMessage({ type: 'failed', message: 'This browser cannot run the converter: it needs WebAssembly ' +
        'with vector instructions (SIMD), as Edge, Chrome and Firefox have since 2021.' });
      return;
    }
    createMmlconv({ wasmBinary }).then(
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
    else if (message.type === 'notes') notes(message);
    else if (message.type === 'split') split(message);
    else if (message.type === 'part-notes') partNotes(message);
    else if (message.type === 'midi') midi(message);
    else if (message.type === 'from-midi') fromMidi(message);
  } catch (error) {
    // The module stops only when it runs out of memory (or on a bug); its
    // state is unknown after that, so it is not called again.
    mmlconv = null;
    self.postMessage({ type: 'failed', message: String(error?.message ?? error) });
  }
};
