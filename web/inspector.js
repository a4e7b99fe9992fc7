// The inspector: the attributes of one box, edited in place.
import { $, enc, post, request, state } from './base.js';
import { placeBox } from './patch.js';
import { sendSocket } from './socket.js';

// ---- Inspector ---------------------------------------------------------------

// Words of an attribute's printed value: "0. 1." gives ["0.", "1."]. Quoted
// symbols keep their blanks.
export function words(text) {
  return text.match(/"(?:\\.|[^"\\])*"|\S+/g) || [];
}
export const isFloatWord = (w) => /^[-+]?(\d+\.\d*|\.\d+|\d+(\.\d*)?e[-+]?\d+|inf|nan)$/i.test(w);
export const isNumberWord = (w) => /^[-+]?\d+$/.test(w) || isFloatWord(w);
// A number typed into a float field still reads back as a float.
export const asFloat = (s) => (/^[-+]?\d+$/.test(s.trim()) ? `${s.trim()}.` : s.trim());

export function hexColor(rgb) {
  return '#' + rgb.map((c) => Math.round(Math.min(1, Math.max(0, Number(c))) * 255)
    .toString(16).padStart(2, '0')).join('');
}
export function rgbOfHex(hex) {
  return [1, 3, 5].map((i) => (parseInt(hex.substr(i, 2), 16) / 255).toFixed(4));
}

export function control(attr, set) {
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

// The controls' shape: the same attributes with the same kinds of control,
// so that new values can go into the controls in place.
function shapeOf(groups) {
  return JSON.stringify(groups.map((g) => [g.category, g.attrs.map((a) =>
    [a.name, a.style, (a.value || []).length, Array.isArray(a.enumvals) ? a.enumvals.length : 0])]));
}

// Shows the attributes. When only values changed, they go into the controls
// already there, so that focus, a menu held open and the scroll position
// stay; a control with focus keeps what the user is typing.
export function renderInspector(groups) {
  const body = $('inspector-body');
  const shape = shapeOf(groups);
  if (body.dataset.shape === shape && body.childElementCount) return updateInspector(body, groups);
  const focusedId = body.contains(document.activeElement) ? document.activeElement.id : '';
  body.replaceChildren();
  body.dataset.shape = shape;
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
  if (focusedId && document.getElementById(focusedId)) document.getElementById(focusedId).focus();
}

function updateInspector(body, groups) {
  for (const g of groups) {
    for (const a of g.attrs) {
      const row = body.querySelector(`[data-attr="${CSS.escape(a.name)}"]`);
      if (!row) continue;
      row.className = a.disabled ? 'attr disabled' : 'attr';
      const fresh = control(a, () => {});
      const now = row.querySelectorAll('.controls > *');
      Array.from(fresh.children).forEach((el, i) => {
        const old = now[i];
        if (!old) return;
        old.disabled = el.disabled;
        if (old === document.activeElement) return;
        if (old.type === 'checkbox') old.checked = el.checked;
        else old.value = el.value;
      });
    }
  }
}

export async function setAttr(attr, text) {
  const box = state.inspected;
  const name = attr.name;
  if (!box) return;
  try {
    const r = await post(`/api/box/${enc(box.name)}/attr`, { name, value: text });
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
export function showAttrs(name, groups) {
  const box = state.inspected;
  if (!box || box.name !== name) return;
  renderInspector(groups);
}

export let refreshing = null;
export async function refreshInspector() {
  const box = state.inspected;
  if (!box) return;
  if (refreshing) return refreshing;
  refreshing = request(`/api/box/${enc(box.name)}/attrs`).then((r) => r.json());
  try {
    const r = await refreshing;
    if (state.inspected === box && r.groups) renderInspector(r.groups);
  } catch (_) { /* the next change refreshes again */ }
  refreshing = null;
}

export function openInspector(box) {
  if (state.inspected) state.inspected.el.classList.remove('inspected');
  state.inspected = box;
  box.el.classList.add('inspected');
  $('inspector').hidden = false;
  $('inspector-name').textContent = box.name;
  $('inspector-error').textContent = '';
  $('inspector-body').replaceChildren();
  sendSocket({ type: 'inspect', box: box.name });
  // Focus goes into the panel once its controls are there.
  Promise.resolve(refreshInspector()).then(() => {
    if (state.inspected !== box) return;
    const first = $('inspector-body').querySelector('input, select, button');
    (first || $('inspector-close')).focus();
  });
}

export function closeInspector() {
  const box = state.inspected;
  if (box) box.el.classList.remove('inspected');
  // Focus inside the panel goes back to the box it inspected.
  if (box && $('inspector').contains(document.activeElement)) box.frame.focus();
  state.inspected = null;
  $('inspector').hidden = true;
  sendSocket({ type: 'inspect', box: null });
}
