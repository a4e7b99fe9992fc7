// A box on the page: its card, its frame drawn from the socket's images,
// pointer events turned into the box's mouse events, the resize corner and
// the line typed under it.
import { $, MAX_TOUCHES, SHIFT_LOCK_BIT, channel, enc, framesMoved, post, state } from './base.js';
import { openInspector, refreshInspector } from './inspector.js';
import { decodePng } from './png.js';
import { layoutCanvas, placeBox } from './patch.js';
import { describeSlider, loadValues, openEntry, showReadout, sliderAt, wireKeys } from './sliders.js';
import { pageScale, sendSocket } from './socket.js';

// ---- Boxes -------------------------------------------------------------------

export function addBox(info) {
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

const MIN_CARD_WIDTH = 240;  // px of content: the name, the size and Inspect fit

export function setBoxSize(box, width, height) {
  if (!(width > 0 && height > 0)) return;
  box.width = width;
  box.height = height;
  if (!box.resizing) {
    box.frame.style.width = `${width}px`;
    box.frame.style.height = `${height}px`;
    box.el.style.width = `${Math.max(width, MIN_CARD_WIDTH)}px`;
  }
  box.el.querySelector('.box-size').textContent = `${width} x ${height}`;
  framesMoved();
  layoutCanvas();
}

// A canvas the browser can make and draw quickly: at the page's pixel ratio
// unless that would pass a side of MAX_CANVAS_SIDE or MAX_CANVAS_PIXELS in
// all (an 8192 x 8192 box at 3x), then at the ratio that fits, and the
// browser scales the rest.
const MAX_CANVAS_SIDE = 16384;
const MAX_CANVAS_PIXELS = 8192 * 8192;
export function canvasScale(width, height) {
  const want = pageScale();
  const side = MAX_CANVAS_SIDE / Math.max(width, height, 1);
  const area = Math.sqrt(MAX_CANVAS_PIXELS / Math.max(width * height, 1));
  return Math.max(Math.min(want, side, area), 1 / 16);
}

// Pieces up to this many pixels are read by the page's own PNG reader in
// the message's task; larger ones go to the browser's decoder, off the page's
// thread.
const SYNC_PIXELS = 1 << 15;

// Draws a frame from the socket: a little-endian header length, the JSON
// header, then the PNG of the rectangle that changed (the whole image when
// `base` is 0). Pieces build on each other, so they are drawn in the order
// they came: a small one at once when none is being decoded before it,
// anything else after those of its box still decoding. A piece that does not
// build on what the canvas shows asks the server for the whole image again.
export function showFrame(data) {
  const n = new DataView(data).getUint32(0, true);
  const head = JSON.parse(new TextDecoder().decode(new Uint8Array(data, 4, n)));
  const box = state.boxes.get(head.box);
  if (!box) return;
  const bytes = new Uint8Array(data, 4 + n);
  const atScale = canvasFit(head) === 1;
  if (!box.decoding && atScale && head.w * head.h <= SYNC_PIXELS) {
    const pixels = decodePng(bytes, SYNC_PIXELS);
    if (pixels) return drawPiece(box, head, pixels);
  }
  const decoded = decodeImage(bytes).catch(() => null);
  box.decoding = (box.decoding || 0) + 1;
  box.drawing = (box.drawing || Promise.resolve()).then(async () => {
    drawPiece(box, head, await decoded);
    box.decoding--;
  });
}

// The browser's decoder: from the bytes themselves where it can (a blob
// costs a round trip through the browser's process).
function decodeImage(bytes) {
  if (window.ImageDecoder) {
    const d = new ImageDecoder({ data: bytes, type: 'image/png' });
    return d.decode().then(async ({ image }) => {
      const bitmap = await createImageBitmap(image);
      image.close();
      d.close();
      return bitmap;
    });
  }
  return createImageBitmap(new Blob([bytes], { type: 'image/png' }));
}

// Canvas pixels to image pixels for a piece: 1 unless the canvas is held
// below the page's ratio, or the piece was painted at another.
function canvasFit(head) {
  return Math.min(1, canvasScale(head.width, head.height) / head.scale);
}

// `image` is an ImageBitmap or the page's own reading ({ width, height,
// data }), which comes only for pieces drawn at their own scale.
function drawPiece(box, head, image) {
  if (!image) {
    box.shown = 0;
    sendSocket({ type: 'refresh', box: box.name });
    return;
  }
  const done = () => { if (image.close) image.close(); };
  const whole = head.base === 0;
  if (!whole && head.base !== box.shown) {
    // Pieces of an image this canvas does not hold; the whole one is asked for once.
    done();
    if (box.shown !== -1) sendSocket({ type: 'refresh', box: box.name });
    box.shown = -1;
    return;
  }
  if (!box.resizing && (head.width !== box.width || head.height !== box.height))
    setBoxSize(box, head.width, head.height);
  // The canvas holds the box at the page's own pixel scale, so that a 2x
  // screen shows it sharp, within what the browser can make; pixels painted
  // at another scale are fitted.
  const c = box.canvas;
  const f = canvasFit(head);
  const w = Math.round(head.iw * f), h = Math.round(head.ih * f);
  if (whole && (c.width !== w || c.height !== h)) {
    c.width = w;
    c.height = h;
  }
  if (!box.ctx || box.ctx.canvas !== c) box.ctx = c.getContext('2d');
  const ctx = box.ctx;
  // A piece replaces the pixels under it, transparent ones included.
  if (!image.close) {
    ctx.putImageData(new ImageData(image.data, image.width, image.height), head.x, head.y);
  } else {
    ctx.clearRect(head.x * f, head.y * f, head.w * f, head.h * f);
    if (f === 1) ctx.drawImage(image, head.x, head.y);
    else ctx.drawImage(image, head.x * f, head.y * f, head.w * f, head.h * f);
  }
  done();
  box.shown = head.version;
  // A frame cut into bands is shown when its last band is.
  if (!head.more) {
    box.frame.dataset.version = String(head.version);
    box.frame.dataset.scale = String(head.scale);
  }
  // A new frame may show new values: the keyboard and the undo of the next
  // drag start from them. Only for the box under the pointer or focused (a
  // chain of boxes fed by a drag would ask for all of theirs), not during a
  // drag, and a few times a second.
  const near = box.hover || document.activeElement === box.frame;
  if (near && box.touches.size === 0 && !box.valuesTimer)
    box.valuesTimer = setTimeout(() => { box.valuesTimer = null; loadValues(box); }, 100);
}

// Where a box's frame stands in the window, read once and kept until
// something may have moved it (a scroll, the zoom, a box placed or sized,
// the window or the patch area resized): a pointer event reads no layout,
// so none is forced while the page has changes pending.
export function frameRect(box) {
  if (!box.rect || box.rectEpoch !== state.layoutEpoch) {
    box.rect = box.frame.getBoundingClientRect();
    box.rectEpoch = state.layoutEpoch;
  }
  return box.rect;
}

// A box-local point in whole pixels, the pixel under the pointer, as a
// desktop host gives it: the frame shows the box at its own size, but a
// zoomed page would scale it, so the point is scaled back first.
export function localPoint(box, e) {
  const r = frameRect(box);
  return {
    x: Math.floor((e.clientX - r.left) * (box.width / (r.width || 1))),
    y: Math.floor((e.clientY - r.top) * (box.height / (r.height || 1))),
  };
}

// How long a click waits for a second one, and how far from it (box pixels)
// a second press still makes a double click.
const CLICK_WAIT_MS = 350;
const CLICK_SLOP = 4;

export function freeTouchIndex(box) {
  const used = new Set(box.touches.values());
  for (let i = 0; i < MAX_TOUCHES; i++) if (!used.has(i)) return i;
  return -1;
}

export function wirePointer(box) {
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
  // A mouse click that may be the first of a double click is held back, so
  // that a double click opens the number entry and sets nothing. Its press
  // goes as soon as the pointer leaves the pressed pixel (a drag), the click
  // once a second one can no longer come.
  const flushClick = () => {
    const c = box.click;
    if (!c) return;
    box.click = null;
    clearTimeout(c.timer);
    box.sendMouse(c.events);
  };
  // A key or a line for the box comes after the click it follows.
  box.flushClick = flushClick;
  const drag = (e, events) => {
    const c = box.click;
    if (c && c.id === e.pointerId && !c.released) {
      const p = localPoint(box, e);
      if (p.x === c.x && p.y === c.y) return;
      flushClick();
    }
    box.sendMouse(events);
  };
  // Drags go to the box as soon as the browser has them: the raw updates
  // come before the browser waits for its next frame to hand out moves.
  // Pointers that have them send nothing on their moves.
  const raw = new Set();
  f.addEventListener('pointerrawupdate', (e) => {
    if (!box.touches.has(e.pointerId)) return;
    raw.add(e.pointerId);
    drag(e, [event('drag', e)]);
  });
  f.addEventListener('pointermove', (e) => {
    if (!box.touches.has(e.pointerId) || raw.has(e.pointerId)) return;
    // Moves that the browser merged into this one are sent too, so that a
    // quick drag reaches every slider it crossed.
    const moves = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
    drag(e, (moves.length ? moves : [e]).map((m) => event('drag', m)));
  });
  f.addEventListener('pointerenter', () => {
    box.hover = true;
    box.rect = null;
    loadValues(box);
  });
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
    // Its presses were held back and dropped; should the first have gone
    // (a slow double click), Escape in the field puts back what the slider
    // held before it.
    const held = box.beforeClicks;
    openEntry(box, held && held.length === box.kb.values.length ? held[box.kb.index] : undefined);
  });
  f.addEventListener('pointerdown', (e) => {
    if (e.target.classList.contains('corner')) return;
    const c = box.click;
    const p0 = localPoint(box, e);
    const second = c && c.released && e.pointerType === 'mouse' &&
      Math.abs(p0.x - c.x) <= CLICK_SLOP && Math.abs(p0.y - c.y) <= CLICK_SLOP;
    if (!second && box.kb.values) box.beforeClicks = [...box.kb.values];
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    const touch = freeTouchIndex(box);
    if (touch < 0) return;  // more fingers than the box has touch slots
    // A gesture starts from where the frame stands now.
    box.rect = null;
    box.touches.set(e.pointerId, touch);
    f.setPointerCapture(e.pointerId);
    e.preventDefault();
    if (second) {
      clearTimeout(c.timer);
      Object.assign(c, { id: e.pointerId, released: false, second: true });
      c.events.push(event('down', e));
    } else if (e.pointerType === 'mouse' && box.touches.size === 1) {
      flushClick();
      const p = localPoint(box, e);
      box.click = { id: e.pointerId, x: p.x, y: p.y, events: [event('down', e)], released: false };
    } else {
      flushClick();
      send('down', e);
    }
    if (box.touches.size === 1) {
      box.pointed = null;
      const p = localPoint(box, e);
      if (e.shiftKey) box.pointed = { held: p };
      point(e, true);
    }
  });
  const end = (e) => {
    if (!box.touches.has(e.pointerId)) return;
    const c = box.click;
    if (c && c.id === e.pointerId && e.type === 'pointerup') {
      if (c.second) {
        box.click = null;  // a double click: the entry opens, nothing was set
      } else {
        c.events.push(event('up', e));
        c.released = true;
        c.timer = setTimeout(flushClick, CLICK_WAIT_MS);
      }
    } else {
      flushClick();
      send('up', e);
    }
    box.touches.delete(e.pointerId);
    raw.delete(e.pointerId);
    if (box.touches.size === 0) {
      box.pointed = box.hover ? { ...localPoint(box, e), dragging: false } : null;
      showReadout(box);
    }
  };
  f.addEventListener('pointerup', end);
  f.addEventListener('pointercancel', end);
}

// A number for one drag of a corner: the server undoes its sizes as one.
// Random, so that two pages' drags are never taken for one.
function newGesture() {
  const words = crypto.getRandomValues(new Uint32Array(2));
  return (words[0] & 0x1fffff) * 2 ** 32 + words[1] + 1;
}

// Dragging the corner proposes sizes; the box's own rule decides the size.
export function wireCorner(box) {
  const c = box.frame.querySelector('.corner');
  c.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    e.stopPropagation();
    c.setPointerCapture(e.pointerId);
    box.resizing = { id: e.pointerId, x: e.clientX, y: e.clientY, w: box.width, h: box.height };
    box.resizeGesture = newGesture();
  });
  c.addEventListener('pointermove', (e) => {
    const r = box.resizing;
    if (!r || r.id !== e.pointerId) return;
    // The corner stays under the pointer at any zoom.
    const width = Math.max(1, Math.round(r.w + (e.clientX - r.x) / state.zoom));
    const height = Math.max(1, Math.round(r.h + (e.clientY - r.y) / state.zoom));
    box.frame.style.width = `${width}px`;
    box.frame.style.height = `${height}px`;
    framesMoved();
    box.lastSize = { width, height };
    box.sendSize({ width, height, gesture: box.resizeGesture });
  });
  const end = (e) => {
    if (!box.resizing || box.resizing.id !== e.pointerId) return;
    box.resizing = null;
    // The last size again, marked as the drag's end: the console says it once.
    if (box.lastSize) box.sendSize({ ...box.lastSize, gesture: box.resizeGesture, final: true });
    box.lastSize = null;
    setBoxSize(box, box.width, box.height);  // snap to what the box accepted
  };
  c.addEventListener('pointerup', end);
  c.addEventListener('pointercancel', end);
}

// Sends a line to the box as if typed under it; the server echoes it on the
// console, so every edit from the page can be retraced and saved.
export async function sendLine(box, line) {
  if (box.flushClick) box.flushClick();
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
export function numberAtom(v, integer) {
  if (integer) return String(Math.round(v));
  const t = String(Number(v.toPrecision(12)));
  return /^-?\d+$/.test(t) ? `${t}.` : t;
}

export function wireLine(box) {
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
    if (box.flushClick) box.flushClick();
    try {
      await loadValues(box);
      await post(`/api/box/${enc(box.name)}/line`, { line });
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
