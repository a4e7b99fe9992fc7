// A box as a row of sliders for the keyboard and the readout: its values,
// the slider chosen, a number typed for it.
import { enc, request } from './base.js';
import { numberAtom, sendLine } from './boxes.js';

// ---- Keyboard ------------------------------------------------------------------

// The frame is a slider for the keyboard: Left and Right choose a slider, Up
// and Down step its value by a hundredth of the range (1 in integer mode),
// Page Up and Page Down by a tenth, Home and End go to the ends, Enter opens
// a field for a number. Each change goes as a "select N V" line.
export function wireKeys(box) {
  const f = box.frame;
  f.tabIndex = 0;
  f.setAttribute('role', 'slider');
  // Whole for assistive technology before the box's state comes.
  f.setAttribute('aria-valuemin', '0');
  f.setAttribute('aria-valuemax', '1');
  f.setAttribute('aria-valuenow', '0');
  // `edits` counts the page's own changes and `sending` those not yet
  // answered: values fetched across one of them may predate it.
  box.kb = { index: 0, values: null, lo: 0, hi: 1, integer: false, edits: 0, sending: 0 };
  f.addEventListener('focus', () => loadValues(box));
  f.addEventListener('keydown', (e) => {
    const k = box.kb;
    if (box.flushClick) box.flushClick();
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
    const r = box.entryRestore;
    box.entryRestore = null;
    if (r && box.kb.values && box.kb.values[r.index] !== r.value) setSlider(box, r.index, r.value);
  });
}

export async function loadValues(box) {
  try {
    const k = box.kb;
    const edits = k.edits;
    const r = await request(`/api/box/${enc(box.name)}/values`).then((x) => x.json());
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

export function describeSlider(box) {
  const k = box.kb, f = box.frame;
  const v = k.values[k.index];
  const text = `slider ${k.index + 1} of ${k.values.length}: ${numberAtom(v, k.integer)}`;
  f.setAttribute('aria-valuemin', String(k.lo));
  f.setAttribute('aria-valuemax', String(k.hi));
  f.setAttribute('aria-valuenow', String(v));
  f.setAttribute('aria-valuetext', text);
  showReadout(box);
}

// ---- The module's mirror ---------------------------------------------------------
// sliderAt and valueAt mirror the tallybank module's own point-to-slider
// mapping, for a readout that follows the pointer without a round trip; the
// box's state, not this, decides what a press does. A change of the module's
// mapping must be made here too (the end-to-end test checks the readout at
// every pixel against the box).

// The slider under a box-local point, in equal cells across the box as the
// box itself maps a point, so the readout names the slider a press would take.
export function sliderAt(box, p) {
  const n = box.kb.values.length;
  const offset = box.kb.vertical ? p.x : p.y;
  const extent = box.kb.vertical ? box.width : box.height;
  return Math.min(n - 1, Math.max(0, Math.floor((offset * n) / extent)));
}

// The value a drag to `p` gives, as the box computes it: along the height
// from the bottom when the sliders stand, else along the width up to the far
// edge of the pointed column; whole numbers in integer mode, held to the range.
export function valueAt(box, p) {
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
export function showReadout(box) {
  const k = box.kb;
  if (!k.values || !k.values.length) return;
  const p = box.pointed;
  let index = k.index, v = k.values[k.index];
  if (p) {
    index = sliderAt(box, p);
    v = p.dragging ? valueAt(box, p) : k.values[index];
  }
  const text = `slider ${index + 1} of ${k.values.length}: ${numberAtom(v, k.integer)}`;
  if (!box.readout) box.readout = box.el.querySelector('.readout');
  if (box.readout.textContent !== text) box.readout.textContent = text;
}

// The box's state as the server last read it, whatever set it: the readout
// and the slider's value for assistive technology follow it. A large box's
// values are not sent; they are asked for when the box is pointed at or
// focused.
export function applyState(box, s) {
  const k = box.kb;
  if (Array.isArray(s.range)) {
    const [a, b] = s.range.map(Number);
    k.range = [a, b];
    k.lo = Math.min(a, b);
    k.hi = Math.max(a, b);
  }
  if ('integer' in s) k.integer = !!s.integer;
  if ('orientation' in s) k.vertical = s.orientation !== 0;
  if (Array.isArray(s.values)) {
    // A step of the page's own still on its way is newer than this.
    if (k.sending > 0) return;
    k.values = s.values.map(Number);
    k.edits++;
  } else if (k.values && k.values.length !== s.count) {
    k.values = null;
  }
  if (!k.values) {
    const near = box.hover || document.activeElement === box.frame;
    if (near) loadValues(box);
    return;
  }
  k.index = Math.max(0, Math.min(k.index, k.values.length - 1));
  describeSlider(box);
}

// Sets slider `index` (from 0) within the range, as the box would clip it.
export function setSlider(box, index, value) {
  const k = box.kb;
  let v = Math.min(k.hi, Math.max(k.lo, value));
  if (k.integer) v = Math.round(v);
  k.values[index] = v;
  describeSlider(box);
  const line = (x) => `select ${index + 1} ${numberAtom(x, k.integer)}`;
  k.edits++;
  k.sending++;
  sendLine(box, line(v)).finally(() => { k.sending--; k.edits++; });
}

// `restore`, when given, is the value Escape puts back.
export function openEntry(box, restore) {
  const form = box.el.querySelector('.entry');
  const input = form.querySelector('input');
  const k = box.kb;
  box.entryRestore = restore === undefined ? null : { index: k.index, value: restore };
  form.querySelector('.entry-label').textContent = `slider ${k.index + 1}`;
  input.setAttribute('aria-label', `value of slider ${k.index + 1} of box ${box.name}`);
  input.step = k.integer ? '1' : 'any';
  input.value = String(k.values[k.index]);
  form.hidden = false;
  input.focus();
  input.select();
}
