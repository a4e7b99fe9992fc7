// The patch canvas: where boxes stand, the cords between them and the zoom.
import { $, framesMoved, state } from './base.js';
import { cordPath, cordWay } from './cords.js';

// ---- The patch canvas -------------------------------------------------------------

// A box stands at its patching_rect position on the canvas; nothing the
// page opens or resizes moves another box.
export const CANVAS_MARGIN = 16;
export function placeBox(box, x, y) {
  box.x = x;
  box.y = y;
  box.el.style.left = `${CANVAS_MARGIN + x}px`;
  box.el.style.top = `${CANVAS_MARGIN + y}px`;
  framesMoved();
  layoutCanvas();
}

// Sizes the canvas to its boxes and draws the cords, from an outlet on a
// box's lower edge (outlets spread from its left to its right end) to the
// inlet at the upper left of the box it reaches, around their own box's
// frame (cords.js). Once a frame at most.
export let layoutPending = false;
export function layoutCanvas() {
  if (layoutPending) return;
  layoutPending = true;
  requestAnimationFrame(() => {
    layoutPending = false;
    framesMoved();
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
      const x1 = a.x + (from.outlets > 1 ? (c.outlet * (a.w - 1)) / (from.outlets - 1) : 0);
      const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
      p.setAttribute('class', 'cord');
      p.setAttribute('d', cordPath(cordWay(a, x1, z)));
      p.dataset.from = c.from;
      p.dataset.to = c.to;
      p.dataset.outlet = String(c.outlet);
      paths.push(p);
    }
    svg.replaceChildren(...paths);
  });
}

// Zooms the patch about a point of the window (clientX, clientY), which
// stays over the same spot of the patch; by default the patch area's centre.
export function setZoom(z, anchor) {
  const patch = $('patch');
  const r = patch.getBoundingClientRect();
  const ax = (anchor ? anchor.x : r.left + r.width / 2) - r.left;
  const ay = (anchor ? anchor.y : r.top + r.height / 2) - r.top;
  const before = state.zoom;
  const px = (patch.scrollLeft + ax) / before, py = (patch.scrollTop + ay) / before;
  state.zoom = Math.min(4, Math.max(0.25, z));
  $('boxes').style.transform = state.zoom === 1 ? '' : `scale(${state.zoom})`;
  framesMoved();
  $('zoom-level').textContent = `${Math.round(state.zoom * 100)}%`;
  patch.scrollLeft = px * state.zoom - ax;
  patch.scrollTop = py * state.zoom - ay;
}

// Two fingers on the patch, off the boxes' frames, zoom the patch (not the
// page) about the point between them.
export function wirePinch() {
  const patch = $('patch');
  const fingers = new Map();
  let start = null;
  const spread = () => {
    const [a, b] = [...fingers.values()];
    return { d: Math.hypot(a.x - b.x, a.y - b.y), x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  };
  patch.addEventListener('pointerdown', (e) => {
    if (e.pointerType !== 'touch' || e.target.closest('.frame, button, input, select, form')) return;
    fingers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (fingers.size === 2) start = { ...spread(), zoom: state.zoom };
  });
  patch.addEventListener('pointermove', (e) => {
    if (!fingers.has(e.pointerId)) return;
    fingers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (fingers.size !== 2 || !start || start.d < 1) return;
    const now = spread();
    setZoom(start.zoom * (now.d / start.d), { x: now.x, y: now.y });
  });
  const lift = (e) => {
    fingers.delete(e.pointerId);
    if (fingers.size < 2) start = null;
  };
  patch.addEventListener('pointerup', lift);
  patch.addEventListener('pointercancel', lift);
}
