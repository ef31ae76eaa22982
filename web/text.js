// The song's text and its bytes, for the page: how a file's bytes are shown
// in the text area, and how the text, once edited, becomes bytes again
// (mmlconvText).
//
// A file is shown as UTF-8 where its bytes are UTF-8, else as Windows-1252,
// where each of the 256 byte values is one character and back again (0x80 is
// the euro sign, 0x81 the control character U+0081). A text area turns every
// CR LF into a line feed, so the edited text of a file whose line ends were
// CR LF is written with CR LF again; and the edited text of a Windows-1252
// file is written in Windows-1252 where every character has a byte there,
// else in UTF-8 (a typed ♪ has none):
//
//   file "c,d\r\ne" (CR LF), edited to "c,d\nef"  ->  bytes "c,d\r\nef"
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

  // Whether most of the line ends of `bytes` are CR LF.
  function usesCrLf(bytes) {
    let lineFeeds = 0;
    let crLfs = 0;
    for (let at = bytes.indexOf(0x0a); at >= 0; at = bytes.indexOf(0x0a, at + 1)) {
      ++lineFeeds;
      if (at > 0 && bytes[at - 1] === 0x0d) ++crLfs;
    }
    return crLfs > 0 && crLfs * 2 >= lineFeeds;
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
  // one asked for, or UTF-8 where Windows-1252 cannot hold the text.
  function encode(text, { encoding = 'utf-8', crLf = false } = {}) {
    const written = crLf ? text.replace(/\n/g, '\r\n') : text;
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

  return { decode, usesCrLf, encode, byteString, fromByteString };
})();
