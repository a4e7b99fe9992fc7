// What every part of the page shares: its state, the few constants the box
// imposes, and requests to the server.
import { note } from './console.js';

export const SHIFT_LOCK_BIT = 2;   // modifier bit that keeps a drag on the pressed slider
export const MAX_TOUCHES = 15;     // touch indexes 0..14, one per finger
export const MAX_CONSOLE_LINES = 1000;

export const state = {
  boxes: new Map(),         // name -> box record
  cords: [],                // { from, outlet, to } by box name
  zoom: 1,
  layoutEpoch: 0,           // bumped whenever a box's frame may have moved
  inspected: null,          // the box record shown in the inspector
};

export const $ = (id) => document.getElementById(id);

// Something may have moved the boxes' frames in the window: their kept
// places are read again at their next use.
export function framesMoved() {
  state.layoutEpoch++;
}
export const enc = encodeURIComponent;

// ---- Requests ----------------------------------------------------------------

// The run's token, from the address norva-run printed. It is kept for this
// page's origin only, never in a cookie (a browser sends a host's cookies to
// every port of it), and goes with every request this page makes.
export const token = (() => {
  const given = new URLSearchParams(location.search).get('token');
  try {
    if (given) sessionStorage.setItem('norva_token', given);
    return given || sessionStorage.getItem('norva_token') || '';
  } catch (_) {
    return given || '';  // storage refused: this load still has it
  }
})();

// fetch() with the token.
export function request(path, options = {}) {
  return fetch(path, { ...options, headers: { ...(options.headers || {}), 'X-Norva-Token': token } });
}

// POSTs a JSON body; resolves to the JSON answer, rejects with the server's
// error text (and the whole answer as the error's `answer`).
export async function post(path, body) {
  const res = await request(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  let answer = {};
  try { answer = await res.json(); } catch (_) { /* a body that is not JSON */ }
  if (!res.ok) throw Object.assign(new Error(answer.error || `${res.status} ${res.statusText}`), { answer });
  return answer;
}

// One request in flight per channel: later sends wait and are merged by
// `merge`, so events keep their order and a slow server gets fewer requests.
export function channel(send, merge) {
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
