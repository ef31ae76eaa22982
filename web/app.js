// The page: converts the song in the text area, or an opened file, as one
// song with the library compiled to WebAssembly, running in a worker
// (worker.js, started from the script text in mmlconv-worker.js), and shows
// the result with a mark on every stretch a rewrite wrote, every track
// against its limit, the findings, the steps of the line at the cursor, and
// plays either side (player.js).
//
// The song is bytes. Typed text reaches the library as its UTF-8 bytes, the
// bytes mmlconv-file would read for it; an opened file as the file's own
// bytes, whatever its encoding, until its text is edited, and then as the
// edited text written with the file's line ends and, where it can, in its
// encoding (text.js). A file that is not UTF-8 is shown as Windows-1252,
// where every byte is one character, and "Save result" writes the
// conversion of its own bytes. A large file is converted from its bytes
// without being put whole into the text area.
'use strict';

(function () {
  // Marks beyond this many are not drawn: each is an element, and the page
  // must stay quick with a song of megabytes.
  const kMarkLimit = 20000;
  // The longest stretch the page's thread spends building a result's
  // elements before it lets the browser draw and take input.
  const kSliceMs = 25;
  // A text this long waits a moment for more typing before it is converted.
  const kLongText = 1 << 20;
  const kLongTextDelayMs = 80;
  // A file larger than this is converted and saved from its bytes; the text
  // area shows its start.
  const kLargeFile = 512 * 1024;
  const kLargeFileShown = 100000;
  // Local storage keeps about five million characters a page.
  const kStorableChars = 5000000;
  const kStoreDelayMs = 500;
  const kNoteLimit = 1000000;
  const kStorage = {
    text: 'mmlconv.text', file: 'mmlconv.file', bytes: 'mmlconv.bytes', limits: 'mmlconv.limits',
    timbres: 'mmlconv.timbres', shorten: 'mmlconv.shorten',
  };
  const kHighlight = 'mmlconv-playing';

  const $ = (id) => document.getElementById(id);
  const source = $('mml');
  const resultView = $('result');
  const buttons = {
    convert: $('convert'), copy: $('copy'), save: $('save'), saveMidi: $('save-midi'), clear: $('clear'),
    editWhole: $('edit-whole'), play: $('play'), stop: $('stop'), playOriginal: $('play-original'), saveWav: $('save-wav'),
    split: $('split'), saveParts: $('save-parts'),
  };
  const loopInput = $('loop');
  const tempoInput = $('tempo');
  const openInput = $('open');
  const limitsInput = $('limits');
  // With Shorten on, the result (shown, saved, copied and played) is the
  // shortest text that plays the same notes.
  const shortenInput = $('shorten');
  const { number, trackName } = mmlconvViews;
  // "track 3" as the start of a sentence: "Track 3".
  const capitalized = (text) => text[0].toUpperCase() + text.slice(1);

  let worker = null;
  let passes = [];
  let stopped = false;

  // The song: a file's own bytes while its text is not edited (`fileBytes`),
  // else the text area's text. `encoding` and `lineEnds` (each line's own end,
  // text.js) are how a file was written, and how its edited text is written
  // again. `reading` is the file being read, while it is: Save and Copy wait
  // for its result.
  const input = {
    name: null, fromFile: false, fileBytes: null, encoding: 'utf-8', lineEnds: null, large: false, shownText: '',
    reading: null,
  };

  // Conversions: `wanted` counts changes of the song; the worker converts
  // one at a time, and a change made meanwhile is sent once it is done.
  let wanted = 0;
  let sent = 0;
  let busy = false;
  let sending = null; // {id, encoding, name} of the conversion the worker is on
  let shown = null; // the result on screen: {id, bytes, encoding, name, blocks, tracks, findings}
  let waiters = [];
  let pending = null;
  // When each change waiting for its result was made, for the measure of
  // how long a change takes to show.
  let changedAt = null;
  const changeTimes = new Map();

  const statusParts = { conversion: 'Loading the converter…', storage: '' };
  function showStatus() {
    const status = $('status');
    status.textContent = [statusParts.conversion, statusParts.storage].filter((part) => part).join(' ');
  }

  function fail(message) {
    stopped = true;
    statusParts.conversion = message;
    showStatus();
    $('status').classList.add('error');
    for (const name of ['convert', 'copy', 'save', 'saveMidi', 'play', 'playOriginal', 'saveWav', 'split']) {
      buttons[name].disabled = true;
    }
  }

  function plural(count, name) {
    // The passes' names are plurals ("dotted rests"); one of them drops the s.
    return number(count) + ' ' + (count === 1 ? name.replace(/s$/, '') : name);
  }

  // ---- the song's bytes ---------------------------------------------------

  // The bytes to convert and how they are shown.
  function currentBytes() {
    if (input.fileBytes && !input.large && source.value !== input.shownText) startEditing();
    if (input.fileBytes) return { bytes: input.fileBytes.slice(), encoding: input.encoding };
    if (input.lineEnds) input.lineEnds = mmlconvText.matchLineEnds(input.lineEnds, source.value);
    const text = input.lineEnds ? mmlconvText.joinLines(input.lineEnds) : source.value;
    const written = mmlconvText.encode(text, { encoding: input.encoding });
    const changed = input.fromFile && written.encoding !== input.encoding;
    $('encoding-note').hidden = !changed;
    $('encoding-note').textContent = changed
      ? 'Your edits hold characters that Windows-1252 cannot write: the song is now converted and saved as UTF-8.' : '';
    return written;
  }

  function startEditing() {
    input.lineEnds = mmlconvText.lineEnds(mmlconvText.decode(input.fileBytes).text);
    input.fileBytes = null;
    input.shownText = '';
    showFileNote();
  }

  function showFileNote() {
    const note = $('file-note');
    note.hidden = !input.fromFile;
    $('large-note').hidden = !input.large;
    if (!input.fromFile) return;
    const name = input.name;
    if (!input.fileBytes) {
      note.textContent = `Edited: ${name} is now converted as you see it` +
        (input.encoding === 'windows-1252' ? ', in Windows-1252 like the file where it can be' : '') +
        (input.lineEnds ? '; each line keeps its own line end, and a line you add ends with ' +
          `${mmlconvText.endName(input.lineEnds.typed)}, as most of the file's lines do` : '') + '.';
    } else if (input.encoding === 'utf-8') {
      note.textContent = `Opened ${name}: it is converted and saved exactly as the file holds it, line ends included.`;
    } else {
      note.textContent = `${name} is not UTF-8 text: it is shown here as Windows-1252, and its characters are kept as ` +
        'they are: the file\'s own text is converted and saved.';
    }
    $('large-text').textContent = `This file is large: its first ${number(source.value.length)} characters are shown; ` +
      'the whole file is converted and saved.';
  }

  // ---- conversion -------------------------------------------------------

  function sendConversion() {
    if (!worker || busy || sent === wanted || stopped) return;
    busy = true;
    sent = wanted;
    const started = performance.now();
    const { bytes, encoding } = currentBytes();
    sending = { id: sent, encoding, name: input.name };
    worker.postMessage({ type: 'convert', id: sent, bytes: bytes.buffer, encoding, limits: limitsInput.value,
      shorten: shortenInput.checked, markLimit: kMarkLimit }, [bytes.buffer]);
    performance.measure('mmlconv: send text', { start: started });
  }

  function convertNow() {
    clearTimeout(pending);
    pending = null;
    if (stopped) return;
    ++wanted;
    changeTimes.set(wanted, changedAt ?? performance.now());
    changedAt = null;
    resultView.setAttribute('aria-busy', 'true');
    sendConversion();
  }

  // The song changed at `at` (a time on the page's clock).
  function songChanged(at = performance.now()) {
    changedAt ??= at;
    hideParts();
    stopPlaying('Stopped: the song was edited.');
    scheduleStore();
    resultView.setAttribute('aria-busy', 'true');
    clearTimeout(pending);
    if (source.value.length > kLongText) pending = setTimeout(convertNow, kLongTextDelayMs);
    else convertNow();
  }

  // Resolves once the result on screen is that of the song as it is now.
  function current() {
    if (pending !== null) convertNow();
    if (shown && shown.id === wanted) return Promise.resolve(shown);
    return new Promise((resolve) => waiters.push(resolve));
  }

  // Builds the result's blocks a slice at a time, each slice a short task of
  // its own, so that a result of megabytes with thousands of marks never
  // holds up the page; a block the same as the one shown in its place is
  // kept as it is, so that an edit builds again only the blocks it changed.
  let showing = 0;
  let blocksShown = [];
  function showBlocks(blocks, done) {
    const token = ++showing;
    let next = 0;
    const slice = () => {
      if (token !== showing) return;
      const started = performance.now();
      do {
        const old = resultView.children[next];
        const seen = old && blocksShown[next] ? mmlconvViews.compareBlocks(blocksShown[next], blocks[next]) : 'different';
        if (seen === 'titles') mmlconvViews.retitle(old, blocks[next]);
        if (seen === 'different') {
          const made = mmlconvViews.blockElement(blocks[next], passes);
          if (old) old.replaceWith(made);
          else resultView.append(made);
        }
        blocksShown[next] = blocks[next];
        ++next;
      } while (next < blocks.length && performance.now() - started < kSliceMs);
      if (next === blocks.length) {
        while (resultView.children.length > blocks.length) resultView.lastElementChild.remove();
        blocksShown.length = blocks.length;
      }
      // For the browser tests and the browser's profiler: what showing a
      // result costs the page's thread.
      performance.measure('mmlconv: show result', { start: started });
      if (next < blocks.length) setTimeout(slice, 0);
      else done();
    };
    slice();
  }

  function showCounts(message) {
    const counts = message.passMarks.map((count, n) => (count ? plural(count, passes[n].name) : ''))
      .filter((part) => part);
    $('counts').textContent = counts.length ? 'Rewrites: ' + counts.join(', ') + '.' : 'Nothing was rewritten.';
    const markNote = $('mark-note');
    markNote.hidden = message.shownMarks >= message.totalMarks;
    markNote.textContent = markNote.hidden ? '' : `This result has ${number(message.totalMarks)} rewrites, too many to ` +
      `mark: the first ${number(message.shownMarks)} are marked (up to line ${number(message.markedLine)}), and the ` +
      'rest of the result is shown unmarked.';
  }

  function limitsSet() {
    return shown?.limitsSet;
  }

  function showTracks({ rows, count, overLimit }) {
    const started = performance.now();
    const items = rows.map((row) => ({ ...row, sound: soundOf(row.number) }));
    mmlconvViews.update($('tracks').querySelector('tbody'), items,
      (item, index) => mmlconvViews.trackRow(item, index, mmlconvPlayer.timbres));
    performance.measure('mmlconv: show tracks', { start: started });
    showScrollHint();
    $('tracks-more').textContent = rows.length < count
      ? `The first ${number(rows.length)} of ${number(count)} tracks are shown.` : '';
    return plural(count, 'tracks') +
      (limitsSet() ? `, ${number(overLimit)} over ${overLimit === 1 ? 'its limit' : 'their limits'}` : '');
  }

  // Where the track table is wider than its frame (on a phone), a line
  // under it says that it scrolls sideways.
  // It is measured a moment later, once the page has laid out the table
  // anyway: measuring at once would lay out the page twice.
  let scrollHintPending = false;
  function showScrollHint() {
    if (scrollHintPending) return;
    scrollHintPending = true;
    setTimeout(() => {
      scrollHintPending = false;
      const frame = $('tracks').parentElement;
      $('tracks-scroll').hidden = frame.scrollWidth <= frame.clientWidth;
    }, 100);
  }
  window.addEventListener('resize', showScrollHint);

  function showFindings({ list, count }) {
    const started = performance.now();
    mmlconvViews.update($('findings'), list, mmlconvViews.findingItem);
    performance.measure('mmlconv: show findings', { start: started });
    $('findings-count').textContent = count === 0 ? 'No findings.'
      : list.length < count ? `The first ${number(list.length)} of ${number(count)} findings are listed.` : '';
    return count === 0 ? 'no findings' : plural(count, 'findings');
  }

  function showLimits(valid) {
    const error = $('limits-error');
    error.textContent = valid ? '' : 'Not a list of limits, so no limits are set: write a number, or numbers ' +
      'separated by commas.';
    limitsInput.setAttribute('aria-invalid', String(!valid));
  }

  // The tracks, the findings and the counts first, then the result, which
  // may take several slices: once it is all shown, so is everything else.
  function showResult(message) {
    const id = message.id;
    showCounts(message);
    showLimits(message.limitsValid);
    const tracks = showTracks(message.tracks);
    const findings = showFindings(message.findings);
    const took = message.ms < 1 ? 'under 1 ms' : Math.round(message.ms) + ' ms';
    statusParts.conversion = `Converted in ${took}: ${tracks}; ${findings}.`;
    showStatus();
    const empty = message.result.byteLength === 0;
    buttons.copy.disabled = buttons.save.disabled = buttons.saveMidi.disabled = empty || input.reading !== null;
    buttons.play.disabled = buttons.playOriginal.disabled = buttons.saveWav.disabled = empty;
    buttons.split.disabled = empty || !message.limitsValid || limitsInput.value.trim() === '';
    showBlocks(message.blocks, () => {
      resultView.setAttribute('aria-busy', String(shown.id !== wanted));
      let since = Infinity;
      for (const [change, at] of changeTimes) {
        if (change > id) continue;
        since = Math.min(since, at);
        changeTimes.delete(change);
      }
      // For the browser tests: how long a change took to show its result,
      // tracks and findings.
      if (since !== Infinity) performance.measure('mmlconv: change to result', { start: since });
    });
  }

  // The blocks of the last result the worker sent, whether shown or not:
  // it sends a block that is the same as the one before it in its place as
  // null.
  let blocksReceived = [];
  function onConverted(message) {
    message.blocks = message.blocks.map((block, n) => block ?? blocksReceived[n]);
    blocksReceived = message.blocks;
    busy = false;
    if (message.id === wanted) {
      shown = { id: message.id, bytes: new Uint8Array(message.result), encoding: sending.encoding, name: sending.name,
        blocks: message.blocks,
        tracks: message.tracks.rows, trackTable: message.tracks, findings: message.findings.list,
        limitsValid: message.limitsValid, limitsSet: message.limitsSet };
      showResult(message);
      const resolve = waiters;
      waiters = [];
      resolve.forEach((done) => done(shown));
      requestSteps(true);
    }
    sendConversion();
  }

  // ---- the line at the cursor -------------------------------------------

  const stepsState = { busy: false, again: false, key: null, pending: null };

  function requestSteps(force = false) {
    clearTimeout(stepsState.pending);
    stepsState.pending = null;
    if (!worker || stopped || !shown || shown.id !== wanted) return;
    if (stepsState.busy) {
      stepsState.again = true;
      return;
    }
    const at = source.selectionStart ?? 0;
    const key = `${shown.id}:${at}`;
    if (!force && key === stepsState.key) return;
    stepsState.key = key;
    stepsState.busy = true;
    worker.postMessage({ type: 'steps', id: shown.id, at });
  }

  function requestStepsSoon() {
    clearTimeout(stepsState.pending);
    stepsState.pending = setTimeout(requestSteps, 40);
  }

  function onSteps(message) {
    stepsState.busy = false;
    if (stepsState.again) {
      stepsState.again = false;
      requestSteps();
    }
    if (message.stale || message.id !== shown?.id) return;
    $('steps-line').replaceChildren(...mmlconvViews.stepsSource(message));
    $('steps').replaceChildren(...message.steps.map((step, n) => mmlconvViews.stepItem(step, passes[n])));
  }

  // ---- finding places in the song ---------------------------------------

  // Selects characters `from` to `to` of the text area and scrolls them into
  // view; a place past the start of a large file shown says so.
  function selectInSong(from, to, what) {
    const shownLength = source.value.length;
    if (from > shownLength) {
      statusParts.conversion = `${what} is past the start of the file shown here.`;
      showStatus();
      return;
    }
    // Browsers scroll a text area to its cursor when it gains the focus: the
    // cursor is put at the start, the focus taken again, and then the whole
    // stretch selected, so that a long track shows from its start.
    source.focus();
    source.setSelectionRange(from, from);
    source.blur();
    source.focus();
    source.setSelectionRange(from, Math.min(to, shownLength));
  }

  $('tracks').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-row], button[data-mute], button[data-solo], button[data-timbre]');
    if (!button || !shown) return;
    if (button.dataset.timbre !== undefined) {
      // The list in the button's place, open where the browser can open it.
      const choice = mmlconvViews.timbreChoice(button, mmlconvPlayer.timbres);
      button.replaceWith(choice);
      choice.focus();
      try {
        choice.showPicker?.();
      } catch {
        // Opened by a click of its own where the browser will not open it.
      }
      // Left without a choice, the row is made again with its button.
      // (A moment later: the blur may come as a choice makes the row again.)
      choice.addEventListener('blur', () => setTimeout(() => {
        if (!choice.isConnected) return;
        choice.closest('tr').dataset.key = '';
        soundsChanged();
      }), { once: true });
      return;
    }
    const index = Number(button.dataset.row ?? button.dataset.mute ?? button.dataset.solo);
    const row = shown.tracks[index];
    if (button.dataset.row !== undefined) {
      selectInSong(row.from, row.to, capitalized(trackName(row)));
      return;
    }
    const set = button.dataset.mute !== undefined ? sounds.muted : sounds.soloed;
    if (set.has(row.number)) set.delete(row.number);
    else set.add(row.number);
    soundsChanged();
  });

  $('tracks').addEventListener('change', (event) => {
    const choice = event.target.closest('select[data-timbre]');
    if (!choice || !shown) return;
    const row = shown.tracks[Number(choice.dataset.timbre)];
    sounds.timbres[row.number] = choice.value;
    try {
      localStorage.setItem(kStorage.timbres, JSON.stringify(sounds.timbres));
    } catch {
      // The sounds are a convenience; without storage they last until a reload.
    }
    soundsChanged();
  });

  $('findings').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-finding]');
    if (!button || !shown) return;
    const finding = shown.findings[Number(button.dataset.finding)];
    // A track over its limit is the whole track, as its row selects it.
    const track = finding.kind === 'track-over-limit'
      ? shown.tracks.find((row) => row.from <= finding.at && finding.at < row.to) : null;
    if (track) {
      selectInSong(track.from, track.to, capitalized(trackName(track)));
      return;
    }
    const size = (source.value.codePointAt(finding.at) ?? 0) > 0xffff ? 2 : 1;
    selectInSong(finding.at, finding.at + size, 'This finding');
  });

  // ---- the player -------------------------------------------------------

  // Each track's sound, by its number: muted, soloed (where any track is
  // soloed, only the soloed ones are heard) and its timbre. They stay as
  // the song is edited; the timbres are kept across a reload too.
  const sounds = { muted: new Set(), soloed: new Set(), timbres: {} };
  const timbreIds = new Set(mmlconvPlayer.timbres.map(({ id }) => id));

  function soundOf(track) {
    const timbre = sounds.timbres[track];
    return {
      muted: sounds.muted.has(track), soloed: sounds.soloed.has(track),
      timbre: timbreIds.has(timbre) ? timbre : mmlconvPlayer.timbres[0].id,
    };
  }

  function audible(track) {
    return sounds.soloed.size ? sounds.soloed.has(track) : !sounds.muted.has(track);
  }

  const timbreOf = (track) => soundOf(track).timbre;

  function soundsChanged() {
    if (shown) showTracks(shown.trackTable);
    player.heard();
  }

  const notesAsked = new Map();
  let noteRequests = 0;
  let playToken = 0;
  let playing = null; // {spans, sounding} of the song that plays

  // `at` and `to`: the characters of the text area whose times are asked
  // for (see worker.js).
  function askNotes(id, side, at, to) {
    return new Promise((resolve) => {
      notesAsked.set(++noteRequests, resolve);
      worker.postMessage({ type: 'notes', id, side, limit: kNoteLimit, request: noteRequests, at, to });
    });
  }

  function playerSays(text) {
    $('player-status').textContent = text;
  }

  // The notes of the song as it is now: asked for at once where its result
  // is on screen, so that the converter thread reads them while the page
  // gets the sound ready.
  function notesOf(side, at = 0, to = 0) {
    const ask = (result) => askNotes(result.id, side, at, to)
      .then((notes) => (notes.stale ? current().then(ask) : notes));
    return shown && shown.id === wanted && pending === null ? ask(shown) : current().then(ask);
  }

  // Whether a press of Play is waiting for its notes.
  let starting = false;

  // Plays one side (0 the conversion, 1 the song as written) from the note
  // at the cursor, or at the start of the selection; with Loop, the
  // selection (or, with none, the whole song) again and again. A press
  // while a song plays stops it.
  async function play(side) {
    if (player.playing || starting) {
      stopPlaying('Stopped.');
      return;
    }
    const token = ++playToken;
    const selected = source.selectionEnd > source.selectionStart;
    const asked = notesOf(side, source.selectionStart ?? 0, source.selectionEnd ?? 0);
    try {
      player.prepare();
    } catch (error) {
      playerSays(`This browser cannot play sound: ${error?.message ?? error}.`);
      return;
    }
    starting = true;
    buttons.stop.disabled = false;
    let notes;
    try {
      notes = await asked;
    } finally {
      if (token === playToken) starting = false;
    }
    if (token !== playToken) return;
    const what = side === 0 ? 'the converted song' : 'the original';
    if (notes.count === 0) {
      buttons.stop.disabled = true;
      playerSays(`${what[0].toUpperCase()}${what.slice(1)} plays no notes.`);
      return;
    }
    const loop = loopInput.checked;
    const to = loop && selected ? notes.until : null;
    const loopFrom = selected ? notes.from : 0;
    playing = { notes, spans: notes.spans, sounding: '', followed: 0, what, to, loop, loopFrom };
    startPlayer(notes.from);
    let end = 0;
    for (let row = 0; row < notes.count * notes.width; row += notes.width) {
      end = Math.max(end, notes.rows[row + 1] + notes.rows[row + 2]);
    }
    const from = notes.from > 0 ? ` from ${notes.from.toFixed(1)} s` : '';
    const song = notes.songs > 1 ? `, song ${number(notes.song)} of ${number(notes.songs)},` : '';
    playerSays(`Playing ${what}${song}${from}: ${plural(notes.count, 'notes')}, ${end.toFixed(1)} seconds.` +
      (loop ? (to !== null ? ' Looping the selection.' : ' Looping.') : '') +
      (rate() !== 1 ? ` At ${tempoInput.value}% of its tempo.` : '') +
      (notes.total > notes.count
        ? ` This song has ${number(notes.total)} notes: the first ${number(notes.count)} are played.` : ''));
  }

  const rate = () => Number(tempoInput.value) / 100;

  // Starts what `playing` holds from song time `from`, at the tempo set.
  function startPlayer(from) {
    const { notes, to, loop, loopFrom } = playing;
    const keep = playing;
    player.play(notes, { from, to, loop, loopFrom, rate: rate(), audible, timbreOf });
    // Starting stops what played before, which forgets it.
    playing = keep;
    buttons.stop.disabled = false;
  }

  function stopPlaying(why) {
    ++playToken;
    starting = false;
    if (player.playing) {
      player.stop();
      if (why) playerSays(why);
    } else {
      buttons.stop.disabled = true;
    }
  }

  function showTempo() {
    $('tempo-shown').textContent = `${tempoInput.value}%`;
  }

  // A new tempo while a song plays goes on from where it has got to.
  function tempoChanged() {
    showTempo();
    if (!player.playing || !playing) return;
    startPlayer(player.position);
  }

  function wavName() {
    if (!input.name) return 'song.wav';
    const dot = input.name.lastIndexOf('.');
    return (dot > 0 ? input.name.slice(0, dot) : input.name) + '.wav';
  }

  // The converted song, whole, with its tracks' mutes and timbres, as a WAV
  // file.
  async function saveWav() {
    buttons.saveWav.disabled = true;
    playerSays('Making the WAV file…');
    try {
      const notes = await notesOf(0);
      if (notes.count === 0) {
        playerSays('The converted song plays no notes.');
        return;
      }
      const buffer = await mmlconvPlayer.render(notes, { audible, timbreOf });
      const name = download(mmlconvPlayer.wav(buffer), wavName(), 'audio/wav');
      playerSays(`Saved the converted song as ${name} (${buffer.duration.toFixed(1)} seconds).`);
    } catch (error) {
      playerSays(`Could not make the WAV file: ${error?.message ?? error}.`);
    } finally {
      buttons.saveWav.disabled = false;
    }
  }

  // The notes that sound, highlighted in the result where they were written.
  function highlight(indices) {
    if (!playing?.spans || typeof CSS === 'undefined' || !CSS.highlights || !shown) return;
    const key = indices.join(',');
    if (key === playing.sounding) return;
    playing.sounding = key;
    const ranges = indices.slice(0, 64)
      .map((n) => mmlconvViews.rangeOf(resultView, shown.blocks, playing.spans[2 * n], playing.spans[2 * n + 1]))
      .filter((range) => range);
    if (ranges.length === 0) {
      CSS.highlights.delete(kHighlight);
      return;
    }
    CSS.highlights.set(kHighlight, new Highlight(...ranges));
    follow(ranges[0]);
  }

  // Keeps the note that sounds in view, looking a few times a second.
  function follow(range) {
    const now = performance.now();
    if (now - playing.followed < 250) return;
    playing.followed = now;
    mmlconvViews.keepInView(resultView, range);
  }

  const player = new mmlconvPlayer.Player({
    onSounding: highlight,
    onEnd: (why) => {
      playing = null;
      if (typeof CSS !== 'undefined' && CSS.highlights) CSS.highlights.delete(kHighlight);
      buttons.stop.disabled = true;
      playerSays(why === 'ended' ? 'Played to the end.' : 'Stopped.');
    },
  });

  // ---- split to fit -----------------------------------------------------

  // The parts of the song on screen, as the worker split it; none while the
  // song or its limits change.
  let parts = null;
  let splitAsked = null;

  function hideParts() {
    parts = null;
    $('parts-panel').hidden = true;
    $('parts').replaceChildren();
  }

  async function splitToFit() {
    const result = await current();
    const message = await new Promise((resolve) => {
      splitAsked = resolve;
      // Where the page shortens its result, the parts fit once shortened.
      const shorten = document.getElementById('shorten')?.checked ?? false;
      worker.postMessage({ type: 'split', id: result.id, name: input.name ?? 'song.mml', shorten });
    });
    if (message.stale) return splitToFit();
    showParts(message);
  }

  // Each part: where it starts, its tracks against their limits, and its
  // conversion with Copy and Play. Built as nodes: the song is data.
  function showParts(message) {
    $('parts-panel').hidden = false;
    const list = $('parts');
    list.replaceChildren();
    parts = message.parts;
    buttons.saveParts.hidden = !parts;
    if (!parts) {
      $('parts-note').textContent = `Not split: ${message.refusal}`;
      return;
    }
    const over = parts.filter((part) => part.over).length;
    $('parts-note').textContent = `${plural(parts.length, 'parts')}, to be played one after another; ` +
      (over === 0 ? 'every track of every part fits its limit once converted.'
        : `${plural(over, 'parts')} over a limit where no cut helps (see the findings of mmlconv-file --split).`);
    parts.forEach((part, k) => {
      const item = document.createElement('li');
      item.dataset.part = String(k + 1);
      if (part.over) item.dataset.overLimit = '';
      const heading = document.createElement('h3');
      heading.textContent = `Part ${k + 1}, ${String(part.beats)} beats in`;
      const lengths = document.createElement('p');
      lengths.className = 'part-tracks';
      part.tracks.forEach(({ track, length, limit, over }, t) => {
        const cell = document.createElement('span');
        cell.textContent = `track ${track}: ${number(length)} of ${number(limit)}`;
        if (over) cell.className = 'over';
        lengths.append(t === 0 ? '' : ', ', cell);
      });
      const text = document.createElement('pre');
      text.className = 'part-text';
      text.textContent = part.converted;
      const copy = Object.assign(document.createElement('button'), { type: 'button', textContent: 'Copy' });
      copy.className = 'secondary small';
      copy.addEventListener('click', () => copyPart(k));
      const playButton = Object.assign(document.createElement('button'), { type: 'button', textContent: 'Play' });
      playButton.className = 'secondary small';
      playButton.addEventListener('click', () => playPart(k));
      item.append(heading, lengths, text, copy, ' ', playButton);
      list.append(item);
    });
  }

  async function copyPart(k) {
    try {
      await navigator.clipboard.writeText(parts[k].converted);
    } catch {
      $('parts-note').textContent = 'Could not reach the clipboard: select the part and copy it from there.';
      return;
    }
    $('parts-note').textContent = `Copied part ${k + 1}, converted, to the clipboard.`;
  }

  async function playPart(k) {
    stopPlaying();
    const token = ++playToken;
    try {
      player.prepare();
    } catch (error) {
      playerSays(`This browser cannot play sound: ${error?.message ?? error}.`);
      return;
    }
    const notes = await new Promise((resolve) => {
      notesAsked.set(++noteRequests, resolve);
      worker.postMessage({ type: 'part-notes', id: shown.id, part: k, request: noteRequests });
    });
    if (token !== playToken || notes.stale) return;
    playing = { notes, spans: null, sounding: '', followed: 0, what: `part ${k + 1}`, to: null, loop: false,
      loopFrom: 0 };
    startPlayer(0);
    playerSays(`Playing part ${k + 1}, converted: ${plural(notes.count, 'notes')}.`);
  }

  // Each part a download of its own, named and written as mmlconv-file
  // --split writes it (the browser may ask once to allow several).
  function saveParts() {
    if (!parts) return;
    for (const part of parts) {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([part.written], { type: 'application/octet-stream' }));
      link.download = part.name;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }
    $('parts-note').textContent = `Saved ${plural(parts.length, 'parts')}: ${parts.map((part) => part.name).join(', ')}` +
      ', each as you wrote the song, to be converted like it.';
  }

  // ---- storage ----------------------------------------------------------

  let storePending = null;
  function scheduleStore() {
    clearTimeout(storePending);
    storePending = setTimeout(store, kStoreDelayMs);
  }

  function forget() {
    for (const key of [kStorage.text, kStorage.file, kStorage.bytes]) localStorage.removeItem(key);
  }

  function store() {
    storePending = null;
    const started = performance.now();
    try {
      if (input.fileBytes && !input.large && source.value !== input.shownText) startEditing();
      forget();
      const size = input.fileBytes ? input.fileBytes.length : source.value.length;
      if (size > kStorableChars) throw new RangeError('too large to keep');
      const { name, fromFile, encoding } = input;
      const lineEnds = input.lineEnds ? mmlconvText.endsString(input.lineEnds) : null;
      localStorage.setItem(kStorage.file,
        JSON.stringify({ name, fromFile, encoding, lineEnds, bytes: !!input.fileBytes }));
      if (input.fileBytes) localStorage.setItem(kStorage.bytes, mmlconvText.byteString(input.fileBytes));
      else localStorage.setItem(kStorage.text, source.value);
      statusParts.storage = '';
    } catch {
      try {
        forget();
      } catch {
        // Storage refused altogether: nothing is kept either way.
      }
      statusParts.storage = 'This song is too large for the browser\'s storage: it will not be here after a reload.';
    }
    performance.measure('mmlconv: store input', { start: started });
    showStatus();
  }

  function restore() {
    try {
      limitsInput.value = localStorage.getItem(kStorage.limits) ?? '';
      shortenInput.checked = localStorage.getItem(kStorage.shorten) === 'on';
      const timbres = JSON.parse(localStorage.getItem(kStorage.timbres) ?? '{}');
      if (timbres && typeof timbres === 'object') Object.assign(sounds.timbres, timbres);
      const file = JSON.parse(localStorage.getItem(kStorage.file) ?? 'null');
      const text = localStorage.getItem(kStorage.text);
      const bytes = localStorage.getItem(kStorage.bytes);
      if (file?.bytes && bytes !== null) {
        takeFile(file.name, mmlconvText.fromByteString(bytes));
      } else if (text !== null) {
        source.value = text;
        if (file?.fromFile) {
          Object.assign(input, { name: file.name, fromFile: true, encoding: file.encoding,
            lineEnds: mmlconvText.fromEndsString(text, file.lineEnds) });
        }
        showFileNote();
      }
    } catch {
      // Storage refused (a browser setting) or damaged: start from the sample.
    }
  }

  // ---- files ------------------------------------------------------------

  function takeFile(name, bytes) {
    const { text, encoding } = mmlconvText.decode(bytes);
    const large = bytes.length > kLargeFile;
    Object.assign(input, { name, fromFile: true, fileBytes: bytes, encoding, lineEnds: null, large });
    let shownText = text;
    if (large) {
      // Its first characters as the text area shows them, CR LF as one.
      shownText = text.slice(0, 2 * kLargeFileShown).replace(/\r\n?/g, '\n').slice(0, kLargeFileShown);
      if ((shownText.charCodeAt(shownText.length - 1) & 0xfc00) === 0xd800) shownText = shownText.slice(0, -1);
    }
    source.value = shownText;
    source.readOnly = large;
    input.shownText = source.value;
    $('encoding-note').hidden = true;
    showFileNote();
  }

  // MIDI files in and out, through the converter thread.
  const midiAsked = new Map();
  let midiRequests = 0;
  function askMidi(message) {
    return new Promise((resolve) => {
      midiAsked.set(++midiRequests, resolve);
      worker.postMessage({ ...message, request: midiRequests }, message.bytes ? [message.bytes] : []);
    });
  }

  function isMidi(name, bytes) {
    return /\.midi?$/i.test(name) || (bytes.length >= 4 && String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd');
  }

  // A MIDI file opened becomes a song of its own (name.mml), whose
  // conversion is the game's MML: its bytes and what to say of it, or why
  // it cannot be opened.
  async function importMidi(name, bytes) {
    if (!worker) return { refusal: 'the converter is not running' };
    const answer = await askMidi({ type: 'from-midi', bytes: bytes.slice().buffer });
    if (answer.refusal) return { refusal: answer.refusal };
    const song = name.replace(/\.midi?$/i, '') + '.mml';
    const note = `Opened ${name} as the song ${song}: a track for each voice of its chords.` +
      answer.findings.map((line) => ` ${line[0].toUpperCase()}${line.slice(1)}.`).join('');
    return { song, bytes: new Uint8Array(answer.bytes), note };
  }

  async function saveMidi() {
    if (input.reading) return;
    const result = await current();
    let answer = await askMidi({ type: 'midi', id: result.id, side: 0 });
    if (answer.stale) answer = await askMidi({ type: 'midi', id: (await current()).id, side: 0 });
    if (answer.stale) return;
    if (answer.refusal) {
      statusParts.conversion = `Could not make a MIDI file: ${answer.refusal}.`;
      showStatus();
      return;
    }
    const name = download(answer.bytes, savedName(result.name).replace(/\.[^.]*$/, '') + '.mid', 'audio/midi');
    statusParts.conversion = `Saved the notes of the result as ${name}.` +
      answer.findings.map((line) => ` ${line[0].toUpperCase()}${line.slice(1)}.`).join('');
    showStatus();
  }

  // Until a file is read and its own result is ready, Save and Copy are off:
  // the result on screen is the song before it, and the file's name is not
  // yet its result's.
  async function openFile(file) {
    if (!file) return;
    input.reading = file;
    buttons.copy.disabled = buttons.save.disabled = buttons.saveMidi.disabled = true;
    // Nor is the result on screen the song's any more: busy until it is.
    resultView.setAttribute('aria-busy', 'true');
    statusParts.conversion = `Reading ${file.name}…`;
    showStatus();
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      if (input.reading !== file) return;
      input.reading = null;
      buttons.copy.disabled = buttons.save.disabled = buttons.saveMidi.disabled = !shown || shown.bytes.length === 0;
      resultView.setAttribute('aria-busy', String(!shown || shown.id !== wanted));
      $('file-note').hidden = false;
      $('file-note').textContent = `Could not read ${file.name}: ${error?.message ?? error}.`;
      return;
    }
    // Another file was chosen meanwhile: that one is the song.
    if (input.reading !== file) return;
    if (isMidi(file.name, bytes)) {
      const song = await importMidi(file.name, bytes);
      if (input.reading !== file) return;
      input.reading = null;
      if (song.refusal) {
        buttons.copy.disabled = buttons.save.disabled = buttons.saveMidi.disabled = !shown || shown.bytes.length === 0;
        resultView.setAttribute('aria-busy', String(!shown || shown.id !== wanted));
        $('file-note').hidden = false;
        $('file-note').textContent = `Could not open ${file.name}: ${song.refusal}.`;
        return;
      }
      takeFile(song.song, song.bytes);
      $('file-note').textContent = song.note;
    } else {
      input.reading = null;
      takeFile(file.name, bytes);
    }
    source.setSelectionRange(0, 0);
    songChanged();
  }

  function editWhole() {
    source.value = mmlconvText.decode(input.fileBytes).text;
    source.readOnly = false;
    input.large = false;
    input.shownText = source.value;
    showFileNote();
    source.focus();
  }

  // The name a result is saved under: that of the file it is the result of.
  function savedName(name) {
    if (!name) return 'converted.mml';
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) + '.converted' + name.slice(dot) : name + '.converted.mml';
  }

  // Offers `bytes` to save as `name`; returns the name.
  function download(bytes, name, type) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type }));
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    return name;
  }

  async function saveResult() {
    if (input.reading) return;
    const result = await current();
    if (result.bytes.length === 0) return;
    statusParts.conversion = `Saved the result as ${download(result.bytes, savedName(result.name), 'application/octet-stream')}.`;
    showStatus();
  }

  async function copyResult() {
    if (input.reading) return;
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
    source.readOnly = false;
    Object.assign(input, { name: null, fromFile: false, fileBytes: null, encoding: 'utf-8', lineEnds: null, large: false,
      shownText: '', reading: null });
    $('encoding-note').hidden = true;
    showFileNote();
    buttons.copy.disabled = buttons.save.disabled = buttons.saveMidi.disabled = true;
    songChanged();
    // Cleared for good at once: a reload opens an empty page, not the sample.
    clearTimeout(storePending);
    store();
    source.focus();
  }

  // ---- wiring -----------------------------------------------------------

  source.addEventListener('input', (event) => {
    songChanged(event.timeStamp);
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
  limitsInput.addEventListener('input', () => {
    hideParts();
    convertNow();
    try {
      localStorage.setItem(kStorage.limits, limitsInput.value);
    } catch {
      // The limits are a convenience; without storage they last until a reload.
    }
  });
  shortenInput.addEventListener('change', () => {
    convertNow();
    try {
      localStorage.setItem(kStorage.shorten, shortenInput.checked ? 'on' : 'off');
    } catch {
      // Like the limits, the switch lasts until a reload without storage.
    }
  });
  buttons.convert.addEventListener('click', convertNow);
  buttons.copy.addEventListener('click', copyResult);
  buttons.save.addEventListener('click', saveResult);
  buttons.saveMidi.addEventListener('click', saveMidi);
  buttons.clear.addEventListener('click', clearInput);
  buttons.editWhole.addEventListener('click', editWhole);
  buttons.play.addEventListener('click', () => play(0));
  buttons.playOriginal.addEventListener('click', () => play(1));
  buttons.stop.addEventListener('click', () => stopPlaying('Stopped.'));
  buttons.saveWav.addEventListener('click', saveWav);
  buttons.split.addEventListener('click', splitToFit);
  buttons.saveParts.addEventListener('click', saveParts);
  tempoInput.addEventListener('input', tempoChanged);
  showTempo();
  // Escape stops the song, wherever the focus is.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !(player.playing || starting)) return;
    event.preventDefault();
    stopPlaying('Stopped.');
  });
  window.addEventListener('pagehide', () => {
    if (storePending !== null) store();
  });

  restore();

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
      $('legend').prepend(...passes.map(({ id, name }) => {
        const swatch = Object.assign(document.createElement('mark'), { textContent: 'abc' });
        swatch.dataset.pass = id;
        swatch.setAttribute('aria-hidden', 'true');
        const item = document.createElement('li');
        item.append(swatch, ' ', name);
        return item;
      }));
      buttons.convert.disabled = false;
      convertNow();
    } else if (message.type === 'converted') {
      onConverted(message);
    } else if (message.type === 'steps') {
      onSteps(message);
    } else if (message.type === 'split') {
      const resolve = splitAsked;
      splitAsked = null;
      resolve?.(message);
    } else if (message.type === 'notes') {
      const resolve = notesAsked.get(message.request);
      notesAsked.delete(message.request);
      resolve?.(message);
    } else if (message.type === 'midi' || message.type === 'from-midi') {
      const resolve = midiAsked.get(message.request);
      midiAsked.delete(message.request);
      resolve?.(message);
    } else if (message.type === 'failed') {
      fail('The converter stopped (' + message.message + '). Reload the page to start again.');
    }
  };
  // Handing the worker the compiled code's bytes keeps it from fetching them.
  const wasm = Uint8Array.from(atob(mmlconvWasm), (c) => c.charCodeAt(0));
  worker.postMessage({ type: 'init', wasm: wasm.buffer }, [wasm.buffer]);
})();
