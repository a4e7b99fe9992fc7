// The browser view's page: shows every box's latest frame, turns pointer
// events into mouse events for the box, sends message lines, follows the
// console and edits attributes in the inspector. One WebSocket brings the
// frames, the console lines and the inspected box's attributes as they
// change, and takes the pointer events up; lines, sizes and attribute edits
// are plain requests. This module wires the parts together.
import { $, framesMoved, post, state, token } from './base.js';
import { addBox, setBoxSize } from './boxes.js';
import { addConsoleLine, consoleState, filterConsole, flushConsole, note } from './console.js';
import { closeInspector, showAttrs } from './inspector.js';
import { layoutCanvas, placeBox, setZoom, wirePinch } from './patch.js';
import { applyState, loadValues } from './sliders.js';
import { connect, sayLoadResult, watchScale } from './socket.js';
import { showHistory, wireUndo } from './undo.js';

export function onMessage(m) {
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
  } else if (m.type === 'state') {
    for (const s of m.boxes) {
      const box = state.boxes.get(s.box);
      if (!box) continue;
      applyState(box, s);
      // Only a box that moved or changed size is placed again: a layout of
      // the page for nothing costs a drag's frames.
      const [x, y, w, h] = Array.isArray(s.rect) ? s.rect : [];
      if (Array.isArray(s.rect) && !box.resizing) {
        if (x !== box.x || y !== box.y) placeBox(box, x, y);
        if (w !== box.width || h !== box.height) setBoxSize(box, w, h);
      }
    }
  } else if (m.type === 'history') {
    showHistory(m);
  } else if (m.type === 'error') {
    note(`the server refused a message: ${m.error}`);
  }
}

// A link sends no header: the saved script's carries the token in its address.
$('save').href = `/api/script?token=${encodeURIComponent(token)}`;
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
  note(`loading ${file.name}`);
  // Answered once the script ran: its boxes are served next (the socket
  // closes and comes back to them), or the answer names the line that failed.
  try {
    sayLoadResult(await post('/api/script', { script: await file.text() }));
  } catch (err) {
    if (err.answer && err.answer.n !== undefined) sayLoadResult(err.answer);
    else note(`${file.name} was not loaded: ${err.message}`);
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
// Scrolling, a resized window or patch area (a banner, the inspector, a
// wrapped header) move the frames under the pointer.
document.addEventListener('scroll', framesMoved, { capture: true, passive: true });
window.addEventListener('resize', framesMoved);
new ResizeObserver(framesMoved).observe($('patch'));
wireUndo();
wirePinch();
watchScale();
connect();
