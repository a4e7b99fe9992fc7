// Undo and redo of the edits made on the page. The server keeps them: it
// takes each box's state before and after every gesture, key, entry, typed
// line, inspector change and resize, so an undo puts back what the box held,
// and the history outlives a lost connection. The page only asks, by key or
// by its Undo and Redo buttons, and shows what the next one would do.
import { $, post } from './base.js';
import { note } from './console.js';

let busy = false;

export async function step(which) {
  if (busy) return;
  busy = true;
  try {
    await post(`/api/${which}`, {});
  } catch (err) {
    note(`${which}: ${err.message}`);
  } finally {
    busy = false;
  }
}

// The server's word on what can be undone and redone.
export function showHistory(m) {
  const set = (id, count, next, verb) => {
    const b = $(id);
    b.disabled = count === 0;
    b.title = count ? `${verb} the ${next}` : `nothing to ${verb.toLowerCase()}`;
  };
  set('undo', m.undo, m.next_undo, 'Undo');
  set('redo', m.redo, m.next_redo, 'Redo');
}

export function wireUndo() {
  $('undo').addEventListener('click', () => step('undo'));
  $('redo').addEventListener('click', () => step('redo'));
  document.addEventListener('keydown', (e) => {
    const key = e.key.toLowerCase();
    if (!(e.ctrlKey || e.metaKey) || (key !== 'z' && key !== 'y')) return;
    // A text field keeps its own undo.
    const t = e.target;
    if (t && (t.matches('textarea, input:not([type=checkbox]):not([type=color])'))) return;
    e.preventDefault();
    step(key === 'y' || e.shiftKey ? 'redo' : 'undo');
  });
}
