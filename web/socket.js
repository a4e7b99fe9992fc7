// The page's WebSocket: frames, console lines and attributes down, pointer
// events and choices up; it comes back after a lost connection.
import { onMessage } from './app.js';
import { $, request, state, token } from './base.js';
import { showFrame } from './boxes.js';

// ---- Live updates --------------------------------------------------------------

export function setStatus(text, cls) {
  const s = $('status');
  s.textContent = text;
  s.className = `status ${cls}`;
}

export const socket = { ws: null, open: false };

// Image pixels to a CSS pixel for the frames: the device pixel ratio as a
// whole number the server paints at.
export function pageScale() {
  return Math.min(3, Math.max(1, Math.round(window.devicePixelRatio || 1)));
}

// Asks for frames at the page's scale now and again whenever it changes
// (the window moved to another screen, the page was zoomed).
export function watchScale() {
  const dpr = window.devicePixelRatio || 1;
  matchMedia(`(resolution: ${dpr}dppx)`).addEventListener('change', () => {
    sendSocket({ type: 'scale', scale: pageScale() });
    watchScale();
  }, { once: true });
}

// A message that stays until it is dismissed or no longer true.
function showBanner(text) {
  const banner = $('load-result');
  const words = document.createElement('span');
  words.textContent = text;
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.textContent = 'Dismiss';
  dismiss.addEventListener('click', () => { banner.hidden = true; });
  banner.replaceChildren(words, ' ', dismiss);
  banner.hidden = false;
}

// How a script opened on the page went, from the answer to the page that
// sent it or from the greeting of any page, once for each script.
export function sayLoadResult(load) {
  if (!load || String(load.n) === sessionStorage.getItem('norva-load-seen')) return;
  sessionStorage.setItem('norva-load-seen', String(load.n));
  const banner = $('load-result');
  if (load.ok) {
    banner.hidden = true;
    return;
  }
  showBanner(`The script was not opened: line ${load.line}: ${load.error}. The patch was left as it was.`);
}

export function sendSocket(message) {
  if (socket.open) socket.ws.send(JSON.stringify(message));
}

// back after a lost connection, and the server sends everything anew.
async function tokenRefused() {
  try {
    return (await request('/api/boxes', { cache: 'no-store' })).status === 401;
  } catch (_) {
    return false;  // no server at all: it may come back
  }
}

export function connect() {
  // A browser sets no header on a socket: the token goes in its address.
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const ws = new WebSocket(`${scheme}://${location.host}/ws?token=${encodeURIComponent(token)}`);
  ws.binaryType = 'arraybuffer';
  socket.ws = ws;
  ws.onopen = () => {
    socket.open = true;
    socket.retry = 0;
    if (socket.refused) {
      socket.refused = false;
      $('load-result').hidden = true;
    }
    setStatus('live', 'live');
    sendSocket({ type: 'scale', scale: pageScale() });
    if (state.inspected) sendSocket({ type: 'inspect', box: state.inspected.name });
  };
  ws.onmessage = (e) => {
    if (typeof e.data === 'string') onMessage(JSON.parse(e.data));
    else showFrame(e.data);
  };
  ws.onclose = async () => {
    socket.open = false;
    for (const box of state.boxes.values()) box.shown = 0;
    // A server started again without its token file has a new token: this
    // page's is refused, and trying again will not help. The page says so
    // and how to get back in, and looks again only now and then.
    if (await tokenRefused()) {
      setStatus('token refused', 'down');
      showBanner('The server no longer takes this page\'s token (it was started again). ' +
        'Open the address norva-run printed when it started, the one with ?token=, to reconnect.');
      socket.refused = true;
      setTimeout(connect, 15000);
      return;
    }
    if (socket.refused) {
      socket.refused = false;
      $('load-result').hidden = true;
    }
    setStatus('disconnected, retrying', 'down');
    // Soon at first: a loaded script closes the socket and serves again at once.
    socket.retry = Math.min(2000, (socket.retry || 100) * 2);
    setTimeout(connect, socket.retry);
  };
}
