// The page: converts the MML text area, or an opened file, with the pass
// library compiled to WebAssembly, running in a worker (worker.js, started
// from the script text in mmlconv-worker.js), and shows the result with a
// mark on every stretch a rewrite wrote, the steps of the word at the caret
// and the lengths of its tracks.
//
// The input is bytes. Typed text reaches the passes as its UTF-8 bytes, the
// bytes the console program would read for it; an opened file reaches them
// as the file's own bytes, whatever its encoding, until the text is edited.
// A file that is not UTF-8 is shown as Windows-1252, where every byte is one
// character, and "Save result" writes the conversion of its own bytes.
'use strict';

(function () {
  // Short enough that the result seems to follow the typing; the worker takes
  // one conversion at a time and the page asks only for the latest text.
  const kDebounceMs = 60;
  // Marks beyond this many are not drawn: each is an element, and the page
  // must stay quick with a song of megabytes.
  const kMarkLimit = 20000;
  // Rows of the track table drawn for one word; the counts cover every track.
  const kShownTracks = 1000;
  // The longest stretch the page's thread spends building a result's
  // elements before it lets the browser draw and take input.
  const kSliceMs = 25;
  const kStorage = { text: 'mmlconv.text', file: 'mmlconv.file', bytes: 'mmlconv.bytes', limit: 'mmlconv.limit' };

  const $ = (id) => document.getElementById(id);
  const source = $('mml');
  const resultView = $('result');
  const convertButton = $('convert');
  const copyButton = $('copy');
  const saveButton = $('save');
  const clearButton = $('clear');
  const openInput = $('open');
  const limitInput = $('limit');
  const status = $('status');
  const fileNote = $('file-note');
  const countsLine = $('counts');
  const markNote = $('mark-note');
  const legend = $('legend');
  const stepsList = $('steps');
  const stepsWord = $('steps-word');
  const tracksBody = document.querySelector('#tracks tbody');
  const tracksNote = $('tracks-note');

  const encoder = new TextEncoder();

  let worker = null;
  let passes = [];
  let stopped = false;

  // The input: a file's own bytes while its text is unedited, else the text.
  const input = { bytes: null, shownText: '', encoding: 'utf-8', name: null };

  // Conversions: `wanted` counts changes of the input; the worker converts
  // one at a time, and a change made meanwhile is sent once it is done.
  let wanted = 0;
  let sent = 0;
  let busy = false;
  let shown = null; // {id, bytes, encoding, ...} of the result on screen
  let waiters = [];
  let pending = null;

  const statusParts = { conversion: 'Loading the converter…', tracks: '', storage: '' };
  function showStatus() {
    status.textContent = [statusParts.conversion, statusParts.tracks, statusParts.storage]
      .filter((part) => part).join(' ');
  }

  function fail(message) {
    stopped = true;
    statusParts.conversion = message;
    showStatus();
    status.classList.add('error');
    convertButton.disabled = copyButton.disabled = saveButton.disabled = true;
  }

  function plural(count, name) {
    // The passes' names are plurals ("dotted rests"); one of them drops the s.
    return count.toLocaleString('en') + ' ' + (count === 1 ? name.replace(/s$/, '') : name);
  }

  function inputBytes() {
    if (input.bytes && source.value !== input.shownText) dropFileBytes();
    return input.bytes ?? encoder.encode(source.value);
  }

  function dropFileBytes() {
    input.bytes = null;
    input.encoding = 'utf-8';
    input.shownText = '';
    fileNote.hidden = false;
    fileNote.textContent = 'Edited: the text is now converted as you see it (as UTF-8), no longer as the file\'s own bytes.';
  }

  // ---- conversion -------------------------------------------------------

  function sendConversion() {
    if (!worker || busy || sent === wanted || stopped) return;
    busy = true;
    sent = wanted;
    const started = performance.now();
    const bytes = inputBytes().slice();
    worker.postMessage({ type: 'convert', id: sent, bytes: bytes.buffer, encoding: input.encoding, markLimit: kMarkLimit },
      [bytes.buffer]);
    performance.measure('mmlconv: send text', { start: started });
  }

  function convertNow() {
    clearTimeout(pending);
    pending = null;
    if (stopped) return;
    ++wanted;
    resultView.setAttribute('aria-busy', 'true');
    sendConversion();
    scheduleSave();
  }

  function convertSoon() {
    resultView.setAttribute('aria-busy', 'true');
    clearTimeout(pending);
    pending = setTimeout(convertNow, kDebounceMs);
  }

  // Resolves once the result on screen is that of the input as it is now.
  function current() {
    if (pending !== null) convertNow();
    if (shown && shown.id === wanted) return Promise.resolve(shown);
    return new Promise((resolve) => waiters.push(resolve));
  }

  function blockElement(block) {
    const div = document.createElement('div');
    div.className = 'block';
    block.texts.forEach((text, n) => {
      const pass = block.passes[n];
      if (pass === 0) {
        div.append(text);
        return;
      }
      const mark = document.createElement('mark');
      mark.dataset.pass = passes[pass - 1].id;
      mark.title = passes[pass - 1].name;
      mark.textContent = text;
      div.append(mark);
    });
    return div;
  }

  // Builds the result's blocks a slice at a time, each slice a short task of
  // its own, so that a result of megabytes with thousands of marks never
  // holds up the page; the first slice replaces the old result, so a small
  // result appears at once and whole.
  let showing = 0;
  function showBlocks(blocks, done) {
    const token = ++showing;
    let next = 0;
    const slice = (first) => {
      if (token !== showing) return;
      const started = performance.now();
      const fragment = document.createDocumentFragment();
      do fragment.append(blockElement(blocks[next++]));
      while (next < blocks.length && performance.now() - started < kSliceMs);
      if (first) resultView.replaceChildren(fragment);
      else resultView.append(fragment);
      // For the browser tests and the browser's profiler: what showing a
      // result costs the page's thread.
      performance.measure('mmlconv: show result', { start: started });
      if (next < blocks.length) setTimeout(slice, 0, false);
      else done();
    };
    slice(true);
  }

  function showResult(message) {
    showBlocks(message.blocks, () => resultView.setAttribute('aria-busy', 'false'));
    const counts = message.passMarks.map((count, n) => (count ? plural(count, passes[n].name) : ''))
      .filter((part) => part);
    countsLine.textContent = counts.length ? 'Rewrites: ' + counts.join(', ') + '.' : 'Nothing was rewritten.';
    if (message.shownMarks < message.totalMarks) {
      markNote.hidden = false;
      markNote.textContent = `This result has ${message.totalMarks.toLocaleString('en')} rewrites, too many to mark: ` +
        `the first ${message.shownMarks.toLocaleString('en')} are marked (up to byte ` +
        `${message.markedBytes.toLocaleString('en')}), and the rest of the result is shown unmarked.`;
    } else {
      markNote.hidden = true;
      markNote.textContent = '';
    }
    const took = message.ms < 1 ? 'under 1 ms' : Math.round(message.ms) + ' ms';
    statusParts.conversion = `Converted ${plural(message.words, 'words')} in ${took}.`;
    showStatus();
  }

  function onConverted(message) {
    busy = false;
    const bytes = new Uint8Array(message.result);
    if (message.id === wanted) {
      shown = { ...message, bytes, encoding: input.encoding };
      showResult(message);
      copyButton.disabled = saveButton.disabled = false;
      const resolve = waiters;
      waiters = [];
      resolve.forEach((done) => done(shown));
      requestSteps(true);
    }
    sendConversion();
  }

  // ---- steps and tracks of the word at the caret -------------------------

  const stepsState = { busy: false, again: false, key: null, message: null };
  let stepsPending = null;

  function isWhitespaceCode(code) {
    return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  }

  // The word the caret is in or just after, as [start, end) in the text.
  function wordAtCaret() {
    const text = source.value;
    let at = source.selectionStart ?? 0;
    if ((at >= text.length || isWhitespaceCode(text.charCodeAt(at))) && at > 0 &&
        !isWhitespaceCode(text.charCodeAt(at - 1))) --at;
    if (at >= text.length || isWhitespaceCode(text.charCodeAt(at))) return null;
    let start = at;
    while (start > 0 && !isWhitespaceCode(text.charCodeAt(start - 1))) --start;
    let end = at + 1;
    while (end < text.length && !isWhitespaceCode(text.charCodeAt(end))) ++end;
    return { text, start, end };
  }

  // Windows-1252 shows every byte as a character of its own: this gives the
  // bytes back.
  let windows1252 = null;
  function encodeShown(text) {
    if (input.encoding === 'utf-8') return encoder.encode(text);
    if (!windows1252) {
      windows1252 = new Map();
      const all = new TextDecoder('windows-1252').decode(Uint8Array.from({ length: 256 }, (_, n) => n));
      for (let n = 0; n < 256; ++n) windows1252.set(all.charCodeAt(n), n);
    }
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = windows1252.get(text.charCodeAt(i)) ?? 0x3f;
    return bytes;
  }

  function requestSteps(force = false) {
    clearTimeout(stepsPending);
    stepsPending = null;
    if (!worker || stopped) return;
    if (stepsState.busy) {
      stepsState.again = true;
      return;
    }
    if (input.bytes && source.value !== input.shownText) dropFileBytes();
    const word = wordAtCaret();
    const key = word ? `${word.start}:${word.end}:${wanted}` : null;
    if (!force && key === stepsState.key) return;
    stepsState.key = key;
    if (!word) {
      showSteps(null);
      return;
    }
    const bytes = encodeShown(word.text.slice(word.start, word.end));
    stepsState.busy = true;
    worker.postMessage({ type: 'steps', id: key, bytes: bytes.buffer, encoding: input.encoding }, [bytes.buffer]);
  }

  function requestStepsSoon() {
    clearTimeout(stepsPending);
    stepsPending = setTimeout(requestSteps, 40);
  }

  function onSteps(message) {
    stepsState.busy = false;
    if (stepsState.again) {
      stepsState.again = false;
      requestSteps();
      if (stepsState.busy) return;
    }
    if (message.id === stepsState.key) showSteps(message);
  }

  function moreBytes(text, size) {
    const shownBytes = encodeShown(text).length;
    return shownBytes < size ? ` … (${(size - shownBytes).toLocaleString('en')} more bytes)` : '';
  }

  function showSteps(message) {
    stepsState.message = message;
    if (!message) {
      stepsWord.textContent = 'Put the caret in a word to see its road through the converter.';
      stepsList.replaceChildren();
      tracksBody.replaceChildren();
      tracksNote.textContent = 'Lengths are in bytes; tracks are the stretches between commas.';
      statusParts.tracks = '';
      showStatus();
      return;
    }
    stepsWord.replaceChildren('Word: ', Object.assign(document.createElement('code'),
      { textContent: message.word.text + moreBytes(message.word.text, message.word.size) }));
    stepsList.replaceChildren(...message.steps.map((step, n) => {
      const item = document.createElement('li');
      item.dataset.pass = passes[n].id;
      if (!step.changed) item.dataset.unchanged = '';
      const name = document.createElement('span');
      name.className = 'pass-name';
      name.textContent = passes[n].name;
      const text = document.createElement('code');
      text.textContent = step.text + moreBytes(step.text, step.size);
      const note = document.createElement('span');
      note.className = 'unchanged';
      note.textContent = step.changed ? '' : '(unchanged)';
      item.append(name, ' ', text, ' ', note);
      return item;
    }));
    showTracks();
  }

  function trackLimit() {
    const value = Number(limitInput.value);
    return limitInput.value !== '' && Number.isFinite(value) && value >= 0 ? value : null;
  }

  function showTracks() {
    const message = stepsState.message;
    if (!message) return;
    const limit = trackLimit();
    const { before, after } = message;
    let over = 0;
    const rows = [];
    for (let n = 0; n < after.length; ++n) {
      const isOver = limit !== null && after[n] > limit;
      if (isOver) ++over;
      if (n >= kShownTracks) continue;
      const row = document.createElement('tr');
      if (isOver) row.dataset.overLimit = '';
      for (const value of [n + 1, before[n], after[n]]) {
        const cell = document.createElement('td');
        cell.textContent = value.toLocaleString('en');
        row.append(cell);
      }
      rows.push(row);
    }
    tracksBody.replaceChildren(...rows);
    tracksNote.textContent = 'Lengths are in bytes; tracks are the stretches between commas.' +
      (after.length > kShownTracks ? ` The first ${kShownTracks.toLocaleString('en')} of ` +
        `${after.length.toLocaleString('en')} tracks are shown.` : '');
    statusParts.tracks = `Word at the caret: ${plural(after.length, 'tracks')}` +
      (limit === null ? '.' : `, ${over.toLocaleString('en')} over the limit of ${limit.toLocaleString('en')}.`);
    showStatus();
  }

  // ---- storage ----------------------------------------------------------

  let savePending = null;
  function scheduleSave() {
    clearTimeout(savePending);
    savePending = setTimeout(saveInput, 300);
  }

  // A byte string holds one character per byte: what local storage can keep.
  function byteString(bytes) {
    const parts = [];
    for (let at = 0; at < bytes.length; at += 8192) parts.push(String.fromCharCode(...bytes.subarray(at, at + 8192)));
    return parts.join('');
  }

  function saveInput() {
    savePending = null;
    const started = performance.now();
    try {
      if (input.bytes && source.value !== input.shownText) dropFileBytes();
      localStorage.removeItem(kStorage.bytes);
      localStorage.removeItem(kStorage.text);
      localStorage.setItem(kStorage.file, JSON.stringify({ name: input.name, encoding: input.encoding, bytes: !!input.bytes }));
      if (input.bytes) localStorage.setItem(kStorage.bytes, byteString(input.bytes));
      else localStorage.setItem(kStorage.text, source.value);
      statusParts.storage = '';
    } catch {
      localStorage.removeItem(kStorage.bytes);
      localStorage.removeItem(kStorage.text);
      localStorage.removeItem(kStorage.file);
      statusParts.storage = 'This input is too large for the browser\'s storage: it will not be here after a reload.';
    }
    performance.measure('mmlconv: store input', { start: started });
    showStatus();
  }

  function restoreInput() {
    try {
      const file = JSON.parse(localStorage.getItem(kStorage.file) ?? 'null');
      const text = localStorage.getItem(kStorage.text);
      const bytes = localStorage.getItem(kStorage.bytes);
      limitInput.value = localStorage.getItem(kStorage.limit) ?? '';
      if (file?.bytes && bytes !== null) {
        takeFile(file.name, Uint8Array.from(bytes, (c) => c.charCodeAt(0)));
      } else if (text !== null) {
        source.value = text;
        input.name = file?.name ?? null;
      }
    } catch {
      // Storage refused (a browser setting) or damaged: start from the sample.
    }
  }

  // ---- files ------------------------------------------------------------

  function takeFile(name, bytes) {
    let text;
    try {
      text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
      input.encoding = 'utf-8';
    } catch {
      text = new TextDecoder('windows-1252').decode(bytes);
      input.encoding = 'windows-1252';
    }
    input.bytes = bytes;
    input.name = name;
    source.value = text;
    input.shownText = source.value;
    fileNote.hidden = false;
    fileNote.textContent = input.encoding === 'utf-8'
      ? `Opened ${name} (${bytes.length.toLocaleString('en')} bytes): its own bytes are converted and saved.`
      : `${name} is not UTF-8 text: it is shown here as Windows-1252, and its bytes are kept as they are: ` +
        'the file\'s own bytes are converted and saved.';
  }

  async function openFile(file) {
    if (!file) return;
    try {
      takeFile(file.name, new Uint8Array(await file.arrayBuffer()));
    } catch (error) {
      fileNote.hidden = false;
      fileNote.textContent = `Could not read ${file.name}: ${error?.message ?? error}.`;
      return;
    }
    source.setSelectionRange(0, 0);
    convertNow();
  }

  function savedName() {
    if (!input.name) return 'converted.mml';
    const dot = input.name.lastIndexOf('.');
    return dot > 0 ? input.name.slice(0, dot) + '.converted' + input.name.slice(dot) : input.name + '.converted.mml';
  }

  async function saveResult() {
    const result = await current();
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([result.bytes], { type: 'application/octet-stream' }));
    link.download = savedName();
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    statusParts.conversion = `Saved the result as ${link.download} (${result.bytes.length.toLocaleString('en')} bytes).`;
    showStatus();
  }

  async function copyResult() {
    const result = await current();
    const text = new TextDecoder(result.encoding).decode(result.bytes);
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      statusParts.conversion = 'Could not reach the clipboard: select the result and copy it from there.';
      showStatus();
      return;
    }
    statusParts.conversion = 'Copied the result to the clipboard.';
    showStatus();
  }

  function clearInput() {
    source.value = '';
    input.bytes = null;
    input.name = null;
    input.encoding = 'utf-8';
    input.shownText = '';
    fileNote.hidden = true;
    fileNote.textContent = '';
    for (const key of [kStorage.text, kStorage.file, kStorage.bytes]) localStorage.removeItem(key);
    convertNow();
    source.focus();
  }

  // ---- wiring -----------------------------------------------------------

  source.addEventListener('input', () => {
    convertSoon();
    requestStepsSoon();
  });
  source.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      convertNow();
    }
  });
  for (const type of ['keyup', 'click', 'select', 'focus']) source.addEventListener(type, requestStepsSoon);
  document.addEventListener('selectionchange', () => {
    if (document.activeElement === source) requestStepsSoon();
  });
  source.addEventListener('dragover', (event) => {
    if (!event.dataTransfer?.types.includes('Files')) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    source.classList.add('dropping');
  });
  source.addEventListener('dragleave', () => source.classList.remove('dropping'));
  source.addEventListener('drop', (event) => {
    source.classList.remove('dropping');
    const file = event.dataTransfer?.files[0];
    if (!file) return;
    event.preventDefault();
    openFile(file);
  });
  openInput.addEventListener('change', () => {
    openFile(openInput.files[0]);
    openInput.value = '';
  });
  limitInput.addEventListener('input', () => {
    showTracks();
    try {
      localStorage.setItem(kStorage.limit, limitInput.value);
    } catch {
      // The limit is a convenience; without storage it lasts until a reload.
    }
  });
  convertButton.addEventListener('click', convertNow);
  copyButton.addEventListener('click', copyResult);
  saveButton.addEventListener('click', saveResult);
  clearButton.addEventListener('click', clearInput);
  window.addEventListener('pagehide', () => {
    if (savePending !== null) saveInput();
  });

  restoreInput();

  if (typeof mmlconvWorkerSource !== 'string' || typeof mmlconvWasm !== 'string') {
    fail('The converter is missing: mmlconv-worker.js or mmlconv-wasm.js did not load.');
    return;
  }
  try {
    worker = new Worker(URL.createObjectURL(new Blob([mmlconvWorkerSource], { type: 'text/javascript' })));
  } catch (error) {
    fail('The converter could not start in this browser: ' + (error?.message ?? error) + '.');
    return;
  }
  worker.onerror = (event) => fail('The converter stopped: ' + (event.message || 'an error in its thread') +
    '. Reload the page to start again.');
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'ready') {
      passes = message.passes;
      legend.replaceChildren(...passes.map(({ id, name }) => {
        const item = document.createElement('li');
        const swatch = document.createElement('mark');
        swatch.dataset.pass = id;
        swatch.textContent = 'abc';
        swatch.setAttribute('aria-hidden', 'true');
        item.append(swatch, ' ', name);
        return item;
      }));
      convertButton.disabled = false;
      convertNow();
    } else if (message.type === 'converted') {
      onConverted(message);
    } else if (message.type === 'steps') {
      onSteps(message);
    } else if (message.type === 'failed') {
      fail('The converter stopped (' + message.message + '). Reload the page to start again.');
    }
  };
  // Handing the worker the compiled passes' bytes keeps it from fetching them.
  const wasm = Uint8Array.from(atob(mmlconvWasm), (c) => c.charCodeAt(0));
  worker.postMessage({ type: 'init', wasm: wasm.buffer }, [wasm.buffer]);
})();
