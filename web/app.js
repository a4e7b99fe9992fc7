// The browser view's page: shows every box's latest frame, turns pointer
// events into mouse events for the box, sends message lines, follows the
// console and edits attributes in the inspector. One WebSocket brings the
// frames, the console lines and the inspected box's attributes as they
// change, and takes the pointer events up; lines, sizes and attribute edits
// are plain requests.
'use strict';

const SHIFT_LOCK_BIT = 2;   // modifier bit that keeps a drag on the pressed slider
const MAX_TOUCHES = 15;     // touch indexes 0..14, one per finger
const MAX_CONSOLE_LINES = 1000;

const state = {
  boxes: new Map(),         // name -> box record
  cords: [],                // { from, outlet, to } by box name
  zoom: 1,
  inspected: null,          // the box record shown in the inspector
};

const $ = (id) => document.getElementById(id);
const enc = encodeURIComponent;

// ---- Requests ----------------------------------------------------------------

// POSTs a JSON body; resolves to the JSON answer, rejects with the server's
// error text.
async function post(path, body) {
  const res = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  let answer = {};
  try { answer = await res.json(); } catch (_) { /* a body that is not JSON */ }
  if (!res.ok) throw new Error(answer.error || `${res.status} ${res.statusText}`);
  return answer;
}

// One request in flight per channel: later sends wait and are merged by
// `merge`, so events keep their order and a slow server gets fewer requests.
function channel(send, merge) {
  let pending = null, busy = false;
  async function pump() {
    busy = true;
    while (pending !== null) {
      const item = pending;
      pending = null;
      try { await send(item); } catch (err) { note(`request failed: ${err.message}`); }
    }
    busy = false;
  }
  return (item) => {
    pending = pending === null ? item : merge(pending, item);
    if (!busy) pump();
  };
}

// ---- Console -----------------------------------------------------------------

// Lines are drawn once an animation frame, so a flood of output costs one
// layout a frame; only the newest MAX_CONSOLE_LINES are kept, on the page and
// while paused, and the console says how many it let go.
const FOLD_WORDS = 24;   // a longer line shows its first FOLD_SHOWN words and a count
const FOLD_SHOWN = 12;
const consoleState = { held: [], dropped: 0, scheduled: false, box: '', kind: '' };

// `box` is the box the line is about, as the server reads its name.
function addConsoleLine(text, kind, box) {
  const held = consoleState.held;
  held.push([text, kind || '', box || '']);
  if (held.length > MAX_CONSOLE_LINES) consoleState.dropped += held.splice(0, held.length - MAX_CONSOLE_LINES).length;
  if (!consoleState.scheduled && !$('console-pause').checked) {
    consoleState.scheduled = true;
    requestAnimationFrame(flushConsole);
  }
}

function shownByFilter(el) {
  return (!consoleState.box || el.dataset.box === consoleState.box) &&
    (!consoleState.kind || el.dataset.kind === consoleState.kind);
}

function lineElement(text, kind, box) {
  const el = document.createElement('div');
  el.className = `line ${kind}`;
  el.dataset.kind = kind;
  el.dataset.box = box;
  const w = text.split(' ');
  if (w.length > FOLD_WORDS) {
    el.classList.add('folded');
    el.textContent = `${w.slice(0, FOLD_SHOWN).join(' ')} `;
    const more = document.createElement('button');
    more.type = 'button';
    more.className = 'more';
    more.textContent = `… ${w.length - FOLD_SHOWN} more`;
    more.setAttribute('aria-label', `show all ${w.length} words of the line`);
    more.addEventListener('click', () => { el.classList.remove('folded'); el.textContent = text; });
    el.appendChild(more);
  } else {
    el.textContent = text;
  }
  el.hidden = !shownByFilter(el);
  return el;
}

function flushConsole() {
  consoleState.scheduled = false;
  if ($('console-pause').checked) return;
  const log = $('console');
  const frag = document.createDocumentFragment();
  for (const [text, kind, box] of consoleState.held) frag.appendChild(lineElement(text, kind, box));
  consoleState.held = [];
  log.appendChild(frag);
  for (let extra = log.childElementCount - MAX_CONSOLE_LINES; extra > 0; extra--) {
    log.firstElementChild.remove();
    consoleState.dropped++;
  }
  $('console-dropped').textContent = consoleState.dropped ? `${consoleState.dropped} older lines dropped` : '';
  if ($('console-follow').checked) log.scrollTop = log.scrollHeight;
}

function filterConsole() {
  consoleState.box = $('console-box').value;
  consoleState.kind = $('console-kind').value;
  for (const el of $('console').children) el.hidden = !shownByFilter(el);
}

function note(text) { addConsoleLine(text, 'note'); }

// ---- Boxes -------------------------------------------------------------------

function addBox(info) {
  const el = $('box-template').content.firstElementChild.cloneNode(true);
  const box = {
    name: info.name, el, cls: info.class,
    frame: el.querySelector('.frame'),
    canvas: el.querySelector('.frame canvas'),
    width: info.width, height: info.height,
    shown: 0,                 // the version of the frame on the canvas
    touches: new Map(),     // pointerId -> touch index
    resizing: null,
  };
  el.dataset.name = info.name;
  el.querySelector('.box-name').textContent = info.name;
  el.querySelector('.box-class').textContent = info.class;
  el.querySelector('.inspect').addEventListener('click', () => openInspector(box));
  box.sendMouse = (events) => {
    for (let i = 0; i < events.length; i += 500)
      sendSocket({ type: 'mouse', box: box.name, events: events.slice(i, i + 500) });
  };
  box.sendSize = channel(
    (size) => post(`/api/box/${enc(box.name)}/size`, size).then((r) => setBoxSize(box, r.width, r.height)),
    (_, b) => b);
  box.frame.setAttribute('aria-label', `box ${info.name}`);
  wirePointer(box);
  wireCorner(box);
  wireLine(box);
  wireKeys(box);
  box.outlets = info.outlets || 1;
  setBoxSize(box, info.width, info.height);
  placeBox(box, info.x || 0, info.y || 0);
  $('boxes').appendChild(el);
  state.boxes.set(info.name, box);
  // A box that grows or shrinks (its frame, a wrapped header) moves its cords.
  new ResizeObserver(() => layoutCanvas()).observe(el);
  return box;
}

function setBoxSize(box, width, height) {
  if (!(width > 0 && height > 0)) return;
  box.width = width;
  box.height = height;
  if (!box.resizing) {
    box.frame.style.width = `${width}px`;
    box.frame.style.height = `${height}px`;
  }
  box.el.querySelector('.box-size').textContent = `${width} x ${height}`;
  layoutCanvas();
}

// Draws a frame from the socket: a little-endian header length, the JSON
// header, then the PNG. Decoding is asynchronous, so a frame that finishes
// after a newer one is dropped.
async function showFrame(data) {
  const n = new DataView(data).getUint32(0, true);
  const head = JSON.parse(new TextDecoder().decode(new Uint8Array(data, 4, n)));
  const box = state.boxes.get(head.box);
  if (!box || head.version <= box.shown) return;
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([new Uint8Array(data, 4 + n)], { type: 'image/png' }));
  } catch (_) { return; }
  if (head.version <= box.shown) { bitmap.close(); return; }
  if (!box.resizing && (head.width !== box.width || head.height !== box.height))
    setBoxSize(box, head.width, head.height);
  // The canvas holds the box at the page's own pixel scale, so that a 2x
  // screen shows it sharp; a frame painted for another page's scale is fitted.
  const c = box.canvas;
  const scale = pageScale();
  const w = Math.ceil(head.width * scale), h = Math.ceil(head.height * scale);
  if (c.width !== w || c.height !== h) {
    c.width = w;
    c.height = h;
  }
  if (bitmap.width === w && bitmap.height === h) c.getContext('2d').drawImage(bitmap, 0, 0);
  else c.getContext('2d').drawImage(bitmap, 0, 0, w, h);
  bitmap.close();
  box.shown = head.version;
  box.frame.dataset.version = String(head.version);
  // A new frame may show new values: the keyboard and the undo of the next
  // drag start from them. Only for the box under the pointer or focused (a
  // chain of boxes fed by a drag would ask for all of theirs), not during a
  // drag, and a few times a second.
  const near = box.hover || document.activeElement === box.frame;
  if (near && box.touches.size === 0 && !box.valuesTimer)
    box.valuesTimer = setTimeout(() => { box.valuesTimer = null; loadValues(box); }, 100);
}

// A box-local point in whole pixels, the pixel under the pointer, as a
// desktop host gives it: the frame shows the box at its own size, but a
// zoomed page would scale it, so the point is scaled back first.
function localPoint(box, e) {
  const r = box.frame.getBoundingClientRect();
  return {
    x: Math.floor((e.clientX - r.left) * (box.width / (r.width || 1))),
    y: Math.floor((e.clientY - r.top) * (box.height / (r.height || 1))),
  };
}

function freeTouchIndex(box) {
  const used = new Set(box.touches.values());
  for (let i = 0; i < MAX_TOUCHES; i++) if (!used.has(i)) return i;
  return -1;
}

function wirePointer(box) {
  const f = box.frame;
  const event = (kind, e) => {
    const p = localPoint(box, e);
    return { kind, x: p.x, y: p.y, touch: box.touches.get(e.pointerId), mods: e.shiftKey ? SHIFT_LOCK_BIT : 0 };
  };
  const send = (kind, e) => box.sendMouse([event(kind, e)]);
  // The readout follows the pointer over the box and through a drag. A
  // drag held by Shift stays on the pressed slider.
  const point = (e, dragging) => {
    const p = localPoint(box, e);
    const held = box.pointed && box.pointed.held;
    if (held) box.kb.vertical ? (p.x = held.x) : (p.y = held.y);
    box.pointed = { ...p, dragging, held };
    showReadout(box);
  };
  // The values before a drag are at hand when it starts, for its undo.
  f.addEventListener('pointerenter', () => { box.hover = true; loadValues(box); });
  f.addEventListener('pointerleave', () => {
    box.hover = false;
    if (box.touches.size) return;
    box.pointed = null;
    showReadout(box);
  });
  f.addEventListener('pointermove', (e) => {
    if (e.target.classList.contains('corner') || box.resizing) return;
    point(e, box.touches.size > 0);
  });
  // A double click opens the numeric entry for the slider under the pointer.
  f.addEventListener('dblclick', async (e) => {
    if (e.target.classList.contains('corner')) return;
    const p = localPoint(box, e);
    if (!box.kb.values) await loadValues(box);
    if (!box.kb.values || !box.kb.values.length) return;
    box.kb.index = sliderAt(box, p);
    describeSlider(box);
    openEntry(box);
  });
  f.addEventListener('pointerdown', (e) => {
    if (e.target.classList.contains('corner')) return;
    if (box.touches.size === 0) box.dragBefore = box.kb.values ? [...box.kb.values] : null;
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    const touch = freeTouchIndex(box);
    if (touch < 0) return;  // more fingers than the box has touch slots
    box.touches.set(e.pointerId, touch);
    f.setPointerCapture(e.pointerId);
    e.preventDefault();
    send('down', e);
    if (box.touches.size === 1) {
      box.pointed = null;
      const p = localPoint(box, e);
      if (e.shiftKey) box.pointed = { held: p };
      point(e, true);
    }
  });
  f.addEventListener('pointermove', (e) => {
    if (!box.touches.has(e.pointerId)) return;
    // Moves that the browser merged into this one are sent too, so that a
    // quick drag reaches every slider it crossed.
    const moves = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
    box.sendMouse((moves.length ? moves : [e]).map((m) => event('drag', m)));
  });
  const end = (e) => {
    if (!box.touches.has(e.pointerId)) return;
    send('up', e);
    box.touches.delete(e.pointerId);
    if (box.touches.size === 0) {
      box.pointed = box.hover ? { ...localPoint(box, e), dragging: false } : null;
      showReadout(box);
    }
    if (box.touches.size === 0 && box.dragBefore) {
      // Kept in its place among the edits now; its redo line follows once
      // the values after it are known.
      const edit = { box, back: valuesLine(box.dragBefore, box.kb.integer), forth: null };
      box.dragBefore = null;
      remember(box, edit.back, '');
      undo.done.push(edit);
      if (undo.done.length > MAX_UNDO) undo.done.shift();
      valuesAfterFrame(box).then((after) => {
        edit.forth = valuesLine(after, box.kb.integer);
        if (!edit.forth || edit.forth === edit.back) {
          undo.done = undo.done.filter((e) => e !== edit);
          undo.undone = undo.undone.filter((e) => e !== edit);
        }
      });
    }
  };
  f.addEventListener('pointerup', end);
  f.addEventListener('pointercancel', end);
}

// ---- The patch canvas -------------------------------------------------------------

// A box stands at its patching_rect position on the canvas; nothing the
// page opens or resizes moves another box.
const CANVAS_MARGIN = 16;
function placeBox(box, x, y) {
  box.el.style.left = `${CANVAS_MARGIN + x}px`;
  box.el.style.top = `${CANVAS_MARGIN + y}px`;
  layoutCanvas();
}

// Sizes the canvas to its boxes and draws the cords, from an outlet on a
// box's lower edge (outlets spread from its left to its right end) to the
// inlet at the upper left of the box it reaches. Once a frame at most.
let layoutPending = false;
function layoutCanvas() {
  if (layoutPending) return;
  layoutPending = true;
  requestAnimationFrame(() => {
    layoutPending = false;
    const canvas = $('boxes');
    let right = 0, bottom = 0;
    for (const b of state.boxes.values()) {
      right = Math.max(right, b.el.offsetLeft + b.el.offsetWidth);
      bottom = Math.max(bottom, b.el.offsetTop + b.el.offsetHeight);
    }
    canvas.style.width = `${right + CANVAS_MARGIN}px`;
    canvas.style.height = `${bottom + CANVAS_MARGIN}px`;
    const svg = $('cords');
    svg.setAttribute('width', String(right + CANVAS_MARGIN));
    svg.setAttribute('height', String(bottom + CANVAS_MARGIN));
    const frameAt = (b) => ({
      x: b.el.offsetLeft + b.frame.offsetLeft, y: b.el.offsetTop + b.frame.offsetTop,
      w: b.frame.offsetWidth, h: b.frame.offsetHeight,
    });
    const paths = [];
    for (const c of state.cords) {
      const from = state.boxes.get(c.from), to = state.boxes.get(c.to);
      if (!from || !to) continue;
      const a = frameAt(from), z = frameAt(to);
      const x1 = a.x + (from.outlets > 1 ? (c.outlet * (a.w - 1)) / (from.outlets - 1) : 0), y1 = a.y + a.h;
      const x2 = z.x, y2 = z.y;
      const bend = Math.max(30, Math.abs(y2 - y1) / 2);
      const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
      p.setAttribute('class', 'cord');
      p.setAttribute('d', `M ${x1} ${y1} C ${x1} ${y1 + bend}, ${x2} ${y2 - bend}, ${x2} ${y2}`);
      p.dataset.from = c.from;
      p.dataset.to = c.to;
      p.dataset.outlet = String(c.outlet);
      paths.push(p);
    }
    svg.replaceChildren(...paths);
  });
}

function setZoom(z) {
  state.zoom = Math.min(4, Math.max(0.25, z));
  $('boxes').style.transform = state.zoom === 1 ? '' : `scale(${state.zoom})`;
  $('zoom-level').textContent = `${Math.round(state.zoom * 100)}%`;
}

// Dragging the corner proposes sizes; the box's own rule decides the size.
function wireCorner(box) {
  const c = box.frame.querySelector('.corner');
  c.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    e.stopPropagation();
    c.setPointerCapture(e.pointerId);
    box.resizing = { id: e.pointerId, x: e.clientX, y: e.clientY, w: box.width, h: box.height };
  });
  c.addEventListener('pointermove', (e) => {
    const r = box.resizing;
    if (!r || r.id !== e.pointerId) return;
    // The corner stays under the pointer at any zoom.
    const width = Math.max(1, Math.round(r.w + (e.clientX - r.x) / state.zoom));
    const height = Math.max(1, Math.round(r.h + (e.clientY - r.y) / state.zoom));
    box.frame.style.width = `${width}px`;
    box.frame.style.height = `${height}px`;
    box.sendSize({ width, height });
  });
  const end = (e) => {
    if (!box.resizing || box.resizing.id !== e.pointerId) return;
    box.resizing = null;
    setBoxSize(box, box.width, box.height);  // snap to what the box accepted
  };
  c.addEventListener('pointerup', end);
  c.addEventListener('pointercancel', end);
}

// Sends a line to the box as if typed under it; the server echoes it on the
// console, so every edit from the page can be retraced and saved.
async function sendLine(box, line) {
  const status = box.el.querySelector('.line-status');
  try {
    await post(`/api/box/${enc(box.name)}/line`, { line });
    return true;
  } catch (err) {
    status.className = 'line-status error';
    status.textContent = err.message;
    return false;
  }
}

// A number as a script atom: integers in integer mode, else a float that
// reads back as one ("1." for one), without the noise of repeated steps.
function numberAtom(v, integer) {
  if (integer) return String(Math.round(v));
  const t = String(Number(v.toPrecision(12)));
  return /^-?\d+$/.test(t) ? `${t}.` : t;
}

// ---- Undo ----------------------------------------------------------------------

// Every edit from the page keeps the two lines that undo and redo it; undo
// and redo send them like any line, so the console shows them too. A drag,
// a step or an entry is undone by the values before it, an inspector change
// by the attribute's value before it, a typed line by the values before it.
const MAX_UNDO = 200;
const undo = { done: [], undone: [] };

// Keeps an edit (`forth` empty: only clears what could be redone).
function remember(box, back, forth) {
  undo.undone = [];
  if (!back || !forth || back === forth) return;
  undo.done.push({ box, back, forth });
  if (undo.done.length > MAX_UNDO) undo.done.shift();
}

async function replay(from, to, line) {
  const edit = from.pop();
  if (!edit) return;
  if (!edit[line]) { from.push(edit); return; }  // a drag whose values are not back yet
  to.push(edit);
  await sendLine(edit.box, edit[line]);
  loadValues(edit.box);
  if (state.inspected === edit.box) refreshInspector();
}

const valuesLine = (values, integer) => (values ? `list ${values.map((v) => numberAtom(v, integer)).join(' ')}` : null);

// The box's values once the frame after the last event has come: mouse
// events and paints run in order on the server's drawing thread.
async function valuesAfterFrame(box) {
  const seen = box.shown;
  for (let t = 0; t < 25 && box.shown === seen; t++) await new Promise((r) => setTimeout(r, 20));
  await loadValues(box);
  return box.kb.values ? [...box.kb.values] : null;
}

document.addEventListener('keydown', (e) => {
  const key = e.key.toLowerCase();
  if (!(e.ctrlKey || e.metaKey) || (key !== 'z' && key !== 'y')) return;
  // A text field keeps its own undo.
  const t = e.target;
  if (t && (t.matches('textarea, input:not([type=checkbox]):not([type=color])'))) return;
  e.preventDefault();
  if (key === 'y' || e.shiftKey) replay(undo.undone, undo.done, 'forth');
  else replay(undo.done, undo.undone, 'back');
});

// ---- Keyboard ------------------------------------------------------------------

// The frame is a slider for the keyboard: Left and Right choose a slider, Up
// and Down step its value by a hundredth of the range (1 in integer mode),
// Page Up and Page Down by a tenth, Home and End go to the ends, Enter opens
// a field for a number. Each change goes as a "select N V" line.
function wireKeys(box) {
  const f = box.frame;
  f.tabIndex = 0;
  f.setAttribute('role', 'slider');
  // `edits` counts the page's own changes and `sending` those not yet
  // answered: values fetched across one of them may predate it.
  box.kb = { index: 0, values: null, lo: 0, hi: 1, integer: false, edits: 0, sending: 0 };
  f.addEventListener('focus', () => loadValues(box));
  f.addEventListener('keydown', (e) => {
    const k = box.kb;
    if (!k.values) return;
    const span = k.hi - k.lo;
    const step = k.integer ? 1 : span / 100;
    const page = k.integer ? Math.max(1, Math.round(span / 10)) : span / 10;
    const v = k.values[k.index];
    const moves = {
      ArrowUp: v + step, ArrowDown: v - step, PageUp: v + page, PageDown: v - page,
      Home: k.lo, End: k.hi,
    };
    // The readout follows the keyboard from its first key until the pointer moves again.
    const ours = e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'Enter' || e.key in moves;
    if (ours && box.touches.size === 0) box.pointed = null;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      k.index = Math.max(0, Math.min(k.values.length - 1, k.index + (e.key === 'ArrowRight' ? 1 : -1)));
      describeSlider(box);
    } else if (e.key in moves) {
      setSlider(box, k.index, moves[e.key]);
    } else if (e.key === 'Enter') {
      openEntry(box);
    } else {
      return;
    }
    e.preventDefault();
  });
  const form = box.el.querySelector('.entry');
  const input = form.querySelector('input');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const v = Number(input.value);
    form.hidden = true;
    f.focus();
    if (input.value.trim() !== '' && Number.isFinite(v)) setSlider(box, box.kb.index, v);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    form.hidden = true;
    f.focus();
  });
}

async function loadValues(box) {
  try {
    const k = box.kb;
    const edits = k.edits;
    const r = await fetch(`/api/box/${enc(box.name)}/values`).then((x) => x.json());
    if (!Array.isArray(r.values)) return;
    // An answer that crossed a step of the page's own would undo it here; the
    // next frame asks again.
    if (k.sending > 0 || k.edits !== edits) return;
    k.values = r.values.map(Number);
    if (r.range) {
      const [a, b] = r.range.map(Number);
      k.range = [a, b];
      k.lo = Math.min(a, b);
      k.hi = Math.max(a, b);
    }
    k.integer = !!r.integer;
    k.vertical = r.orientation !== 0;
    k.index = Math.min(k.index, k.values.length - 1);
    describeSlider(box);
  } catch (_) { /* the next focus asks again */ }
}

function describeSlider(box) {
  const k = box.kb, f = box.frame;
  const v = k.values[k.index];
  const text = `slider ${k.index + 1} of ${k.values.length}: ${numberAtom(v, k.integer)}`;
  f.setAttribute('aria-valuemin', String(k.lo));
  f.setAttribute('aria-valuemax', String(k.hi));
  f.setAttribute('aria-valuenow', String(v));
  f.setAttribute('aria-valuetext', text);
  showReadout(box);
}

// The slider under a box-local point, in equal cells across the box as the
// box itself maps a point, so the readout names the slider a press would take.
function sliderAt(box, p) {
  const n = box.kb.values.length;
  const offset = box.kb.vertical ? p.x : p.y;
  const extent = box.kb.vertical ? box.width : box.height;
  return Math.min(n - 1, Math.max(0, Math.floor((offset * n) / extent)));
}

// The value a drag to `p` gives, as the box computes it: along the height
// from the bottom when the sliders stand, else along the width up to the far
// edge of the pointed column; whole numbers in integer mode, held to the range.
function valueAt(box, p) {
  const k = box.kb;
  const [lo, hi] = k.range || [k.lo, k.hi];
  let v = k.vertical ? lo + ((box.height - p.y) * (hi - lo)) / box.height
    : lo + ((p.x + 1) * (hi - lo)) / box.width;
  if (k.integer) v = Math.sign(v) * Math.round(Math.abs(v));
  return Math.min(k.hi, Math.max(k.lo, v));
}

// The readout names the slider under the pointer and its value (during a
// drag, the value the drag gives it); away from the pointer, the slider the
// keyboard chose.
function showReadout(box) {
  const k = box.kb;
  if (!k.values || !k.values.length) return;
  const p = box.pointed;
  let index = k.index, v = k.values[k.index];
  if (p) {
    index = sliderAt(box, p);
    v = p.dragging ? valueAt(box, p) : k.values[index];
  }
  box.el.querySelector('.readout').textContent = `slider ${index + 1} of ${k.values.length}: ${numberAtom(v, k.integer)}`;
}

// Sets slider `index` (from 0) within the range, as the box would clip it.
function setSlider(box, index, value) {
  const k = box.kb;
  let v = Math.min(k.hi, Math.max(k.lo, value));
  if (k.integer) v = Math.round(v);
  const before = k.values[index];
  k.values[index] = v;
  describeSlider(box);
  const line = (x) => `select ${index + 1} ${numberAtom(x, k.integer)}`;
  remember(box, line(before), line(v));
  k.edits++;
  k.sending++;
  sendLine(box, line(v)).finally(() => { k.sending--; k.edits++; });
}

function openEntry(box) {
  const form = box.el.querySelector('.entry');
  const input = form.querySelector('input');
  const k = box.kb;
  form.querySelector('.entry-label').textContent = `slider ${k.index + 1}`;
  input.setAttribute('aria-label', `value of slider ${k.index + 1} of box ${box.name}`);
  input.step = k.integer ? '1' : 'any';
  input.value = String(k.values[k.index]);
  form.hidden = false;
  input.focus();
  input.select();
}

function wireLine(box) {
  const form = box.el.querySelector('.line-form');
  const input = form.querySelector('.line-input');
  const status = box.el.querySelector('.line-status');
  const history = [];
  let back = 0;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const line = input.value.trim();
    if (!line) return;
    status.className = 'line-status';
    status.textContent = 'sending...';
    try {
      await loadValues(box);
      const before = valuesLine(box.kb.values, box.kb.integer);
      await post(`/api/box/${enc(box.name)}/line`, { line });
      remember(box, before, line);
      status.textContent = '';
      history.push(line);
      back = 0;
      input.value = '';
      if (state.inspected === box) refreshInspector();
    } catch (err) {
      status.className = 'line-status error';
      status.textContent = err.message;
    }
  });
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    back = Math.min(history.length, Math.max(0, back + (e.key === 'ArrowUp' ? 1 : -1)));
    input.value = back ? history[history.length - back] : '';
    e.preventDefault();
  });
}

// ---- Inspector ---------------------------------------------------------------

// Words of an attribute's printed value: "0. 1." gives ["0.", "1."]. Quoted
// symbols keep their blanks.
function words(text) {
  return text.match(/"(?:\\.|[^"\\])*"|\S+/g) || [];
}
const isFloatWord = (w) => /^[-+]?(\d+\.\d*|\.\d+|\d+(\.\d*)?e[-+]?\d+|inf|nan)$/i.test(w);
const isNumberWord = (w) => /^[-+]?\d+$/.test(w) || isFloatWord(w);
// A number typed into a float field still reads back as a float.
const asFloat = (s) => (/^[-+]?\d+$/.test(s.trim()) ? `${s.trim()}.` : s.trim());

function hexColor(rgb) {
  return '#' + rgb.map((c) => Math.round(Math.min(1, Math.max(0, Number(c))) * 255)
    .toString(16).padStart(2, '0')).join('');
}
function rgbOfHex(hex) {
  return [1, 3, 5].map((i) => (parseInt(hex.substr(i, 2), 16) / 255).toFixed(4));
}

function control(attr, set) {
  const box = document.createElement('div');
  box.className = 'controls';
  const add = (el) => { el.disabled = attr.disabled; box.appendChild(el); return el; };
  const value = attr.value || [];
  if (attr.style === 'enumindex' && Array.isArray(attr.enumvals)) {
    const sel = add(document.createElement('select'));
    attr.enumvals.forEach((label, i) => sel.add(new Option(String(label), String(i))));
    sel.value = String(value[0]);
    sel.addEventListener('change', () => set(sel.value));
  } else if (attr.style === 'onoff') {
    const cb = add(document.createElement('input'));
    cb.type = 'checkbox';
    cb.checked = Number(value[0]) !== 0;
    cb.addEventListener('change', () => set(cb.checked ? '1' : '0'));
  } else if (attr.style === 'rgba' && value.length >= 3) {
    const pick = add(document.createElement('input'));
    pick.type = 'color';
    pick.value = hexColor(value.slice(0, 3));
    const alpha = add(document.createElement('input'));
    alpha.type = 'number';
    alpha.min = '0'; alpha.max = '1'; alpha.step = '0.01';
    alpha.value = String(value[3] ?? 1);
    alpha.title = 'alpha';
    pick.setAttribute('aria-label', `${attr.label || attr.name} colour`);
    alpha.setAttribute('aria-label', `${attr.label || attr.name} alpha`);
    const send = () => set([...rgbOfHex(pick.value), asFloat(alpha.value || '1')].join(' '));
    pick.addEventListener('change', send);
    alpha.addEventListener('change', send);
  } else {
    const w = words(attr.text || '');
    if (w.length && w.length <= 8 && w.every(isNumberWord)) {
      // One field per number; floats stay floats when typed as whole numbers.
      const fields = w.map((word) => {
        const f = add(document.createElement('input'));
        f.type = 'number';
        f.step = isFloatWord(word) ? 'any' : '1';
        f.value = word.replace(/\.$/, '');
        f.dataset.float = isFloatWord(word) ? '1' : '';
        return f;
      });
      // Each field of a rectangle says which it is; other lists count.
      const parts = fields.length === 4 && /rect$/.test(attr.name) ? ['x', 'y', 'width', 'height'] : null;
      if (fields.length > 1)
        fields.forEach((f, i) => f.setAttribute('aria-label', `${attr.label || attr.name} ${parts ? parts[i] : i + 1}`));
      const send = () => set(fields.map((f) => (f.dataset.float ? asFloat(f.value) : f.value.trim()))
        .join(' '));
      fields.forEach((f) => f.addEventListener('change', send));
    } else {
      const t = add(document.createElement('input'));
      t.type = 'text';
      t.value = attr.text || '';
      t.addEventListener('change', () => set(t.value));
    }
  }
  return box;
}

function renderInspector(groups) {
  const body = $('inspector-body');
  body.replaceChildren();
  for (const g of groups) {
    const set = document.createElement('fieldset');
    set.className = 'group';
    set.dataset.category = g.category;
    const legend = document.createElement('legend');
    legend.textContent = g.category;
    set.appendChild(legend);
    for (const a of g.attrs) {
      const row = document.createElement('div');
      row.className = a.disabled ? 'attr disabled' : 'attr';
      row.dataset.attr = a.name;
      const label = document.createElement('label');
      label.textContent = a.label || a.name;
      label.title = a.name;
      row.appendChild(label);
      const controls = control(a, (text) => setAttr(a, text));
      // The label names its control and toggles or focuses it when clicked.
      const first = controls.firstElementChild;
      if (first) {
        first.id = `attr-${a.name}`;
        label.htmlFor = first.id;
      }
      row.appendChild(controls);
      set.appendChild(row);
    }
    body.appendChild(set);
  }
}

async function setAttr(attr, text) {
  const box = state.inspected;
  const name = attr.name;
  if (!box) return;
  try {
    // Kept before the answer comes, so that an undo right after the change
    // finds it; taken back when the box refuses the value.
    remember(box, `${name} ${attr.text}`, `${name} ${text}`);
    const kept = undo.done.at(-1);
    const r = await post(`/api/box/${enc(box.name)}/attr`, { name, value: text }).catch((err) => {
      if (undo.done.at(-1) === kept) undo.done.pop();
      throw err;
    });
    // The box may hold a value to its bounds: say what it kept.
    $('inspector-error').textContent = r.held ? `${attr.label || name} was held to ${r.held}` : '';
    if (name === 'patching_rect') {
      const now = r.groups.flatMap((g) => g.attrs).find((a) => a.name === name);
      if (now) placeBox(box, Number(now.value[0]), Number(now.value[1]));
    }
    if (state.inspected === box) renderInspector(r.groups);
  } catch (err) {
    $('inspector-error').textContent = `${name}: ${err.message}`;
    refreshInspector();
  }
}

// Attributes pushed by the socket after a change of the inspected box.
function showAttrs(name, groups) {
  const box = state.inspected;
  if (!box || box.name !== name) return;
  const focused = document.activeElement;
  if (focused && $('inspector').contains(focused) && focused.matches('input, select')) return;
  renderInspector(groups);
}

let refreshing = null;
async function refreshInspector() {
  const box = state.inspected;
  if (!box || refreshing) return;
  // A field being typed into, or a menu or colour picker held open, is not
  // rebuilt under the user's fingers; setting a value re-renders anyway.
  const focused = document.activeElement;
  if (focused && $('inspector').contains(focused) && focused.matches('input, select')) return;
  refreshing = fetch(`/api/box/${enc(box.name)}/attrs`).then((r) => r.json());
  try {
    const r = await refreshing;
    if (state.inspected === box && r.groups) renderInspector(r.groups);
  } catch (_) { /* the next change refreshes again */ }
  refreshing = null;
}

function openInspector(box) {
  if (state.inspected) state.inspected.el.classList.remove('inspected');
  state.inspected = box;
  box.el.classList.add('inspected');
  $('inspector').hidden = false;
  $('inspector-name').textContent = box.name;
  $('inspector-error').textContent = '';
  $('inspector-body').replaceChildren();
  sendSocket({ type: 'inspect', box: box.name });
  refreshInspector();
}

function closeInspector() {
  const box = state.inspected;
  if (box) box.el.classList.remove('inspected');
  // Focus inside the panel goes back to the box it inspected.
  if (box && $('inspector').contains(document.activeElement)) box.frame.focus();
  state.inspected = null;
  $('inspector').hidden = true;
  sendSocket({ type: 'inspect', box: null });
}

// ---- Live updates --------------------------------------------------------------

function setStatus(text, cls) {
  const s = $('status');
  s.textContent = text;
  s.className = `status ${cls}`;
}

const socket = { ws: null, open: false };

// Image pixels to a CSS pixel for the frames: the device pixel ratio as a
// whole number the server paints at.
function pageScale() {
  return Math.min(3, Math.max(1, Math.round(window.devicePixelRatio || 1)));
}

// Asks for frames at the page's scale now and again whenever it changes
// (the window moved to another screen, the page was zoomed).
function watchScale() {
  const dpr = window.devicePixelRatio || 1;
  matchMedia(`(resolution: ${dpr}dppx)`).addEventListener('change', () => {
    sendSocket({ type: 'scale', scale: pageScale() });
    watchScale();
  }, { once: true });
}

// A script opened on the page runs while no page is connected; the next
// greeting says how it went, once for each script.
function sayLoadResult(load) {
  if (!load || String(load.n) === sessionStorage.getItem('norva-load-seen')) return;
  sessionStorage.setItem('norva-load-seen', String(load.n));
  const banner = $('load-result');
  if (load.ok) {
    banner.hidden = true;
    return;
  }
  banner.textContent = `The script was not opened: line ${load.line}: ${load.error}. The patch was left as it was.`;
  banner.hidden = false;
}

function sendSocket(message) {
  if (socket.open) socket.ws.send(JSON.stringify(message));
}

function onMessage(m) {
  if (m.type === 'hello') {
    sayLoadResult(m.load);
    // After a lost connection the server most often serves the same boxes:
    // the page keeps what the user had open (the inspector, typed lines,
    // undo). Other boxes (a script was loaded) start the canvas again.
    const same = m.boxes.length === state.boxes.size &&
      m.boxes.every((b) => state.boxes.has(b.name) && state.boxes.get(b.name).cls === b.class);
    if (same) {
      for (const b of m.boxes) {
        const box = state.boxes.get(b.name);
        placeBox(box, b.x || 0, b.y || 0);
        setBoxSize(box, b.width, b.height);
      }
    } else {
      closeInspector();
      for (const box of state.boxes.values()) box.el.remove();
      state.boxes.clear();
      $('console-box').replaceChildren(new Option('all', ''));
      undo.done = [];
      undo.undone = [];
      for (const b of m.boxes) {
        if (state.boxes.has(b.name)) continue;
        addBox(b);
        $('console-box').add(new Option(b.name, b.name));
      }
    }
    state.cords = m.cords || [];
    layoutCanvas();
  } else if (m.type === 'lines') {
    if (m.missed) note('(older console lines were dropped)');
    for (const [kind, text, box] of m.lines) addConsoleLine(text, kind, box);
  } else if (m.type === 'attrs') {
    showAttrs(m.box, m.groups);
  } else if (m.type === 'error') {
    note(`the server refused a message: ${m.error}`);
  }
}

// The socket carries the page's token cookie like any request; it comes
// back after a lost connection, and the server sends everything anew.
function connect() {
  const ws = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`);
  ws.binaryType = 'arraybuffer';
  socket.ws = ws;
  ws.onopen = () => {
    socket.open = true;
    socket.retry = 0;
    setStatus('live', 'live');
    sendSocket({ type: 'scale', scale: pageScale() });
    if (state.inspected) sendSocket({ type: 'inspect', box: state.inspected.name });
  };
  ws.onmessage = (e) => {
    if (typeof e.data === 'string') onMessage(JSON.parse(e.data));
    else showFrame(e.data);
  };
  ws.onclose = () => {
    socket.open = false;
    for (const box of state.boxes.values()) box.shown = 0;
    setStatus('disconnected, retrying', 'down');
    // Soon at first: a loaded script closes the socket and serves again at once.
    socket.retry = Math.min(2000, (socket.retry || 100) * 2);
    setTimeout(connect, socket.retry);
  };
}

$('inspector-close').addEventListener('click', closeInspector);
$('console-clear').addEventListener('click', () => {
  $('console').replaceChildren();
  consoleState.dropped = 0;
  $('console-dropped').textContent = '';
});
// Opening a script replaces every box, after a confirmation.
$('open-script').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  e.target.value = '';
  if (!file) return;
  if (!window.confirm(`Replace the boxes with those of ${file.name}?`)) return;
  try {
    await post('/api/script', { script: await file.text() });
    note(`loading ${file.name}`);
  } catch (err) {
    note(`${file.name} was not loaded: ${err.message}`);
  }
});
$('zoom-in').addEventListener('click', () => setZoom(state.zoom * 1.25));
$('zoom-out').addEventListener('click', () => setZoom(state.zoom / 1.25));
$('zoom-level').addEventListener('click', () => setZoom(1));
$('console-box').addEventListener('change', filterConsole);
$('console-kind').addEventListener('change', filterConsole);
$('console-pause').addEventListener('change', () => { if (!$('console-pause').checked) flushConsole(); });
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && state.inspected) closeInspector();
});
// A drag changes values the keyboard knows; it asks again after one.
document.addEventListener('pointerup', () => {
  const f = document.activeElement;
  const box = f && f.classList.contains('frame') ? state.boxes.get(f.closest('.box').dataset.name) : null;
  if (box) loadValues(box);
});
watchScale();
connect();
