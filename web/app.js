// The page: converts the MML text area into the result area with the pass
// library compiled to WebAssembly (mmlconv.js, built from web/binding.cpp).
//
// Text crosses into the module as UTF-8 bytes and comes back the same way, so
// every character the user types reaches the passes as the bytes the console
// program would read for it. The module splits the text into words and keeps
// the whitespace between them.
'use strict';

(function () {
  // Long enough that typing does not convert on every key, short enough that
  // the result seems to follow the typing. A text that takes long to convert
  // waits longer, so that typing into a large song stays smooth.
  const kDebounceMs = 80;

  const source = document.getElementById('mml');
  const result = document.getElementById('result');
  const convertButton = document.getElementById('convert');
  const copyButton = document.getElementById('copy');
  const status = document.getElementById('status');

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  let mmlconv = null;
  let pending = null;
  let lastConversionMs = 0;

  function convertText(text) {
    const bytes = encoder.encode(text);
    const at = mmlconv._mmlconv_input(bytes.length);
    // Read HEAPU8 after every call: the module's memory may have grown and
    // replaced the buffer behind it.
    mmlconv.HEAPU8.set(bytes, at);
    const size = mmlconv._mmlconv_convert();
    const from = mmlconv._mmlconv_result();
    return decoder.decode(mmlconv.HEAPU8.subarray(from, from + size));
  }

  function countWords(text) {
    const words = text.match(/[^ \t\n\r\v\f]+/g);
    return words ? words.length : 0;
  }

  function convertNow() {
    clearTimeout(pending);
    pending = null;
    if (!mmlconv) return;
    const started = performance.now();
    try {
      result.value = convertText(source.value);
    } catch (error) {
      // The module stops only when it runs out of memory (or on a bug); its
      // state is unknown after that, so it is not called again.
      mmlconv = null;
      result.value = '';
      convertButton.disabled = copyButton.disabled = true;
      status.textContent = 'The converter stopped (' + (error?.message ?? error) +
        '). Reload the page to start again.';
      status.classList.add('error');
      return;
    } finally {
      result.setAttribute('aria-busy', 'false');
    }
    const words = countWords(source.value);
    lastConversionMs = performance.now() - started;
    const took = lastConversionMs < 1 ? 'under 1 ms' : Math.round(lastConversionMs) + ' ms';
    status.textContent = 'Converted ' + words + (words === 1 ? ' word' : ' words') + ' in ' + took + '.';
  }

  function convertSoon() {
    result.setAttribute('aria-busy', 'true');
    clearTimeout(pending);
    pending = setTimeout(convertNow, Math.max(kDebounceMs, 2 * lastConversionMs));
  }

  async function copyResult() {
    // A conversion still waiting for the debounce would leave an old result.
    if (pending !== null) convertNow();
    try {
      await navigator.clipboard.writeText(result.value);
    } catch {
      // Without the clipboard API (or its permission), copy the selection the old way.
      result.focus();
      result.select();
      if (!document.execCommand('copy')) {
        status.textContent = 'Could not reach the clipboard: the result is selected, copy it from there.';
        return;
      }
    }
    status.textContent = 'Copied the result to the clipboard.';
  }

  source.addEventListener('input', convertSoon);
  source.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      convertNow();
    }
  });
  convertButton.addEventListener('click', convertNow);
  copyButton.addEventListener('click', copyResult);

  if (typeof createMmlconv !== 'function' || typeof mmlconvWasm !== 'string') {
    status.textContent = 'The converter is missing: mmlconv.js or mmlconv-wasm.js did not load.';
    status.classList.add('error');
    return;
  }
  // Handing the module its bytes keeps it from fetching them.
  const wasmBinary = Uint8Array.from(atob(mmlconvWasm), (c) => c.charCodeAt(0));
  createMmlconv({ wasmBinary }).then(
    (module) => {
      mmlconv = module;
      convertButton.disabled = copyButton.disabled = false;
      convertNow();
    },
    (error) => {
      status.textContent = 'The converter could not start in this browser: ' + error + '.';
      status.classList.add('error');
    });
})();
