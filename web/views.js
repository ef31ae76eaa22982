// What the page builds to show a conversion (mmlconvViews): the result's
// blocks with their marks, the rows of the track table, the findings, the
// steps of a line, and the places of notes in the result. The song is data
// throughout: every text goes in as a text node or textContent, never as
// markup.
'use strict';

var mmlconvViews = (function () {
  // One formatter each, made once: toLocaleString makes one a call, which
  // a table of a thousand rows feels.
  const numbers = new Intl.NumberFormat('en');
  const tenths = new Intl.NumberFormat('en', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const number = (value) => numbers.format(value);
  const hundredths = new Intl.NumberFormat('en', { maximumFractionDigits: 2 });
  const seconds = (value, exact) => tenths.format(value) + (exact ? '' : '+');
  const beats = (value, exact) => hundredths.format(value) + (exact ? '' : '+');

  function element(name, properties = {}, ...children) {
    const made = Object.assign(document.createElement(name), properties);
    made.append(...children);
    return made;
  }

  // A block of the result, as the converter thread cut it: each piece in a
  // <mark> of its pass, the tracks over their limits in a span of their
  // own around their pieces, and each finding's character in a span with the
  // findings' messages as its title:
  //
  //   <div class="block">c,<span class="over-limit"><mark>L4O4V100</mark>cd<span class="finding">e</span></span></div>
  //
  // `passes` names the passes.
  function overTitles(block) {
    const titles = new Map();
    for (let n = 0; n < block.overs.length; n += 3) {
      const [track, after, limit] = block.overs.slice(n, n + 3);
      titles.set(track, `Track ${number(track)} is ${number(after)} characters, over its limit of ${number(limit)}.`);
    }
    return titles;
  }

  function blockElement(block, passes) {
    const div = element('div', { className: 'block' });
    const attributes = block.attributes;
    const titles = overTitles(block);
    let track = null;
    let mark = null;
    let trackNumber = 0;
    let markIndex = -1;
    block.texts.forEach((text, n) => {
      const [markOf, pass, overOf, finding] = attributes.subarray(4 * n, 4 * n + 4);
      if (overOf !== trackNumber) {
        trackNumber = overOf;
        track = trackNumber ? element('span', { className: 'over-limit', title: titles.get(trackNumber) }) : null;
        if (track) track.dataset.track = trackNumber;
        if (track) div.append(track);
        markIndex = -1;
      }
      if (markOf !== markIndex) {
        markIndex = markOf;
        mark = null;
        if (markIndex >= 0) {
          mark = element('mark', { title: passes[pass - 1].name });
          mark.dataset.pass = passes[pass - 1].id;
          (track ?? div).append(mark);
        }
      }
      const parent = mark ?? track ?? div;
      if (finding >= 0) parent.append(element('span', { className: 'finding', title: block.findings[finding] }, text));
      else parent.append(text);
    });
    return div;
  }

  // Whether block `b` shows what `a` shows: 'same', 'titles' where only the
  // titles of its findings or tracks differ, else 'different'.
  function compareBlocks(a, b) {
    if (a === b) return 'same';
    const same = (x, y) => x.length === y.length && x.every((value, n) => value === y[n]);
    if (!same(a.texts, b.texts) || !same(a.attributes, b.attributes)) return 'different';
    return same(a.findings, b.findings) && same(a.overs, b.overs) ? 'same' : 'titles';
  }

  // Gives the element `blockElement` made of a block the titles of another
  // block that differs from it in titles only: the messages of findings
  // (such as where each track ends) change with edits far away.
  function retitle(div, block) {
    const titles = overTitles(block);
    for (const span of div.querySelectorAll('.over-limit')) span.title = titles.get(Number(span.dataset.track));
    const spans = div.querySelectorAll('.finding');
    let next = 0;
    for (let n = 0; n < block.texts.length; ++n) {
      const finding = block.attributes[4 * n + 3];
      if (finding >= 0) spans[next++].title = block.findings[finding];
    }
  }

  // The last cell of a track's row: its Mute and Solo switches and its
  // timbre, from `row.sound` ({muted, soloed, timbre}); `timbres` lists
  // those to choose from ({id, name}).
  function soundCell(row, index, timbres) {
    const { muted, soloed, timbre } = row.sound;
    const name = trackName(row);
    const toggle = (what, label, on) => {
      const button = element('button', { type: 'button', className: 'toggle small', title: `${label} ${name}` }, label);
      button.setAttribute('aria-pressed', String(on));
      button.dataset[what] = index;
      return button;
    };
    // The timbre is a button until it is chosen from: a table of a thousand
    // tracks lays out a thousand buttons far quicker than a thousand lists.
    const current = timbres.find(({ id }) => id === timbre) ?? timbres[0];
    const choose = element('button', { type: 'button', className: 'timbre small', title: `Choose the sound of ${name}` },
      current.name);
    choose.setAttribute('aria-haspopup', 'listbox');
    choose.dataset.timbre = index;
    choose.dataset.value = current.id;
    return element('span', { className: 'sound' }, toggle('mute', 'Mute', muted), toggle('solo', 'Solo', soloed), choose);
  }

  // The list a track's timbre is chosen from, made in place of its button.
  function timbreChoice(button, timbres) {
    const choice = element('select', { title: button.title },
      ...timbres.map(({ id, name }) => element('option', { value: id, selected: id === button.dataset.value }, name)));
    choice.setAttribute('aria-label', button.title.replace('Choose the sound', 'Sound'));
    choice.dataset.timbre = button.dataset.timbre;
    return choice;
  }

  // A track as the page names it: "track 3", or in a text of several MML@
  // songs "song 2, track 3", as the findings say.
  function trackName(row) {
    return row.song ? `song ${number(row.song)}, track ${number(row.number)}` : `track ${number(row.number)}`;
  }

  // A row of the track table; its number is a button that finds the track
  // in the song. Where `timbres` are given, the row ends with the track's
  // sound (see soundCell).
  function trackRow(row, index, timbres) {
    const tr = element('tr');
    if (row.over) tr.dataset.overLimit = '';
    const title = `Select ${trackName(row)} in the song`;
    const find = element('button', { type: 'button', className: 'link', title },
      row.song ? trackName(row) : number(row.number));
    find.dataset.row = index;
    const left = row.limit === null ? null : row.limit - (row.shortened ?? row.after);
    const cells = [
      find, number(row.before), number(row.after), row.shortened === null ? '–' : number(row.shortened),
      row.limit === null ? '–' : number(row.limit),
      left === null ? '–' : number(left), seconds(row.inputSeconds, row.inputExact),
      seconds(row.outputSeconds, row.outputExact), beats(row.outputBeats, row.outputExact),
    ];
    if (timbres && row.sound) cells.push(soundCell(row, index, timbres));
    for (const cell of cells) tr.append(element('td', {}, cell));
    if (row.sound?.muted) tr.dataset.muted = '';
    if (left !== null && left < 0) tr.cells[5].className = 'negative';
    if (!row.inputExact || !row.outputExact) {
      tr.title = 'A + marks a time cut short: a length in this track is too long to time.';
    }
    return tr;
  }

  // A finding in the list; its place is a button that finds it in the song.
  function findingItem(finding, index) {
    const place = element('button', { type: 'button', className: 'link' },
      `Line ${number(finding.line)}, column ${number(finding.column)}`);
    place.dataset.finding = index;
    const item = element('li', {}, place, ' ', element('span', { className: 'message' }, finding.message));
    item.dataset.kind = finding.kind;
    return item;
  }

  // Makes the children of `list` those `make(item, index)` makes of
  // `items`, making again only those whose item changed: as a song is
  // typed, a table of a thousand rows changes in a row or two.
  function update(list, items, make) {
    const children = list.children;
    items.forEach((item, index) => {
      const key = JSON.stringify(item);
      const old = children[index];
      if (old?.dataset.key === key) return;
      const made = make(item, index);
      made.dataset.key = key;
      if (old) old.replaceWith(made);
      else list.append(made);
    });
    while (children.length > items.length) children[children.length - 1].remove();
  }

  const more = (count) => (count ? ` … (${number(count)} more characters)` : '');

  function stepItem(step, pass) {
    const item = element('li', {}, element('span', { className: 'pass-name' }, pass.name), ' ',
      element('code', {}, step.text + more(step.more)), ' ',
      element('span', { className: 'unchanged' }, step.changed ? '' : '(unchanged)'));
    item.dataset.pass = pass.id;
    if (!step.changed) item.dataset.unchanged = '';
    return item;
  }

  function stepsSource(message) {
    const text = message.source.text + more(message.source.more);
    const which = message.nearest ? ', the nearest with text' : '';
    return [`Line ${number(message.line)}${which}: `, element('code', {}, text || '(empty)')];
  }

  // Where character `offset` of a block's text stands: its text node and the
  // offset in it, or null past the block's end.
  function placeIn(block, offset) {
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    let start = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (offset <= start + node.length) return [node, offset - start];
      start += node.length;
    }
    return null;
  }

  // Characters `from` to `to` of the result shown in `view` (whose children
  // are the elements of `blocks`, each block's `start` its first
  // character), as a range, or null where their block is not built yet.
  function rangeOf(view, blocks, from, to) {
    let low = 0;
    let high = blocks.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (blocks[middle].start <= from) low = middle;
      else high = middle - 1;
    }
    const block = view.children[low];
    const start = block && placeIn(block, from - blocks[low].start);
    const end = block && placeIn(block, to - blocks[low].start);
    if (!start || !end) return null;
    const range = document.createRange();
    range.setStart(...start);
    range.setEnd(...end);
    return range;
  }

  // Scrolls `view` so that `range` stands a third of the way down it, where
  // it is out of sight.
  function keepInView(view, range) {
    const box = range.getBoundingClientRect();
    const frame = view.getBoundingClientRect();
    if (box.top < frame.top || box.bottom > frame.bottom) view.scrollTop += box.top - frame.top - frame.height / 3;
  }

  return {
    blockElement, compareBlocks, retitle, trackName, trackRow, timbreChoice, findingItem, update, stepItem, stepsSource, rangeOf, keepInView,
    number,
  };
})();
