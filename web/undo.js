// Undo and redo of the edits made on the page.
import { state } from './base.js';
import { numberAtom, sendLine } from './boxes.js';
import { refreshInspector } from './inspector.js';
import { loadValues } from './sliders.js';

// ---- Undo ----------------------------------------------------------------------

// Every edit from the page keeps the two lines that undo and redo it; undo
// and redo send them like any line, so the console shows them too. A drag,
// a step or an entry is undone by the values before it, an inspector change
// by the attribute's value before it, a typed line by the values before it.
export const MAX_UNDO = 200;
export const undo = { done: [], undone: [] };

// Keeps an edit (`forth` empty: only clears what could be redone).
export function remember(box, back, forth) {
  undo.undone = [];
  if (!back || !forth || back === forth) return;
  undo.done.push({ box, back, forth });
  if (undo.done.length > MAX_UNDO) undo.done.shift();
}

export async function replay(from, to, line) {
  const edit = from.pop();
  if (!edit) return;
  if (!edit[line]) { from.push(edit); return; }  // a drag whose values are not back yet
  to.push(edit);
  await sendLine(edit.box, edit[line]);
  loadValues(edit.box);
  if (state.inspected === edit.box) refreshInspector();
}

export const valuesLine = (values, integer) => (values ? `list ${values.map((v) => numberAtom(v, integer)).join(' ')}` : null);

// The box's values once the frame after the last event has come: mouse
// events and paints run in order on the server's drawing thread.
export async function valuesAfterFrame(box) {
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
