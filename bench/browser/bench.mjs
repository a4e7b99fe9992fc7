// The browser view measured in real Chromium: the time from a pointer
// event's own timestamp to the frame drawn that shows it, the frames a
// second of a continuous drag at pixel ratios 1 and 2, what a 3x page open
// beside a 1x page costs it, the bytes of a drag frame against a whole
// frame, and request latency on a kept-alive connection against a fresh
// one, with and without 200 idle connections beside it. Run by
// bench/browser.sh; prints each figure beside its goal.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
// The browser test's copy of playwright-core (npm ci in tests/e2e).
const { chromium } = createRequire(path.join(root, 'tests/e2e/package.json'))('playwright-core');
const runner = process.env.NORVA_RUN || path.join(root, 'build/bin/norva-run');
const SAMPLES = Number(process.env.BENCH_SAMPLES || 60);
const DRAG_MS = Number(process.env.BENCH_DRAG_MS || 3000);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => quantile(a, 0.5);
function quantile(a, q) {
  const s = [...a].sort((x, y) => x - y);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

const BIG = 'new S tallybank @size 32767 @setminmax 0. 1. @setstyle 1 @patching_rect 0. 0. 1200. 300.\n';
// Two columns of boxes, apart, as a patch would have them.
const CHAIN = Array.from({ length: 10 }, (_, i) =>
  `new C${i} tallybank @size 1000 @setminmax 0. 1. @setstyle 1 ` +
  `@patching_rect ${(i % 2) * 480}. ${Math.floor(i / 2) * 260}. 400. 100.` +
  (i === 0 ? ' @contdata 1' : '') + '\n' + (i ? `connect C${i - 1} 0 C${i}\n` : '')).join('');

// The running server's token, from the address it printed; every request sends it.
let token = '';

async function serve(scriptText) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'norva-bench-')), 'boxes.txt');
  fs.writeFileSync(file, scriptText);
  const port = await freePort();
  const p = spawn(runner, ['--quiet', '--serve', String(port), file], { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  p.stderr.on('data', (d) => { err += d; });
  const end = Date.now() + 20000;
  while (!/until interrupted/.test(err)) {
    if (p.exitCode !== null || Date.now() > end) throw new Error(`norva-run did not start:\n${err}`);
    await sleep(50);
  }
  const url = err.match(/on (http:\/\/\S+) until interrupted/)[1];
  token = new URL(url).searchParams.get('token') || '';
  return { port, url, stop: () => { p.kill('SIGTERM'); return new Promise((r) => p.once('exit', r)); } };
}

async function openPage(browser, url, names, ratio = 1) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 }, deviceScaleFactor: ratio });
  // The bytes of every paint the page's socket receives: a large one comes
  // in bands, summed here.
  page.benchBytes = [];
  let bands = 0;
  page.on('websocket', (ws) => ws.on('framereceived', (f) => {
    if (typeof f.payload === 'string') return;
    const n = f.payload.readUInt32LE(0);
    const head = JSON.parse(f.payload.subarray(4, 4 + n).toString());
    bands += f.payload.length;
    if (head.more) return;
    page.benchBytes.push(bands);
    bands = 0;
  }));
  await page.goto(url);
  for (const n of names) await page.waitForSelector(`.box[data-name="${n}"] .frame[data-version]`, { timeout: 30000 });
  // Every change of a frame's version, and every pointer event, with the page's clock.
  await page.evaluate((ns) => {
    window.benchFrames = Object.fromEntries(ns.map((n) => [n, []]));
    window.benchPointer = [];
    for (const n of ns) {
      const f = document.querySelector(`.box[data-name="${n}"] .frame`);
      new MutationObserver(() => window.benchFrames[n].push(performance.now()))
        .observe(f, { attributes: true, attributeFilter: ['data-version'] });
    }
    // The event's own time: when the browser took the input, before any handler.
    window.addEventListener('pointermove', (e) => window.benchPointer.push(e.timeStamp), true);
  }, names);
  return page;
}

async function frameOf(page, name) {
  return page.locator(`.box[data-name="${name}"] .frame`).boundingBox();
}

// One move at a time, each waiting for the frame that follows it.
async function pointerToFrame(page, name) {
  const f = await frameOf(page, name);
  await page.mouse.move(f.x + 5, f.y + f.height / 2);
  await page.mouse.down();
  await sleep(300);
  const times = [];
  for (let k = 0; k < SAMPLES; k++) {
    const x = f.x + 5 + ((k * 37) % Math.max(1, f.width - 10));
    const y = f.y + (k % 2 ? 0.25 : 0.75) * f.height;
    const seen = await page.evaluate((n) => window.benchFrames[n].length, name);
    await page.mouse.move(x, y);
    try {
      await page.waitForFunction(([n, c]) => window.benchFrames[n].length > c, [name, seen], { timeout: 2000, polling: 'raf' });
    } catch (_) { times.push(2000); continue; }
    const dt = await page.evaluate((n) => {
      const p = window.benchPointer.at(-1);
      const t = window.benchFrames[n].find((v) => v > p);
      return t - p;
    }, name);
    times.push(dt);
    await sleep(20);
  }
  await page.mouse.up();
  await sleep(300);
  return { median: median(times), p90: quantile(times, 0.9) };
}

// A drag as a hand makes it, for DRAG_MS: a move every MOVE_MS (a mouse
// reports at 125 Hz or more), sent whether or not the page has taken the
// last one, a few at most in flight. Waiting for each move instead would
// time the driver's round trip: a blank page takes only about 59 awaited
// moves a second here. Gives the frames a second of each box.
const MOVE_MS = Number(process.env.BENCH_MOVE_MS || 8);
async function dragRate(page, name, watched) {
  const f = await frameOf(page, name);
  await page.mouse.move(f.x + 5, f.y + f.height / 2);
  await page.mouse.down();
  await sleep(200);
  const before = await page.evaluate((ns) => ns.map((n) => window.benchFrames[n].length), watched);
  const start = Date.now();
  const inFlight = [];
  let k = 0;
  while (Date.now() - start < DRAG_MS) {
    const phase = k++ / 80;
    inFlight.push(page.mouse.move(f.x + 5 + (f.width - 10) * (0.5 + 0.5 * Math.sin(phase)),
      f.y + f.height * (0.5 + 0.45 * Math.sin(phase * 2.3))));
    if (inFlight.length > 4) await inFlight.shift();
    const wait = start + k * MOVE_MS - Date.now();
    if (wait > 0) await sleep(wait);
  }
  await Promise.all(inFlight);
  const secs = (Date.now() - start) / 1000;
  const after = await page.evaluate((ns) => ns.map((n) => window.benchFrames[n].length), watched);
  await page.mouse.up();
  await sleep(300);
  return after.map((a, i) => (a - before[i]) / secs);
}

function get(port, agent) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const req = http.get({ host: '127.0.0.1', port, path: '/api/boxes', agent, timeout: 5000,
      headers: { 'X-Norva-Token': token } }, (res) => {
      res.resume();
      res.on('end', () => resolve(Number(process.hrtime.bigint() - t0) / 1e6));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
  });
}

async function requestLatency(port) {
  const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
  await get(port, kept);
  const keptTimes = [], freshTimes = [];
  for (let i = 0; i < 100; i++) keptTimes.push(await get(port, kept));
  for (let i = 0; i < 100; i++) freshTimes.push(await get(port, false));
  kept.destroy();
  return { kept: median(keptTimes), fresh: median(freshTimes) };
}

async function besideIdle(port) {
  const idle = await Promise.all(Array.from({ length: 200 }, () => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => resolve(s));
    s.on('error', () => resolve(s));
  })));
  await sleep(200);
  let ms;
  try { ms = await get(port, false); } catch (_) { ms = Infinity; }
  for (const s of idle) s.destroy();
  return ms;
}

const fmt = (v, unit) => (Number.isFinite(v) ? `${v.toFixed(1)} ${unit}` : 'no answer in 5 s');
function row(what, value, goal, ok) {
  console.log(`${what.padEnd(52)} ${value.padStart(16)}   goal ${goal.padEnd(10)} ${ok ? 'met' : 'NOT met'}`);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});
try {
  console.log(`norva-run: ${runner}`);
  let s = await serve(BIG);
  try {
    const page = await openPage(browser, s.url, ['S']);
    const whole = page.benchBytes[0] || NaN;
    const lat = await pointerToFrame(page, 'S');
    const n0 = page.benchBytes.length;
    const [fps] = await dragRate(page, 'S', ['S']);
    const dragBytes = page.benchBytes.slice(n0);
    await page.close();
    const page2 = await openPage(browser, s.url, ['S'], 2);
    const lat2 = await pointerToFrame(page2, 'S');
    const [fps2] = await dragRate(page2, 'S', ['S']);
    await page2.close();
    const req = await requestLatency(s.port);
    const idle = await besideIdle(s.port);
    const share = median(dragBytes) / whole;
    row('32767 sliders 1x: pointer to frame, median', fmt(lat.median, 'ms'), '<= 10 ms', lat.median <= 10);
    row('32767 sliders 1x: pointer to frame, p90', fmt(lat.p90, 'ms'), '<= 14 ms', lat.p90 <= 14);
    row('32767 sliders 1x: continuous drag', fmt(fps, 'frames/s'), '>= 58', fps >= 58);
    row('32767 sliders 2x: pointer to frame, median', fmt(lat2.median, 'ms'), '<= 14 ms', lat2.median <= 14);
    row('32767 sliders 2x: continuous drag', fmt(fps2, 'frames/s'), '>= 55', fps2 >= 55);
    row('32767 sliders: bytes of a drag frame / a whole one', `${(100 * share).toFixed(1)} %`, '<= 15 %', share <= 0.15);
    console.log(`  whole frame ${whole} bytes, drag frame median ${median(dragBytes)} bytes`);
    row('request on a kept-alive connection, median', fmt(req.kept, 'ms'), '<= fresh', req.kept <= req.fresh);
    row('request on a fresh connection, median', fmt(req.fresh, 'ms'), '', true);
    row('request beside 200 idle connections', fmt(idle, 'ms'), '<= 50 ms', idle <= 50);
  } finally { await s.stop(); }

  s = await serve(CHAIN);
  try {
    const names = Array.from({ length: 10 }, (_, i) => `C${i}`);
    for (const ratio of [1, 2]) {
      const page = await openPage(browser, s.url, names, ratio);
      const lat = await pointerToFrame(page, 'C0');
      const rates = await dragRate(page, 'C0', names);
      await page.close();
      const least = Math.min(...rates);
      const goal = ratio === 1 ? 55 : 45;
      row(`10 chained x 1000 ${ratio}x: pointer to frame, median`, fmt(lat.median, 'ms'), '', true);
      row(`10 chained x 1000 ${ratio}x: drag, slowest box`, fmt(least, 'frames/s'), `>= ${goal}`, least >= goal);
      console.log(`  each box: ${rates.map((r) => r.toFixed(1)).join(' ')}`);
    }
    // The same drag on a 1x page, alone and with a 3x page open beside it.
    const alone = await openPage(browser, s.url, names);
    const ratesAlone = await dragRate(alone, 'C0', names);
    const sharp = await openPage(browser, s.url, names, 3);
    await sleep(500);
    const ratesBeside = await dragRate(alone, 'C0', names);
    await sharp.close();
    await alone.close();
    const sum = (a) => a.reduce((x, y) => x + y, 0);
    const cost = 1 - sum(ratesBeside) / sum(ratesAlone);
    row('a 3x page beside: frames the 1x page loses', `${(100 * cost).toFixed(1)} %`, '<= 10 %', cost <= 0.1);
  } finally { await s.stop(); }
} finally {
  await browser.close();
}
