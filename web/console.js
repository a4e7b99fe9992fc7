// The console: the printed lines of the boxes and what the page sent, with
// filters by box and kind.
import { $, MAX_CONSOLE_LINES } from './base.js';

// ---- Console -----------------------------------------------------------------

// Lines are drawn once an animation frame, so a flood of output costs one
// layout a frame; only the newest MAX_CONSOLE_LINES are kept, on the page and
// while paused, and the console says how many it let go.
export const FOLD_WORDS = 24;   // a longer line shows its first FOLD_SHOWN words and a count
export const FOLD_SHOWN = 12;
export const consoleState = { held: [], dropped: 0, scheduled: false, box: '', kind: '' };

// `box` is the box the line is about, as the server reads its name.
export function addConsoleLine(text, kind, box) {
  const held = consoleState.held;
  held.push([text, kind || '', box || '']);
  if (held.length > MAX_CONSOLE_LINES) consoleState.dropped += held.splice(0, held.length - MAX_CONSOLE_LINES).length;
  if (!consoleState.scheduled && !$('console-pause').checked) {
    consoleState.scheduled = true;
    requestAnimationFrame(flushConsole);
  }
}

export function shownByFilter(el) {
  return (!consoleState.box || el.dataset.box === consoleState.box) &&
    (!consoleState.kind || el.dataset.kind === consoleState.kind);
}

export function lineElement(text, kind, box) {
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

export function flushConsole() {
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

export function filterConsole() {
  consoleState.box = $('console-box').value;
  consoleState.kind = $('console-kind').value;
  for (const el of $('console').children) el.hidden = !shownByFilter(el);
}

export function note(text) { addConsoleLine(text, 'note'); }
