// The song's text and its bytes, for the page: how a file's bytes are shown
// in the text area, and how the text, once edited, becomes bytes again
// (mmlconvText).
//
// A file is shown as UTF-8 where its bytes are UTF-8, else as Windows-1252,
// where each of the 256 byte values is one character and back again (0x80 is
// the euro sign, 0x81 the control character U+0081). A text area turns every
// line end (CR LF, CR, LF) into a line feed, so the page keeps each line's
// own end beside it (lineEnds) and, once the text is edited, finds each line
// of the new text among the lines before (matchLineEnds): a line the user did
// not touch keeps its end, one they changed keeps the end of the line it
// was, and one they added ends as most of the file's lines do. The edited
// text of a Windows-1252 file is written in Windows-1252 where every
// character has a byte there, else in UTF-8 (a typed ♪ has none):
//
//   file "c,d\r\ne" (CR LF), edited to "c,d\nef"    ->  bytes "c,d\r\nef"
//   file "V8 c\rd\re\r" (CR), edited to "V8 c\nd\ne\ng"  ->  bytes "V8 c\rd\re\rg"
//   file "a\r\nb\nc\r\n" (mixed), edited to "a\nbx\nc\nd"  ->  bytes "a\r\nbx\nc\r\nd"
//   Windows-1252 file "caf\xe9", edited to "café!"  ->  bytes "caf\xe9!"
//   the same, edited to "café ♪"                    ->  UTF-8 "caf\xc3\xa9 \xe2\x99\xaa"
'use strict';

var mmlconvText = (function () {
  const encoder = new TextEncoder();

  // The byte of each character in Windows-1252, -1 for a character it lacks.
  let windows1252 = null;
  function windows1252Bytes() {
    if (!windows1252) {
      windows1252 = new Int16Array(65536).fill(-1);
      const all = new TextDecoder('windows-1252').decode(Uint8Array.from({ length: 256 }, (_, n) => n));
      for (let n = 0; n < 256; ++n) windows1252[all.charCodeAt(n)] = n;
    }
    return windows1252;
  }

  // The text of a file's bytes and the encoding it is shown in.
  function decode(bytes) {
    try {
      return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes), encoding: 'utf-8' };
    } catch {
      return { text: new TextDecoder('windows-1252').decode(bytes), encoding: 'windows-1252' };
    }
  }

  // ---- line ends ----
  // A text's lines as the text area shows them, each with its own end ('' for
  // the last): {lines, ends, typed}, `typed` the end that added lines get.
  const kEnds = ['\n', '\r\n', '\r'];

  function lineEnds(text) {
    const lines = [];
    const ends = [];
    const counts = new Map(kEnds.map((end) => [end, 0]));
    const pattern = /\r\n|\r|\n/g;
    let from = 0;
    for (let found; (found = pattern.exec(text));) {
      lines.push(text.slice(from, found.index));
      ends.push(found[0]);
      counts.set(found[0], counts.get(found[0]) + 1);
      from = found.index + found[0].length;
    }
    lines.push(text.slice(from));
    ends.push('');
    let typed = '\n';
    for (const end of kEnds) if (counts.get(end) > counts.get(typed)) typed = end;
    return { lines, ends, typed };
  }

  // The lines of `b` that stand in `a` too, in order, as pairs [i, j] (line i
  // of `a` is line j of `b`): the longest common subsequence where the two
  // are small enough, else none.
  function commonLines(a, b) {
    if (a.length === 0 || b.length === 0 || a.length * b.length > 4000000) return [];
    const width = b.length + 1;
    const longest = new Uint32Array((a.length + 1) * width);
    for (let i = a.length - 1; i >= 0; --i) {
      for (let j = b.length - 1; j >= 0; --j) {
        longest[i * width + j] = a[i] === b[j] ? longest[(i + 1) * width + j + 1] + 1
          : Math.max(longest[(i + 1) * width + j], longest[i * width + j + 1]);
      }
    }
    const pairs = [];
    for (let i = 0, j = 0; i < a.length && j < b.length;) {
      if (a[i] === b[j]) pairs.push([i++, j++]);
      else if (longest[(i + 1) * width + j] >= longest[i * width + j + 1]) ++i;
      else ++j;
    }
    return pairs;
  }

  // The ends of the lines of `text` (as the text area holds it) found from
  // `before`, the lines and ends it was edited from: the lines both begin and
  // end with, then the lines the middles share, keep their ends; between
  // those, the lines changed keep the ends of the lines they were, in order;
  // a line added gets `typed`. The last line has no end, and every other one.
  function matchLineEnds(before, text) {
    const lines = text.split('\n');
    const ends = new Array(lines.length).fill('');
    const old = before.lines;
    let head = 0;
    while (head < lines.length && head < old.length && lines[head] === old[head]) {
      ends[head] = before.ends[head];
      ++head;
    }
    let tail = 0;
    while (tail < lines.length - head && tail < old.length - head &&
      lines[lines.length - 1 - tail] === old[old.length - 1 - tail]) {
      ends[lines.length - 1 - tail] = before.ends[old.length - 1 - tail];
      ++tail;
    }
    const from = old.slice(head, old.length - tail);
    const to = lines.slice(head, lines.length - tail);
    const anchors = [...commonLines(from, to), [from.length, to.length]];
    let i = 0;
    let j = 0;
    for (const [anchorI, anchorJ] of anchors) {
      for (; j < anchorJ; ++i, ++j) ends[head + j] = i < anchorI ? before.ends[head + i] : '';
      if (anchorJ < to.length) ends[head + anchorJ] = before.ends[head + anchorI];
      i = anchorI + 1;
      j = anchorJ + 1;
    }
    for (let n = 0; n < lines.length - 1; ++n) if (ends[n] === '') ends[n] = before.typed;
    ends[lines.length - 1] = '';
    return { lines, ends, typed: before.typed };
  }

  function joinLines({ lines, ends }) {
    const parts = [];
    for (let n = 0; n < lines.length; ++n) parts.push(lines[n], ends[n]);
    return parts.join('');
  }

  // The ends of all lines but the last, one letter each, for storage: n for
  // LF, c for CR LF, r for CR; and back, for the lines of `text`.
  function endsString({ ends, typed }) {
    const letter = { '\n': 'n', '\r\n': 'c', '\r': 'r' };
    return letter[typed] + ends.slice(0, -1).map((end) => letter[end]).join('');
  }

  function fromEndsString(text, stored) {
    const end = { n: '\n', c: '\r\n', r: '\r' };
    const lines = text.split('\n');
    if (typeof stored !== 'string' || stored.length !== lines.length || !/^[ncr]*$/.test(stored)) return null;
    const ends = [...stored.slice(1)].map((letter) => end[letter]);
    ends.push('');
    return { lines, ends, typed: end[stored[0]] };
  }

  // How added lines end, in words.
  function endName(end) {
    return { '\n': 'LF', '\r\n': 'CR LF', '\r': 'CR' }[end];
  }

  // The bytes of `text` in Windows-1252, or null where a character has none.
  function encodeWindows1252(text) {
    const table = windows1252Bytes();
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) {
      const byte = table[text.charCodeAt(i)];
      if (byte < 0) return null;
      bytes[i] = byte;
    }
    return bytes;
  }

  // The bytes of an edited text: {bytes, encoding}, where `encoding` is the
  // one asked for, or UTF-8 where Windows-1252 cannot hold the text. The text
  // is written with the line ends it is given.
  function encode(written, { encoding = 'utf-8' } = {}) {
    if (encoding === 'windows-1252') {
      const bytes = encodeWindows1252(written);
      if (bytes) return { bytes, encoding };
    }
    return { bytes: encoder.encode(written), encoding: 'utf-8' };
  }

  // A byte string holds one character per byte: what local storage can keep.
  function byteString(bytes) {
    const parts = [];
    for (let at = 0; at < bytes.length; at += 8192) parts.push(String.fromCharCode(...bytes.subarray(at, at + 8192)));
    return parts.join('');
  }

  function fromByteString(text) {
    return Uint8Array.from(text, (c) => c.charCodeAt(0));
  }

  return {
    decode, lineEnds, matchLineEnds, joinLines, endsString, fromEndsString, endName, encode, byteString, fromByteString,
  };
})();
