// The studio page: timeline, transport, section editor, new-section menu,
// frame preview. Everything it knows comes from /api/state, polled; every
// change goes through the studio, which keeps the engine and the files in step.
'use strict';

const $ = (id) => document.getElementById(id);
const LABEL_WIDTH = 70;
const POLL_MS = 150;
const MAX_TIMELINE_PX = 16e6;  // well inside what a browser lays out
const MAX_TICKS = 2000;

const view = {
  version: 0,
  model: null,
  engine: {},
  selected: 0,          // uid of the selected section
  editorFor: 0,         // uid whose text the editor shows
  // Typing not applied yet, per section: {text, base} where base is the
  // version of the section text it was typed over. Never dropped without the
  // user's word: switching sections keeps it, and when the section changes
  // under it (another window, another tool, undo) both are shown side by side.
  drafts: new Map(),
  lastError: new Map(),
  selection: new Set(),  // uids selected together (shift-click, box)
  snap: true,            // drags snap to beats (key G toggles), else to 0.1 s
  clipboard: [],         // copied sections: {file, text, start, end}
  bookmarks: [],
  wave: null,            // the music's peaks from the studio
  loop: null,            // {start, end} of the loop region  // uid -> the refusal of the page's last request about it
  pxPerSecond: 24,
  templates: [],
  drag: null,
  seeking: false,
};

// ---- requests ----

// This window's name for the studio: each window has its own undo history.
const WINDOW = (window.crypto && crypto.getRandomValues)
  ? Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('')
  : String(Math.random()).slice(2);

// Every request of the page goes through here. A body makes it a changing
// request (POST, JSON); `binary` returns the bytes (or throws the error).
async function api(path, body, binary) {
  const init = body === undefined ? {} : {
    method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(Object.assign({window: WINDOW}, body))};
  if (binary) {
    const res = await fetch(path, init);
    if (!res.ok) {
      const j = await res.json().catch(() => ({error: 'no reply'}));
      throw new Error(j.error);
    }
    return await res.arrayBuffer();
  }
  try {
    const res = await fetch(path, init);
    return await res.json();
  } catch (e) {
    return {ok: false, error: 'studio not reachable: ' + e};
  }
}

function showError(id, text) {
  const el = $(id);
  el.textContent = text || '';
  el.hidden = !text;
}

// ---- polling ----

async function poll() {
  try {
    const state = await api('/api/state?v=' + view.version + '&w=' + WINDOW);
    if (!state.engine) throw new Error(state.error);
    view.engine = state.engine;
    // A bar being dragged is not drawn over; the model comes again afterwards.
    if (state.model && !view.drag) {
      view.model = state.model;
      view.version = state.version;
      renderModel();
    }
    renderEngine();
  } catch (e) {
    view.engine = {connected: false, message: 'studio not reachable'};
    renderEngine();
  }
  setTimeout(poll, POLL_MS);
}

const STATES = {0: 'loading', 2: 'playing', 4: 'paused', 8: 'rewinding', 12: 'rewinding', 16: 'forwarding', 20: 'forwarding'};

function renderEngine() {
  const e = view.engine;
  const conn = $('conn');
  conn.textContent = e.connected ? 'connected' : 'disconnected';
  conn.className = 'conn ' + (e.connected ? 'on' : 'off');
  $('time').textContent = (e.time || 0).toFixed(2);
  $('barbeat').textContent = barBeat(e.time || 0);
  $('fps').textContent = (e.fps || 0).toFixed(1);
  $('playstate').textContent = e.connected ? (STATES[e.state] || String(e.state)) : '-';
  $('engine-start').hidden = e.connected || e.attached;
  const msg = $('engine-message');
  msg.hidden = e.connected || !e.message;
  msg.textContent = e.connected ? '' : 'Engine: ' + (e.message || '');
  if (!view.seeking) placeCursor(e.time || 0);
  // While playing, the view follows the playhead.
  if (e.connected && e.state === 2 && !view.drag && !view.seeking) {
    const pane = $('timeline-pane');
    const x = LABEL_WIDTH + timeToX(e.time || 0);
    if (x < pane.scrollLeft + LABEL_WIDTH || x > pane.scrollLeft + pane.clientWidth - 40)
      pane.scrollLeft = Math.max(0, x - LABEL_WIDTH - 40);
  }
  $('engine-restart').hidden = !!e.attached;
}

// ---- timeline ----

function timeToX(t) { return t * view.pxPerSecond; }
function xToTime(x) { return Math.max(0, x / view.pxPerSecond); }

function placeCursor(t) {
  $('cursor').style.left = (LABEL_WIDTH + timeToX(t)) + 'px';
}

function layersOf(sections) {
  const set = new Set(sections.map((s) => s.layer));
  return Array.from(set).sort((a, b) => a - b);
}

const LANE_PX = 22;
const FOLD_GAP = 30;      // between the demo's end and the sections beyond it
const FOLD_BAR_PX = 110;  // a folded bar's width

// Sections that never play inside the demo's span (the loading screen, and
// whatever starts at or after demo_end) sit folded beyond the end mark.
function folded(s, m) {
  return s.type.toLowerCase() === 'loading' || (m.demoEnd > 0 && s.start >= m.demoEnd);
}

// Puts bars that overlap in time into lanes of their row: [{s, lane}], lanes.
function lanesOf(list, left, right) {
  const ends = [];
  const out = [];
  for (const s of list.slice().sort((a, b) => left(a) - left(b) || a.uid - b.uid)) {
    let lane = ends.findIndex((e) => e <= left(s) + 1e-6);
    if (lane < 0) { lane = ends.length; ends.push(0); }
    ends[lane] = right(s);
    out.push({s, lane});
  }
  return {placed: out, lanes: Math.max(1, ends.length)};
}

function renderModel() {
  const m = view.model;
  const sections = m.sections;
  // The timeline ends at the demo's end (or, without one, at the latest
  // section end); folded sections follow it. A browser lays out at most some
  // 30 million pixels: a very long span lowers the zoom to fit.
  const playing = sections.filter((s) => !folded(s, m));
  const span = m.demoEnd > 0 ? Math.max(m.demoEnd, ...playing.map((s) => s.end))
                             : Math.max(...sections.map((s) => s.end), 10);
  if (timeToX(span) > MAX_TIMELINE_PX) {
    view.pxPerSecond = MAX_TIMELINE_PX / span;
    $('zoom').value = view.pxPerSecond;
  }
  const foldX = timeToX(m.demoEnd > 0 ? m.demoEnd : span) + FOLD_GAP;
  const foldCount = sections.length - playing.length;
  const width = Math.max(timeToX(span), foldX + (foldCount ? foldCount * (FOLD_BAR_PX + 4) : 0)) + 80;
  $('timeline').style.width = (LABEL_WIDTH + width) + 'px';
  // Ruler ticks at a step that keeps labels apart.
  const ruler = $('ruler');
  for (const t of ruler.querySelectorAll('.tick')) t.remove();
  ruler.style.width = width + 'px';
  // (and at most MAX_TICKS of them on a very long span)
  let step = [0.5, 1, 2, 5, 10, 20, 30, 60].find((s) => s * view.pxPerSecond >= 40) || 120;
  while (span / step > MAX_TICKS) step *= 10;
  for (let t = 0; t <= span; t += step) {
    const tick = document.createElement('div');
    tick.className = 'tick';
    tick.style.left = timeToX(t) + 'px';
    tick.textContent = t.toFixed(step < 1 ? 1 : 0);
    ruler.appendChild(tick);
  }
  // The beat grid (bars stronger) behind the rows, from the demo's bpm.
  const beatPx = timeToX(beatLength());
  $('rows').style.backgroundImage = beatPx >= 4
    ? 'repeating-linear-gradient(to right, #4a4f5a 0 1px, transparent 1px ' + (4 * beatPx) + 'px),' +
      'repeating-linear-gradient(to right, #30343b 0 1px, transparent 1px ' + beatPx + 'px)'
    : 'none';
  drawWave();
  drawBookmarks();
  drawLoop(view.loop);
  // The end of the demo, marked down the whole timeline.
  const mark = $('end-mark');
  mark.hidden = !(m.demoEnd > 0);
  mark.style.left = (LABEL_WIDTH + timeToX(m.demoEnd || 0)) + 'px';
  mark.title = 'demo_end ' + m.demoEnd;
  const rows = $('rows');
  rows.innerHTML = '';
  for (const layer of layersOf(sections)) {
    const row = document.createElement('div');
    row.className = 'row';
    row.dataset.layer = layer;
    row.innerHTML = '<div class="label">layer ' + layer + '</div><div class="lane"></div>';
    const lane = row.querySelector('.lane');
    const inLayer = sections.filter((x) => x.layer === layer);
    const open = lanesOf(inLayer.filter((s) => !folded(s, m)), (s) => s.start, (s) => s.end);
    let foldAt = 0;
    const fold = lanesOf(inLayer.filter((s) => folded(s, m)), () => 0, () => 1);
    for (const p of open.placed) lane.appendChild(makeBar(p.s, p.lane, null));
    for (const p of fold.placed) lane.appendChild(makeBar(p.s, 0, foldX + (foldAt++) * (FOLD_BAR_PX + 4)));
    row.style.height = (Math.max(open.lanes, 1) * LANE_PX + 4) + 'px';
    rows.appendChild(row);
  }
  // Files for the new-section menu; the last script is the default.
  const fileSel = $('new-file');
  const chosen = fileSel.value;
  fileSel.innerHTML = '';
  for (const f of m.files) fileSel.add(new Option(f, f));
  fileSel.value = m.files.includes(chosen) ? chosen : m.files[m.files.length - 1];
  $('undo').disabled = !m.undo;
  $('redo').disabled = !m.redo;
  const events = $('events');
  events.innerHTML = '';
  for (const e of (m.events || []).slice().reverse()) {
    const li = document.createElement('li');
    li.className = e.kind;
    li.textContent = new Date(e.at * 1000).toLocaleTimeString() + '  ' + e.text;
    events.appendChild(li);
  }
  $('restart-needed').hidden = !m.restartNeeded;
  $('restart-text').textContent = m.restartNeeded || '';
  const log = $('engine-log');
  log.hidden = !m.log;
  log.textContent = m.log || '';
  renderEditor();
}

function makeBar(s, lane, foldX) {
  const bar = document.createElement('div');
  bar.className = 'bar';
  bar.style.top = (3 + (lane || 0) * LANE_PX) + 'px';
  if (foldX !== null && foldX !== undefined) bar.classList.add('folded');
  if (s.uid === view.selected) bar.classList.add('selected');
  if (view.selection.has(s.uid) && view.selection.size > 1) bar.classList.add('chosen');
  if (!s.enabled) bar.classList.add('disabled');
  if (s.error) bar.classList.add('failed');
  if (s.pending || view.drafts.has(s.uid)) bar.classList.add('pending');
  bar.dataset.uid = s.uid;
  bar.style.left = (foldX !== null && foldX !== undefined ? foldX : timeToX(s.start)) + 'px';
  bar.style.width = (foldX !== null && foldX !== undefined ? FOLD_BAR_PX : Math.max(4, timeToX(s.end - s.start))) + 'px';
  bar.title = s.type + (s.id ? ' ' + s.id : '') + '  ' + s.start + ' - ' + s.end + '  (' + s.file + ')' +
              (s.error ? '\n' + s.error : '');
  bar.textContent = s.type + (s.id ? ' · ' + s.id : '');
  if (bar.classList.contains('folded')) bar.title = 'beyond the demo\'s end (starts at ' + s.start + ' s)\n' + bar.title;
  if (s.error) {
    const err = document.createElement('span');
    err.className = 'err';
    err.textContent = '⚠ ' + s.error;
    bar.appendChild(err);
  }
  const grip = document.createElement('div');
  grip.className = 'grip';
  bar.appendChild(grip);
  bar.addEventListener('mousedown', (ev) => startDrag(ev, s, ev.target === grip));
  return bar;
}

function section(uid) {
  return view.model ? view.model.sections.find((s) => s.uid === uid) : null;
}

// ---- beats ----

function beatLength() { return 60 / ((view.model && view.model.bpm) || 120); }

// A time on the grid: the nearest beat, or tenth of a second with snapping off.
function snapTime(t) {
  if (!view.snap) return Math.round(t * 10) / 10;
  const b = beatLength();
  return Math.round(Math.round(t / b) * b * 1000) / 1000;
}

// "bar.beat" of a time, counting from 1 (four beats to a bar).
function barBeat(t) {
  const beats = Math.floor(t / beatLength() + 1e-6);
  return (Math.floor(beats / 4) + 1) + '.' + (beats % 4 + 1);
}

function renderSnap() {
  $('snap').textContent = view.snap ? 'snap: beat' : 'snap: 0.1 s';
}

// ---- dragging bars: time and layer; several selected bars move together ----

function startDrag(ev, s, resize) {
  ev.preventDefault();
  if (ev.shiftKey) {
    // Shift-click adds to (or takes from) the selection.
    if (view.selection.has(s.uid)) view.selection.delete(s.uid);
    else view.selection.add(s.uid);
    if (!view.selection.has(view.selected)) view.selection.add(view.selected);
    view.selection.delete(0);
    select(s.uid, true);
    return;
  }
  if (!view.selection.has(s.uid)) view.selection = new Set([s.uid]);
  select(s.uid, true);
  if (ev.currentTarget.classList.contains('folded')) return;  // folded bars are not on the time axis
  const others = Array.from(view.selection).filter((u) => u !== s.uid).map(section).filter((x) => x);
  view.drag = {s, resize, x0: ev.clientX, y0: ev.clientY, moved: false, bar: ev.currentTarget, others};
}

function rowAt(y) {
  for (const row of document.querySelectorAll('.row')) {
    const r = row.getBoundingClientRect();
    if (y >= r.top && y < r.bottom) return row;
  }
  return null;
}

document.addEventListener('mousemove', (ev) => {
  const d = view.drag;
  if (d) {
    const dt = (ev.clientX - d.x0) / view.pxPerSecond;
    if (Math.abs(ev.clientX - d.x0) + Math.abs(ev.clientY - d.y0) > 3) d.moved = true;
    if (!d.moved) return;
    if (d.resize) {
      d.end = Math.max(d.s.start + 0.1, snapTime(d.s.end + dt));
      d.bar.style.width = timeToX(d.end - d.s.start) + 'px';
    } else {
      d.start = Math.max(0, snapTime(d.s.start + dt));
      d.end = d.start + (d.s.end - d.s.start);
      d.bar.style.left = timeToX(d.start) + 'px';
      // The others keep their distance to the dragged one.
      const shift = d.start - d.s.start;
      for (const o of d.others) {
        const b = document.querySelector('.bar[data-uid="' + o.uid + '"]');
        if (b) b.style.left = timeToX(Math.max(0, o.start + shift)) + 'px';
      }
      const row = rowAt(ev.clientY);
      if (!d.others.length && row && Number(row.dataset.layer) !== d.s.layer) {
        d.layer = Number(row.dataset.layer);
        row.querySelector('.lane').appendChild(d.bar);
      }
    }
  }
  if (view.box) drawBox(ev);
  if (view.seeking) seekAt(ev.clientX);
  if (view.looping) loopAt(ev.clientX);
});

document.addEventListener('mouseup', async (ev) => {
  const d = view.drag;
  view.drag = null;
  if (view.seeking) view.seeking = false;
  if (view.looping) await endLoop(ev.clientX);
  if (view.box) endBox();
  if (!d || !d.moved) return;
  const body = {uid: d.s.uid};
  if (d.start !== undefined) body.start = d.start;
  if (d.end !== undefined) body.end = d.end;
  if (d.layer !== undefined) body.layer = d.layer;
  body.base = d.s.version;
  const r = await api('/api/section/move', body);
  replied(d.s.uid, r);  // and the bars drawn from the studio's state again
  if (!r.ok || d.resize) return;
  const shift = d.start - d.s.start;
  for (const o of d.others) {
    const ro = await api('/api/section/move', {uid: o.uid, start: Math.max(0, Math.round((o.start + shift) * 1000) / 1000),
                                               end: Math.max(0, Math.round((o.start + shift) * 1000) / 1000) + (o.end - o.start),
                                               base: o.version});
    if (!ro.ok) replied(o.uid, ro);
  }
  view.version = 0;
});

// ---- box selection: drag on an empty part of the rows ----

$('rows').addEventListener('mousedown', (ev) => {
  if (ev.target.closest('.bar') || ev.button !== 0) return;
  ev.preventDefault();
  view.box = {x0: ev.clientX, y0: ev.clientY, add: ev.shiftKey};
});

function drawBox(ev) {
  const b = view.box, el = $('box');
  const t = $('timeline').getBoundingClientRect();
  b.x1 = ev.clientX;
  b.y1 = ev.clientY;
  el.hidden = false;
  el.style.left = (Math.min(b.x0, b.x1) - t.left) + 'px';
  el.style.top = (Math.min(b.y0, b.y1) - t.top) + 'px';
  el.style.width = Math.abs(b.x1 - b.x0) + 'px';
  el.style.height = Math.abs(b.y1 - b.y0) + 'px';
}

function endBox() {
  const b = view.box;
  view.box = null;
  $('box').hidden = true;
  if (b.x1 === undefined) return;
  const left = Math.min(b.x0, b.x1), right = Math.max(b.x0, b.x1);
  const top = Math.min(b.y0, b.y1), bottom = Math.max(b.y0, b.y1);
  if (!b.add) view.selection = new Set();
  for (const el of document.querySelectorAll('.bar')) {
    const r = el.getBoundingClientRect();
    if (r.right > left && r.left < right && r.bottom > top && r.top < bottom) view.selection.add(Number(el.dataset.uid));
  }
  const first = Array.from(view.selection)[0];
  select(first || 0, true);
}

// ---- copy, paste at the play time, duplicate ----

function copySelection() {
  view.clipboard = Array.from(view.selection.size ? view.selection : [view.selected]).map(section).filter((x) => x)
    .map((s) => ({file: s.file, text: s.text, start: s.start, end: s.end}));
}

// Adds the copied sections so that the earliest starts at `at` (snapped),
// each into the script it came from, without ids (each gets a new one).
async function pasteAt(at) {
  if (!view.clipboard.length) return;
  const first = Math.min(...view.clipboard.map((c) => c.start));
  const shift = snapTime(at) - first;
  const added = [];
  for (const c of view.clipboard) {
    const start = Math.round((c.start + shift) * 1000) / 1000, end = Math.round((c.end + shift) * 1000) / 1000;
    const text = c.text.replace(/^id\s.*\n/im, '').replace(/^start\s.*$/im, 'start ' + start)
      .replace(/^end\s.*$/im, 'end ' + end);
    const r = await api('/api/section/add', {file: c.file, text});
    if (!r.ok) { showError('history-error', r.error); break; }
    added.push(r.section.uid);
  }
  view.selection = new Set(added);
  if (added.length) view.selected = added[0];
  view.version = 0;
}

// ---- ruler: click or drag to seek ----

let lastSeek = 0;
function seekAt(clientX) {
  const r = $('ruler').getBoundingClientRect();
  const t = xToTime(clientX - r.left);
  placeCursor(t);
  const now = Date.now();
  if (now - lastSeek < 60) return;
  lastSeek = now;
  api('/api/command', {op: 'seek', time: t});
}

$('ruler').addEventListener('mousedown', (ev) => {
  ev.preventDefault();
  if (ev.target.classList.contains('bookmark')) return;
  if (ev.shiftKey) {
    // Shift-drag on the ruler: the loop region (the engine's play range).
    view.looping = {t0: snapTime(xToTime(ev.clientX - $('ruler').getBoundingClientRect().left))};
    loopAt(ev.clientX);
    return;
  }
  view.seeking = true;
  lastSeek = 0;
  seekAt(ev.clientX);
});

function loopAt(clientX) {
  const t = snapTime(xToTime(clientX - $('ruler').getBoundingClientRect().left));
  const l = view.looping;
  l.start = Math.min(l.t0, t);
  l.end = Math.max(l.t0, t);
  drawLoop(l);
}

function drawLoop(l) {
  const el = $('loop');
  el.hidden = !l;
  if (!l) return;
  el.style.left = timeToX(l.start) + 'px';
  el.style.width = Math.max(2, timeToX(l.end - l.start)) + 'px';
  el.title = 'loop ' + l.start + ' - ' + l.end + ' s';
}

async function setLoop(l) {
  const m = view.model || {};
  view.loop = l;
  drawLoop(l);
  $('loop-clear').hidden = !l;
  // The end first when the range moves later, so that start never passes end.
  const start = l ? l.start : (m.demoStart || 0), end = l ? l.end : (m.demoEnd || 0);
  await api('/api/command', {op: 'endTime', time: Math.max(end, start)});
  await api('/api/command', {op: 'startTime', time: start});
  await api('/api/command', {op: 'endTime', time: end});
  if (l) await api('/api/command', {op: 'seek', time: start});
}

async function endLoop(clientX) {
  loopAt(clientX);
  const l = view.looping;
  view.looping = null;
  if (l.end - l.start < 0.05) { drawLoop(view.loop); return; }
  await setLoop({start: l.start, end: l.end});
}

$('loop-clear').addEventListener('click', () => setLoop(null));

// ---- bookmarks: kept in the studio's folder, not in the scripts ----

async function loadBookmarks() {
  const r = await api('/api/bookmarks');
  if (r.ok) view.bookmarks = r.bookmarks;
  drawBookmarks();
}

async function addBookmark(t) {
  const list = view.bookmarks.concat([{time: Math.round(t * 1000) / 1000, name: barBeat(t)}]);
  const r = await api('/api/bookmarks', {bookmarks: list});
  if (r.ok) view.bookmarks = r.bookmarks;
  else showError('history-error', r.error);
  drawBookmarks();
}

function drawBookmarks() {
  for (const el of document.querySelectorAll('#ruler .bookmark')) el.remove();
  for (const b of view.bookmarks) {
    const el = document.createElement('div');
    el.className = 'bookmark';
    el.style.left = timeToX(b.time) + 'px';
    el.title = (b.name || '') + '  ' + b.time + ' s (click: go there)';
    el.addEventListener('mousedown', (ev) => { ev.stopPropagation(); command('seek', {time: b.time}); });
    $('ruler').appendChild(el);
  }
}

// ---- the waveform under the ruler ----

async function loadWave() {
  const r = await api('/api/waveform');
  view.wave = r.ok ? r : null;
  $('wave').title = r.ok ? 'data from ' + r.file : r.error;
  drawWave();
}

function drawWave() {
  const canvas = $('wave');
  const w = view.wave;
  const width = Math.min(16000, Math.ceil(parseFloat($('ruler').style.width) || 0));
  canvas.width = Math.max(1, width);
  canvas.height = 32;
  canvas.style.width = width + 'px';
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!w) return;
  ctx.fillStyle = '#5fa8d3';
  const mid = canvas.height / 2;
  for (let x = 0; x < canvas.width; x++) {
    const a = Math.floor(xToTime(x) * w.perSecond), b = Math.max(a + 1, Math.floor(xToTime(x + 1) * w.perSecond));
    let peak = 0;
    for (let i = a; i < b && i < w.peaks.length; i++) peak = Math.max(peak, w.peaks[i]);
    const h = peak / 255 * mid;
    if (h > 0) ctx.fillRect(x, mid - h, 1, 2 * h);
  }
}

// ---- the editor ----

function select(uid, keepSelection) {
  view.selected = uid;
  if (!keepSelection) view.selection = new Set(uid ? [uid] : []);
  for (const b of document.querySelectorAll('.bar')) {
    const u = Number(b.dataset.uid);
    b.classList.toggle('selected', u === uid);
    b.classList.toggle('chosen', view.selection.has(u) && view.selection.size > 1);
  }
  renderEditor();
}

function renderEditor() {
  const s = section(view.selected);
  const editor = $('editor');
  for (const id of ['apply', 'toggle', 'revert', 'delete']) $(id).disabled = !s;
  editor.disabled = !s;
  if (!s) {
    $('sel-title').textContent = '(none selected)';
    $('sel-where').textContent = '';
    $('unsaved').hidden = true;
    $('conflict').hidden = true;
    showError('error', '');
    if (view.selected) editor.value = '';
    view.editorFor = 0;
    return;
  }
  $('sel-title').textContent = s.type + (s.id ? ' · ' + s.id : '');
  $('sel-where').textContent = 'data/' + s.file + (s.enabled ? '' : '  (disabled)');
  const d = view.drafts.get(s.uid);
  if (d) {
    if (view.editorFor !== s.uid) editor.value = d.text;
  } else {
    const shown = s.pending || s.text;
    if (editor.value !== shown) editor.value = shown;
  }
  view.editorFor = s.uid;
  $('unsaved').hidden = !(d || s.pending);
  // The section changed under the typing: the user picks.
  const clash = d && d.base !== s.version;
  $('conflict').hidden = !clash;
  if (clash) $('theirs').textContent = s.text;
  showError('error', s.error || view.lastError.get(s.uid) || '');
}

$('editor').addEventListener('input', () => {
  const s = section(view.editorFor);
  if (!s) return;
  const d = view.drafts.get(s.uid);
  view.drafts.set(s.uid, {text: $('editor').value, base: d ? d.base : s.version});
  $('unsaved').hidden = false;
  const b = document.querySelector('.bar[data-uid="' + s.uid + '"]');
  if (b) b.classList.add('pending');
});

// Keep mine: the typing now goes over the section as it is on disk.
$('keep-mine').addEventListener('click', () => {
  const s = section(view.selected), d = s && view.drafts.get(s.uid);
  if (d) d.base = s.version;
  renderEditor();
});
// Take theirs: the typing goes, the editor shows the section as it is on disk.
$('take-theirs').addEventListener('click', () => {
  view.drafts.delete(view.selected);
  view.lastError.delete(view.selected);
  renderEditor();
  view.version = 0;
});

// What a changing request's reply means to the page.
function replied(uid, r) {
  // (a text kept for the engine's return shows the studio's own note instead)
  if (r.ok || r.queued) view.lastError.delete(uid);
  else view.lastError.set(uid, r.error);
  showError('error', r.ok ? '' : r.error);
  view.version = 0;  // the model again, with the section as it now is
}

async function applyEditor() {
  const s = section(view.selected);
  if (!s) return;
  const d = view.drafts.get(s.uid);
  const text = $('editor').value;
  if (!d) view.drafts.set(s.uid, {text, base: s.version});
  const base = d ? d.base : s.version;
  const r = await api('/api/section/apply', {uid: s.uid, text, base});
  // Saved, or kept by the studio until the engine is back: the draft is theirs now.
  if (r.ok || r.queued) view.drafts.delete(s.uid);
  else $('unsaved').hidden = false;
  replied(s.uid, r);
}

$('apply').addEventListener('click', applyEditor);
$('toggle').addEventListener('click', async () => {
  const s = section(view.selected);
  if (!s) return;
  replied(s.uid, await api('/api/section/toggle', {uid: s.uid, base: s.version}));
});
$('revert').addEventListener('click', async () => {
  const uid = view.selected;
  view.drafts.delete(uid);
  view.lastError.delete(uid);
  view.editorFor = 0;
  await api('/api/section/revert', {uid});
  view.version = 0;
});
$('delete').addEventListener('click', async () => {
  const s = section(view.selected);
  if (!s) return;
  const r = await api('/api/section/delete', {uid: s.uid, base: s.version});
  if (r.ok) {
    view.drafts.delete(s.uid);
    view.selected = 0;
  }
  replied(s.uid, r);
});

// ---- new sections from the menu ----

async function loadTemplates() {
  const reply = await api('/api/templates');
  const list = Array.isArray(reply) ? reply : [];
  view.templates = list;
  const sel = $('new-type');
  sel.innerHTML = '';
  for (const t of list) sel.add(new Option(t.type, t.type));
  fillTemplate();
}

// The lowest layer from `from` up where nothing plays between start and end.
function freeLayer(from, start, end) {
  const sections = view.model ? view.model.sections : [];
  for (let layer = from; ; layer++)
    if (!sections.some((s) => s.layer === layer && s.start < end && start < s.end)) return layer;
}

// Start, end and layer lines of the new section: at the play time, for five
// seconds, on a free layer.
function placement() {
  const start = Math.max(0, Math.floor((view.engine.time || 0) * 10) / 10);
  const end = Math.round((start + 5) * 10) / 10;
  return {start: String(start), end: String(end), layer: String(freeLayer(50, start, end))};
}

function place(text, p) {
  return text.replace(/^start .*$/m, 'start ' + p.start).replace(/^end .*$/m, 'end ' + p.end)
    .replace(/^layer .*$/m, 'layer ' + p.layer);
}

function fillTemplate() {
  const t = view.templates.find((x) => x.type === $('new-type').value);
  if (!t) return;
  view.filled = placement();
  $('new-text').value = place(t.text, view.filled);
  showError('add-error', '');
}

$('new-type').addEventListener('change', fillTemplate);
$('add').addEventListener('click', async () => {
  // Lines still as the menu filled them in follow the play time now.
  let text = $('new-text').value;
  const was = view.filled, now = placement();
  if (was) {
    const kept = (key) => new RegExp('^' + key + ' ' + was[key].replace('.', '\\.') + '$', 'm').test(text);
    const p = {start: kept('start') ? now.start : null, end: kept('end') ? now.end : null,
               layer: kept('layer') ? now.layer : null};
    for (const key of ['start', 'end', 'layer'])
      if (p[key] !== null) text = text.replace(new RegExp('^' + key + ' .*$', 'm'), key + ' ' + p[key]);
  }
  const r = await api('/api/section/add', {file: $('new-file').value, text});
  showError('add-error', r.ok ? '' : r.error);
  if (r.ok) view.selected = r.section.uid;
  view.version = 0;
});

// ---- transport, undo, engine ----

async function command(op, extra) {
  const r = await api('/api/command', Object.assign({op}, extra || {}));
  if (!r.ok) showError('error', r.error);
}

$('play').addEventListener('click', () => command('play'));
$('pause').addEventListener('click', () => command('pause'));
$('restart').addEventListener('click', () => command('restart'));
// Undo and redo never touch typing not applied: when they change its section,
// the editor shows both versions.
for (const which of ['undo', 'redo']) {
  $(which).addEventListener('click', async () => {
    const r = await api('/api/' + which, {});
    showError('history-error', r.ok ? '' : r.error);
    view.version = 0;
  });
}
async function restartEngine() {
  const r = await api('/api/engine/restart', {});
  showError('history-error', r.ok ? '' : r.error);
  view.version = 0;
}
$('engine-restart').addEventListener('click', restartEngine);
$('restart-now').addEventListener('click', restartEngine);
$('engine-start').addEventListener('click', async () => {
  const r = await api('/api/engine/start', {});
  if (!r.ok) showError('error', r.error);
});
$('zoom').addEventListener('input', () => {
  view.pxPerSecond = Number($('zoom').value);
  if (view.model) renderModel();
});
$('timeline-pane').addEventListener('wheel', (ev) => {
  if (!ev.ctrlKey) return;
  ev.preventDefault();
  const z = Math.min(200, Math.max(4, view.pxPerSecond * (ev.deltaY < 0 ? 1.2 : 1 / 1.2)));
  view.pxPerSecond = z;
  $('zoom').value = z;
  if (view.model) renderModel();
}, {passive: false});

document.addEventListener('keydown', (ev) => {
  const typing = ev.target.tagName === 'TEXTAREA' || ev.target.tagName === 'INPUT' || ev.target.tagName === 'SELECT';
  if (typing) {
    if (ev.target.id === 'editor' && ev.ctrlKey && ev.key === 'Enter') { ev.preventDefault(); applyEditor(); }
    return;
  }
  if (ev.key === ' ') { ev.preventDefault(); command(view.engine.state === 2 ? 'pause' : 'play'); }
  else if (ev.key === 'Home') command('restart');
  else if (ev.key === 'ArrowLeft') command('seek', {time: Math.max(0, (view.engine.time || 0) - (ev.shiftKey ? 10 : 1))});
  else if (ev.key === 'ArrowRight') command('seek', {time: (view.engine.time || 0) + (ev.shiftKey ? 10 : 1)});
  else if (ev.ctrlKey && ev.key === 'z') $('undo').click();
  else if (ev.ctrlKey && ev.key === 'c') copySelection();
  else if (ev.ctrlKey && ev.key === 'v') { ev.preventDefault(); pasteAt(view.engine.time || 0); }
  else if (ev.ctrlKey && ev.key === 'd') {
    ev.preventDefault();
    copySelection();
    pasteAt(Math.max(...view.clipboard.map((c) => c.end)));
  } else if (!ev.ctrlKey && (ev.key === 'g' || ev.key === 'G')) { view.snap = !view.snap; renderSnap(); }
  else if (!ev.ctrlKey && (ev.key === 'b' || ev.key === 'B')) addBookmark(view.engine.time || 0);
  else if (ev.key === 'Escape') { view.selection = new Set(); select(view.selected); }
  else if (ev.ctrlKey && ev.key === 'y') $('redo').click();
  else if (ev.key === 'Delete' && view.selected) $('delete').click();
});

// ---- frame preview: the engine saves a TGA, the page draws it ----

function drawTga(buffer) {
  const b = new Uint8Array(buffer);
  if (b.length < 18) throw new Error('frame too short');
  const idLength = b[0], type = b[2];
  const w = b[12] | (b[13] << 8), h = b[14] | (b[15] << 8), bpp = b[16], desc = b[17];
  if (type !== 2 || (bpp !== 24 && bpp !== 32) || !w || !h) throw new Error('frame is not an uncompressed true-colour TGA');
  const px = bpp / 8, base = 18 + idLength;
  if (b.length < base + w * h * px) throw new Error('frame data cut short');
  const canvas = $('frame');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  const img = ctx.createImageData(w, h);
  const topFirst = (desc & 0x20) !== 0;
  for (let y = 0; y < h; y++) {
    const src = base + (topFirst ? y : h - 1 - y) * w * px;
    for (let x = 0; x < w; x++) {
      const i = src + x * px, o = (y * w + x) * 4;
      img.data[o] = b[i + 2];
      img.data[o + 1] = b[i + 1];
      img.data[o + 2] = b[i];
      img.data[o + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
}

let grabbing = false;
async function grabFrame() {
  if (grabbing) return;
  grabbing = true;
  try {
    drawTga(await api('/api/frame', undefined, true));
    showError('preview-error', '');
    $('frame').dataset.frames = String(Number($('frame').dataset.frames || 0) + 1);
  } catch (e) {
    showError('preview-error', String(e.message || e));
  } finally {
    grabbing = false;
  }
}

$('preview-grab').addEventListener('click', grabFrame);
setInterval(() => { if ($('preview-live').checked && view.engine.connected) grabFrame(); }, 400);

loadTemplates();
loadWave();
loadBookmarks();
renderSnap();
poll();
