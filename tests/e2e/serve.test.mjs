// End to end: norva-run --serve examples/serve.txt on a free loopback port,
// driven through its page in headless Chromium as a person would: drags,
// two fingers, typed lines, the inspector, resizing, saving, bad requests.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// axe-core's checker, as a script to run in the page.
const axeSource = createRequire(import.meta.url)('axe-core').source;

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const runner = process.env.NORVA_RUN || path.join(root, 'build/bin/norva-run');
const script = path.join(root, 'examples/serve.txt');
const screenshot = process.env.E2E_SCREENSHOT || path.join(here, 'out/serve.png');

// Box A of examples/serve.txt: eight bars from 0 to 1 over 320 x 160 pixels
// with spacing 2, so slider i spans [floor(39.75 i + 2.5), floor(39.75 (i + 1) + 0.5)).
const A = { height: 160, centers: [21, 61, 100, 140, 180, 220, 259, 299] };
const valueAt = (y) => (A.height - y) / A.height;
const BG = [245, 245, 240];       // bgcolor 0.96 0.96 0.94
const SLIDER = [41, 87, 158];     // slidercolor 0.16 0.34 0.62, slider 0 of three candycane colours
const CANDY1 = [127, 142, 190];   // candicane2, slider 7 (7 mod 3 = 1)

const CHROMIUM_FLAGS = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Nothing but the server under test may be reached.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE 127.0.0.2',
];

let server, port, context, page;
let output = '';
// The main server's address as it printed it, and the token it carries,
// which every request to it sends.
let pageUrl = '', token = '';

// The server never outlives the test, however the test ends.
const killServer = () => { if (server && server.exitCode === null) server.kill('SIGKILL'); };
process.on('exit', killServer);
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { killServer(); process.exit(1); });

// ---- Helpers -------------------------------------------------------------------

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (_) { /* next */ }
  }
  throw new Error(`${name} is not on PATH (apt-get install -y ${name})`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Retries `check` until it stops throwing, for at most `ms`.
async function eventually(check, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    try { return await check(); } catch (err) {
      if (Date.now() > end) throw err;
      await sleep(50);
    }
  }
}

// A request to the server with full control of the headers (fetch would
// refuse a foreign Host).
// `fresh` asks on a connection of its own instead of a kept-alive one.
function request(method, urlPath, { body, headers = {}, host = '127.0.0.1', to = port, fresh = false } = {}) {
  if (to === port && token) headers = { 'X-Norva-Token': token, ...headers };
  return new Promise((resolve, reject) => {
    const agent = fresh ? false : undefined;
    const req = http.request({ host, port: to, path: urlPath, method, headers, agent, timeout: 10000 },
      (res) => {
        let data = '';
        res.setEncoding('utf8');
        res.on('data', (c) => { data += c; });
        res.on('end', () => {
          let json = null;
          try { json = JSON.parse(data); } catch (_) { /* not JSON */ }
          resolve({ status: res.statusCode, text: data, json, headers: res.headers });
        });
      });
    req.on('timeout', () => req.destroy(new Error(`${method} ${urlPath} timed out`)));
    req.on('error', reject);
    if (body !== undefined) {
      if (!headers['Transfer-Encoding']) req.setHeader('Content-Length', Buffer.byteLength(body));
      req.write(body);
    }
    req.end();
  });
}
const postJson = (p, obj, headers = {}) =>
  request('POST', p, { body: JSON.stringify(obj), headers: { 'Content-Type': 'application/json', ...headers } });
// The headers of a WebSocket handshake, which the server checks like any request's.
const UPGRADE = {
  Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
  'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
};

// Runs norva-run --serve with `args` until its start line; resolves to the
// process, its start line and a function that gathers its output.
async function spawnServer(args) {
  const p = spawn(runner, args, { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  p.stdout.on('data', (d) => { out += d; });
  p.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((r) => p.once('exit', (code) => r(code)));
  const end = Date.now() + 15000;
  while (!/serving .* until interrupted/.test(out) && p.exitCode === null && Date.now() < end) await sleep(50);
  return { p, exited, output: () => out, start: (out.match(/norva-run: serving .*/) || [''])[0] };
}

function openIdle(n) {
  return Promise.all(Array.from({ length: n }, () => new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1', () => resolve(s));
    s.on('error', (err) => (s.connecting ? reject(err) : undefined));
  })));
}

async function startServer() {
  for (let attempt = 0; attempt < 3; attempt++) {
    port = await freePort();
    output = '';
    server = spawn(runner, ['--serve', String(port), script], { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
    server.stdout.on('data', (d) => { output += d; });
    server.stderr.on('data', (d) => { output += d; });
    let exited = false;
    server.once('exit', () => { exited = true; });
    const end = Date.now() + 15000;
    while (!exited && Date.now() < end) {
      const m = output.match(/serving .* on (http:\/\/127\.0\.0\.1:\d+\/\?token=([0-9a-f]{32})) until interrupted/);
      if (!m) {
        await sleep(50);
        continue;
      }
      [, pageUrl, token] = m;
      try {
        if ((await request('GET', '/api/boxes')).status === 200) return;
      } catch (_) { /* not listening yet */ }
      await sleep(100);
    }
    server.kill('SIGKILL');
    if (!exited) throw new Error(`norva-run --serve did not answer:\n${output}`);
  }
  throw new Error(`norva-run --serve could not start:\n${output}`);
}

async function consoleLines() {
  return page.$$eval('#console .line', (els) => els.map((e) => e.textContent));
}

// The values of the newest "NAME out 0 list ..." line on the page's console.
async function lastList(name) {
  const prefix = `${name} out 0 list `;
  const line = (await consoleLines()).filter((l) => l.startsWith(prefix)).at(-1);
  assert.ok(line, `no list from ${name} on the console`);
  return line.slice(prefix.length).split(' ').map(Number);
}

async function frameBox(name) {
  return page.locator(`.box[data-name="${name}"] .frame`).boundingBox();
}

// RGBA of a pixel of the frame the page shows for the box.
async function pixel(name, x, y) {
  return page.$eval(`.box[data-name="${name}"] .frame canvas`, (c, [px, py]) =>
    Array.from(c.getContext('2d').getImageData(px, py, 1, 1).data), [x, y]);
}

function assertColour(rgba, rgb, what) {
  const off = rgb.some((c, i) => Math.abs(c - rgba[i]) > 2);
  assert.ok(!off, `${what}: pixel ${rgba.slice(0, 3)} is not ${rgb}`);
}

function assertNear(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) < 0.02, `${what}: ${actual} is not about ${expected}`);
}

async function setValues(name, values) {
  const r = await postJson(`/api/box/${name}/line`, { line: `list ${values.join(' ')}` });
  assert.equal(r.status, 200, r.text);
  await eventually(async () => assert.deepEqual(await lastList(name), values));
}

// ---- The session -----------------------------------------------------------------

describe('norva-run --serve in the browser', { timeout: 240000 }, () => {
  before(async () => {
    assert.ok(fs.existsSync(runner), `build norva-run first (${runner})`);
    await startServer();
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-e2e-'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: onPath('chromium'),
      headless: true,
      args: CHROMIUM_FLAGS,
      hasTouch: true,
      viewport: { width: 1280, height: 860 },
      timeout: 60000,
    });
    page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(pageUrl);
    for (const name of ['A', 'B', 'C', 'D'])
      await page.waitForSelector(`.box[data-name="${name}"] .frame[data-version] canvas`);
  });

  after(async () => {
    if (context) await context.close();
    if (server && server.exitCode === null) {
      server.kill('SIGTERM');
      await Promise.race([new Promise((r) => server.once('exit', r)), sleep(5000)]);
      if (server.exitCode === null) server.kill('SIGKILL');
    }
  });

  test('a mouse drag across a box sets the sliders it crosses and repaints them', async () => {
    assertColour(await pixel('A', A.centers[7], 40), BG, 'slider 7 before the drag');
    const f = await frameBox('A');
    await page.mouse.move(f.x + A.centers[0], f.y + 140);
    await page.mouse.down();
    await page.mouse.move(f.x + A.centers[7], f.y + 20, { steps: 15 });
    await page.mouse.up();

    const values = await eventually(async () => {
      const v = await lastList('A');
      assertNear(v[7], valueAt(20), 'slider 7');
      return v;
    });
    // The first drag events still fall on slider 0, a little higher up.
    assert.ok(values[0] >= valueAt(140) - 0.01 && values[0] < 0.3, `slider 0: ${values[0]}`);
    for (let i = 1; i < 8; i++) assert.ok(values[i] >= values[i - 1], `rising: ${values}`);
    // B is connected to A's left outlet and receives the same list.
    assert.deepEqual(await lastList('B'), values);

    await eventually(async () => {
      assertColour(await pixel('A', A.centers[7], 40), CANDY1, 'slider 7 after the drag');
      assertColour(await pixel('A', A.centers[0], 152), SLIDER, 'slider 0 after the drag');
      assertColour(await pixel('A', A.centers[0], 100), BG, 'above slider 0');
    });
  });

  test('a pointer point is the whole pixel under it, as a desktop host gives it', async () => {
    await setValues('A', Array(8).fill(0.25));
    const f = await frameBox('A');
    // A fraction of a pixel into row 20 is row 20: 140 / 160 exactly.
    await page.mouse.move(f.x + A.centers[3] + 0.4, f.y + 20.7);
    await page.mouse.down();
    await page.mouse.up();
    await eventually(async () => assert.equal((await lastList('A'))[3], 0.875));
  });

  test('the keyboard chooses and steps sliders, and Enter takes a number', async () => {
    await setValues('A', Array(8).fill(0.25));
    const slider = page.getByRole('slider', { name: 'box A' });
    await slider.focus();
    await page.waitForFunction(() => document.querySelector('.box[data-name="A"] .frame').getAttribute('aria-valuenow') === '0.25');
    const steps = [
      ['ArrowRight', null], ['ArrowRight', null], ['ArrowUp', 0.26], ['PageUp', 0.36],
      ['ArrowDown', 0.35], ['PageDown', 0.25], ['End', 1], ['Home', 0],
    ];
    for (const [key, value] of steps) {
      await page.keyboard.press(key);
      if (value === null) continue;
      await eventually(async () => assert.equal((await lastList('A'))[2], value, key));
    }
    assert.equal(await slider.getAttribute('aria-valuetext'), 'slider 3 of 8: 0.');
    assert.equal(await page.locator('.box[data-name="A"] .readout').textContent(), 'slider 3 of 8: 0.');
    await page.keyboard.press('Enter');
    const entry = page.getByLabel('value of slider 3 of box A');
    await entry.fill('0.5');
    await entry.press('Enter');
    await eventually(async () => assert.equal((await lastList('A'))[2], 0.5));
    // Each edit is on the console as the line it amounts to.
    const lines = await consoleLines();
    for (const l of ['> A select 3 0.26', '> A select 3 0.36', '> A select 3 1.', '> A select 3 0.', '> A select 3 0.5'])
      assert.ok(lines.includes(l), l);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'slider');
  });

  test('the readout names the slider under the pointer, and a double click takes a number for it', async () => {
    await setValues('A', [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8]);
    const readout = page.locator('.box[data-name="A"] .readout');
    const f = await frameBox('A');
    await page.mouse.move(f.x - 10, f.y - 10);
    // Equal 40-pixel cells across the box, gaps between the bars included.
    for (const [x, text] of [[A.centers[5], 'slider 6 of 8: 0.6'], [39.5, 'slider 1 of 8: 0.1'],
      [40.5, 'slider 2 of 8: 0.2'], [319.5, 'slider 8 of 8: 0.8']]) {
      await page.mouse.move(f.x + x, f.y + 100);
      await eventually(async () => assert.equal(await readout.textContent(), text));
    }
    // During a drag, the value the drag gives the slider under the pointer.
    await page.mouse.move(f.x + A.centers[1], f.y + 40);
    await page.mouse.down();
    await eventually(async () => assert.equal(await readout.textContent(), 'slider 2 of 8: 0.75'));
    await page.mouse.move(f.x + A.centers[2], f.y + 120);
    await eventually(async () => assert.equal(await readout.textContent(), 'slider 3 of 8: 0.25'));
    await page.mouse.up();
    await eventually(async () => assert.deepEqual((await lastList('A')).slice(1, 3), [0.75, 0.25]));

    // A double click opens the entry and sets nothing, its presses included;
    // Escape leaves the slider as it was and undo has no new edit. A single
    // click still sets the slider it presses.
    const values = async () => (await request('GET', '/api/box/A/values')).json.values;
    const before = await values();
    const undoTitle = await page.locator('#undo').getAttribute('title');
    await page.mouse.dblclick(f.x + A.centers[6], f.y + 80);
    const entry = page.getByLabel('value of slider 7 of box A');
    await entry.waitFor();
    await sleep(500);  // past the time a held click waits for a second one
    assert.deepEqual(await values(), before);
    await entry.press('Escape');
    assert.ok(await entry.isHidden());
    await sleep(500);
    assert.deepEqual(await values(), before);
    assert.equal(await page.locator('#undo').getAttribute('title'), undoTitle);
    await page.mouse.click(f.x + A.centers[6], f.y + 40);
    await eventually(async () => assert.equal((await values())[6], 0.75));

    await page.mouse.dblclick(f.x + A.centers[6], f.y + 80);
    await entry.fill('0.33');
    await entry.press('Enter');
    await eventually(async () => assert.equal((await lastList('A'))[6], 0.33));
    assert.ok((await consoleLines()).includes('> A select 7 0.33'));
  });

  test('frames are painted at the device pixel ratio of the page, and at 1 again once it goes', async () => {
    const frameScale = async () => (await request('GET', '/box/A.png')).headers['x-frame-scale'];
    const canvasSize = (p) => p.$eval('.box[data-name="A"] .frame canvas',
      (c) => [c.width, c.height, c.clientWidth, c.clientHeight]);
    const sharp = await context.newPage();
    try {
      const cdp = await context.newCDPSession(sharp);
      await cdp.send('Emulation.setDeviceMetricsOverride',
        { width: 1280, height: 860, deviceScaleFactor: 2, mobile: false });
      await sharp.goto(pageUrl);
      await sharp.waitForSelector('.box[data-name="A"] .frame[data-version] canvas');
      await eventually(async () => assert.equal(await frameScale(), '2'));
      await eventually(async () => assert.deepEqual(await canvasSize(sharp), [640, 320, 320, 160]));
      // A page at ratio 1 keeps its canvas at the box's size meanwhile.
      assert.deepEqual(await canvasSize(page), [320, 160, 320, 160]);
    } finally {
      await sharp.close();
    }
    await eventually(async () => assert.equal(await frameScale(), '1'));
  });

  test('Ctrl+Z and Ctrl+Shift+Z undo and redo drags, steps and inspector changes, on the console', async () => {
    await setValues('A', Array(8).fill(0.25));
    await sleep(300);  // the page learns the values from the frame that shows them
    const f = await frameBox('A');
    await page.mouse.move(f.x + A.centers[5], f.y + 40);
    await page.mouse.down();
    await page.mouse.up();
    await eventually(async () => assert.equal((await lastList('A'))[5], valueAt(40)));
    await sleep(400);  // the drag's undo is kept once its frame is back
    await page.getByRole('slider', { name: 'box A' }).focus();
    await page.waitForFunction(() => document.querySelector('.box[data-name="A"] .frame').getAttribute('aria-valuenow') !== null);
    for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');  // slider 1, 0.25 -> 0.26
    await eventually(async () => assert.equal((await lastList('A'))[0], 0.26));

    await page.keyboard.press('Control+z');
    await eventually(async () => assert.equal((await lastList('A'))[0], 0.25));
    await page.keyboard.press('Control+z');
    await eventually(async () => assert.deepEqual(await lastList('A'), Array(8).fill(0.25)));
    await page.keyboard.press('Control+Shift+z');
    await eventually(async () => assert.equal((await lastList('A'))[5], valueAt(40)));
    const lines = await consoleLines();
    for (const l of ['> A select 1 0.26', '> A list 0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25',
      `> A list 0.25 0.25 0.25 0.25 0.25 ${valueAt(40)} 0.25 0.25`])
      assert.ok(lines.includes(l), l);

    // An inspector change is echoed as its line and undone by the value before it.
    await page.click('.box[data-name="A"] .inspect');
    await page.locator('#inspector [data-attr="thickness"] input').waitFor();
    const thickness = async () => (await request('GET', '/api/box/A/attrs')).json.groups
      .flatMap((g) => g.attrs).find((a) => a.name === 'thickness').value[0];
    const before = await thickness();
    await page.locator('#inspector [data-attr="thickness"] input').fill(String(before + 2));
    await page.locator('#inspector [data-attr="thickness"] input').dispatchEvent('change');
    await eventually(async () => assert.equal(await thickness(), before + 2));
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+z');
    await eventually(async () => assert.equal(await thickness(), before));
    // The echo reaches the console by the page's socket, which may come after
    // the attribute reads back.
    await eventually(async () =>
      assert.ok((await consoleLines()).includes(`> A thickness ${before + 2}`)));
  });

  test('edges and text meet AA contrast, in the light and the dark scheme', async () => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      const pairs = await page.evaluate(() => {
        const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
        const lum = (c) => {
          const [r, g, b] = rgb(c).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
        const cs = (sel) => getComputedStyle(document.querySelector(sel));
        const panel = cs('.box').backgroundColor, bg = cs('html').backgroundColor;
        return {
          background: lum(bg),
          'box edge': [ratio(cs('.box').borderTopColor, panel), 3],
          'frame edge': [ratio(cs('.frame').outlineColor, panel), 3],
          'box name': [ratio(cs('.box-name').color, panel), 4.5],
          'muted text': [ratio(cs('.box-class').color, panel), 4.5],
          'text on the page': [ratio(cs('.top .hint').color, cs('.top').backgroundColor), 4.5],
        };
      });
      assert.ok(scheme === 'dark' ? pairs.background < 0.05 : pairs.background > 0.8, `${scheme} background`);
      delete pairs.background;
      for (const [what, [got, need]] of Object.entries(pairs))
        assert.ok(got >= need, `${scheme}: ${what} has contrast ${got.toFixed(2)}, below ${need}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
  });

  test('axe finds nothing serious or critical, in the light and the dark scheme, inspector open or not', async () => {
    await page.addScriptTag({ content: axeSource });
    // The cords lie over the cards, 2 px lines hidden from assistive
    // technology; out of the way, axe sees the cards' own backgrounds and
    // checks their text's contrast instead of leaving it undecided.
    const violations = () => page.evaluate(async () => {
      const cords = document.getElementById('cords');
      cords.style.display = 'none';
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      cords.style.display = '';
      return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}) at ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', ')}`);
    });
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await violations(), [], `${scheme}, inspector closed`);
      await page.click('.box[data-name="A"] .inspect');
      await page.locator('#inspector [data-attr="size"]').waitFor();
      assert.deepEqual(await violations(), [], `${scheme}, inspector open`);
      await page.click('#inspector-close');
    }
    await page.emulateMedia({ colorScheme: 'light' });
  });

  test('holding Shift at the press keeps the drag on the pressed slider', async () => {
    await setValues('A', Array(8).fill(0.25));
    const f = await frameBox('A');
    await page.keyboard.down('Shift');
    await page.mouse.move(f.x + A.centers[2], f.y + 120);
    await page.mouse.down();
    await page.mouse.move(f.x + A.centers[5], f.y + 40, { steps: 10 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await eventually(async () => {
      const v = await lastList('A');
      assertNear(v[2], valueAt(40), 'slider 2');
      assert.deepEqual(v.filter((_, i) => i !== 2), Array(7).fill(0.25));
    });
  });

  test('two fingers drag two sliders at once', async () => {
    await setValues('A', Array(8).fill(0.25));
    const f = await frameBox('A');
    const cdp = await context.newCDPSession(page);
    const fingers = (y) => [
      { x: f.x + A.centers[1], y: f.y + y, id: 1 },
      { x: f.x + A.centers[6], y: f.y + y, id: 2 },
    ];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(130) });
    for (let y = 120; y >= 30; y -= 10)
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(y) });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await cdp.detach();
    await eventually(async () => {
      const v = await lastList('A');
      assertNear(v[1], valueAt(30), 'slider 1');
      assertNear(v[6], valueAt(30), 'slider 6');
      assert.deepEqual(v.filter((_, i) => i !== 1 && i !== 6), Array(6).fill(0.25));
    });
  });

  test('a touch drag is undone by the Undo button to what the box held, and redone', async () => {
    await setValues('A', Array(8).fill(0.25));
    const f = await frameBox('A');
    const cdp = await context.newCDPSession(page);
    const touch = async (x, ys) => {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: f.x + x, y: f.y + ys[0], id: 1 }] });
      for (const y of ys.slice(1))
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: f.x + x, y: f.y + y, id: 1 }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    };
    // The first touch gesture of all, then a second one.
    await touch(A.centers[2], [120, 100, 80]);
    await eventually(async () => assertNear((await lastList('A'))[2], valueAt(80), 'first drag'));
    const afterFirst = await lastList('A');
    await touch(A.centers[4], [140, 120, 60]);
    await eventually(async () => assertNear((await lastList('A'))[4], valueAt(60), 'second drag'));
    await cdp.detach();
    const undo = page.getByRole('button', { name: 'Undo' });
    await eventually(async () => assert.equal(await undo.isEnabled(), true));
    await undo.click();
    await eventually(async () => assert.deepEqual(await lastList('A'), afterFirst));
    await undo.click();
    await eventually(async () => assert.deepEqual(await lastList('A'), Array(8).fill(0.25)));
    await page.getByRole('button', { name: 'Redo' }).click();
    await eventually(async () => assert.deepEqual(await lastList('A'), afterFirst));
  });

  test('a box set through a cord shows its own values in the readout and to assistive technology', async () => {
    // A's outlet feeds B: a list to A sets B without the page touching B.
    await setValues('A', [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8]);
    const b = page.locator('.box[data-name="B"] .frame');
    await eventually(async () => assert.equal(await b.getAttribute('aria-valuenow'), '0.1'));
    assert.match(await page.locator('.box[data-name="B"] .readout').textContent(), /: 0\.1$/);
    // A rectangle typed for B moves it on the page.
    const before = await page.locator('.box[data-name="B"]').boundingBox();
    const rect = (await request('GET', '/api/box/B/attrs')).json.groups.flatMap((g) => g.attrs)
      .find((a) => a.name === 'patching_rect').value.map(Number);
    assert.equal((await postJson('/api/box/B/line', { line: `patching_rect ${rect[0] + 30} ${rect[1]} ${rect[2]} ${rect[3]}` })).status, 200);
    await eventually(async () => {
      const now = await page.locator('.box[data-name="B"]').boundingBox();
      assert.equal(Math.round(now.x - before.x), 30);
    });
    assert.equal((await postJson('/api/box/B/line', { line: `patching_rect ${rect.join(' ')}` })).status, 200);
  });

  test('every control is reached by Tab alone, and the inspector opens and closes from the keyboard', async () => {
    // Marks every control a keyboard user must reach (shown, enabled, not
    // taken out of the tab order) and gives their marks, in document order.
    const controls = (within) => page.evaluate((within) => {
      const root = within ? document.querySelector(within) : document;
      let n = 0;
      const roles = ['button', 'slider', 'link', 'checkbox', 'switch', 'tab', 'textbox', 'spinbutton', 'combobox']
        .map((r) => `[role="${r}"]`).join(', ');
      return [...root.querySelectorAll(`button, input, select, textarea, a[href], [tabindex], ${roles}`)].filter((el) => {
        if (el.disabled || el.getAttribute('tabindex') === '-1' || el.closest('[hidden], [inert]')) return false;
        const r = el.getBoundingClientRect();
        const st = getComputedStyle(el);
        return r.width > 0 && r.height > 0 && st.visibility !== 'hidden';
      }).map((el) => {
        el.dataset.kb = String(n++);
        return `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}.${el.className || ''}[${el.dataset.kb}]`;
      });
    }, within);
    // The marks Tab reaches from the start of the page, going round once.
    const reached = async (presses) => {
      const seen = new Set();
      for (let i = 0; i < presses; i++) {
        await page.keyboard.press('Tab');
        const kb = await page.evaluate(() => document.activeElement && document.activeElement.dataset.kb);
        if (kb !== undefined) seen.add(Number(kb));
      }
      return seen;
    };
    const unreached = (all, seen) => all.filter((_, i) => !seen.has(i));

    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const all = await controls(null);
    // The header's controls and each box's slider frame and Inspect button.
    assert.ok(all.length >= 5 + 2 * 2, `controls found: ${all}`);
    assert.deepEqual(unreached(all, await reached(all.length + 10)), [], 'controls Tab never reached');

    // The inspector, opened with Enter on a box's Inspect button, takes the
    // focus; its controls are reached by Tab and Escape closes it.
    await page.focus('.box[data-name="A"] .inspect');
    await page.keyboard.press('Enter');
    await page.locator('#inspector [data-attr="size"]').waitFor();
    await eventually(async () => assert.ok(await page.evaluate(() => document.getElementById('inspector').contains(document.activeElement))));
    const inside = await controls('#inspector');
    assert.ok(inside.length >= 3, `inspector controls found: ${inside}`);
    assert.deepEqual(unreached(inside, await reached(all.length + inside.length + 10)), [], 'inspector controls Tab never reached');
    await page.keyboard.press('Escape');
    await eventually(async () => assert.ok(await page.evaluate(() => document.getElementById('inspector').hidden)));
    await page.evaluate(() => document.querySelectorAll('[data-kb]').forEach((el) => delete el.dataset.kb));
  });

  test('an inspector change keeps focus on its control, and opening the inspector moves focus into it', async () => {
    await page.click('.box[data-name="B"] .inspect');
    await eventually(async () => assert.ok(await page.evaluate(() => document.getElementById('inspector').contains(document.activeElement))));
    const field = page.locator('#inspector [data-attr="thickness"] input');
    await field.focus();
    const before = Number(await field.inputValue());
    await field.fill(String(before + 1));
    await field.press('Enter');
    await field.dispatchEvent('change');
    await eventually(async () => {
      const t = (await request('GET', '/api/box/B/attrs')).json.groups.flatMap((g) => g.attrs).find((a) => a.name === 'thickness');
      assert.equal(Number(t.value[0]), before + 1);
    });
    await sleep(400);  // the answer and the pushed attributes have come
    assert.equal(await page.evaluate(() => document.activeElement.id), 'attr-thickness');
    await field.fill(String(before));
    await field.dispatchEvent('change');
    await page.click('#inspector-close');
  });

  test('a script that fails leaves the patch as it was and says which line failed', async () => {
    await setValues('A', Array(8).fill(0.5));
    page.once('dialog', (d) => d.accept());
    await page.setInputFiles('#open-script', {
      name: 'broken.txt', mimeType: 'text/plain',
      buffer: Buffer.from('new X tallybank\nX list 1\nnosuchthing at all\nnew Y tallybank\n'),
    });
    await eventually(async () => assert.match(await page.locator('#load-result').textContent(), /line 3: .*left as it was/));
    assert.equal(await page.locator('#load-result').isVisible(), true);
    assert.equal(await page.locator('.box').count(), 4);
    assert.equal(await page.locator('.box[data-name="X"]').count(), 0);
    await eventually(async () => assert.equal((await request('GET', '/api/box/A/values')).status, 200));
    assert.deepEqual((await request('GET', '/api/box/A/values')).json.values, Array(8).fill(0.5));
    await page.locator('#load-result').getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await page.locator('#load-result').isVisible(), false);
  });

  test('boxes stand at their rectangles on the canvas, with a cord from A to B', async () => {
    const at = async (name) => page.locator(`.box[data-name="${name}"]`).boundingBox();
    const [a, b, c] = [await at('A'), await at('B'), await at('C')];
    // examples/serve.txt puts B 320 pixels below A and C 400 right of it.
    assert.equal(Math.round(b.x - a.x), 0);
    assert.equal(Math.round(b.y - a.y), 320);
    assert.equal(Math.round(c.x - a.x), 400);
    assert.equal(Math.round(c.y - a.y), 0);
    const cord = page.locator('#cords .cord[data-from="A"][data-to="B"][data-outlet="0"]');
    assert.equal(await cord.count(), 1);
    assert.equal(await page.locator('#cords .cord').count(), 1);
    // From A's left outlet on its lower edge to B's inlet at its upper left.
    const [fa, fb] = [await frameBox('A'), await frameBox('B')];
    const ends = await cord.evaluate((p) => {
      const m = p.getScreenCTM();
      const at = (len) => { const q = p.getPointAtLength(len); return [q.x * m.a + m.e, q.y * m.d + m.f]; };
      return [at(0), at(p.getTotalLength())];
    });
    assert.ok(Math.abs(ends[0][0] - fa.x) < 2 && Math.abs(ends[0][1] - (fa.y + fa.height)) < 2, `start ${ends[0]}`);
    assert.ok(Math.abs(ends[1][0] - fb.x) < 2 && Math.abs(ends[1][1] - fb.y) < 2, `end ${ends[1]}`);
    // Opening the inspector moves no box.
    await page.click('.box[data-name="D"] .inspect');
    await page.locator('#inspector [data-attr="size"]').waitFor();
    assert.deepEqual(await at('B'), b);
    await page.keyboard.press('Escape');
  });

  test('a line typed for a box is sent as a message, and a malformed one is refused', async () => {
    const input = page.locator('.box[data-name="C"] .line-input');
    await input.fill('list 1 2 3');
    await input.press('Enter');
    await eventually(async () => {
      const lines = await consoleLines();
      assert.ok(lines.includes('> C list 1 2 3'), 'the line is echoed');
      assert.ok(lines.includes('C out 0 list 1 2 3'), 'the box answers');
    });
    await input.fill('list 1 "x');
    await input.press('Enter');
    await page.waitForSelector('.box[data-name="C"] .line-status.error');
    assert.match(await page.locator('.box[data-name="C"] .line-status').textContent(), /unterminated string/);
  });

  test('the inspector greys peakcolor while drawpeaks is off and sets attributes on change', async () => {
    await page.click('.box[data-name="A"] .inspect');
    const toggle = page.locator('#inspector [data-attr="drawpeaks"] input[type=checkbox]');
    const peak = '#inspector [data-attr="peakcolor"]';
    await toggle.waitFor();
    assert.equal(await page.locator('#inspector [data-attr="drawpeaks"] label').textContent(),
      'Draw Peak Values Received');
    assert.equal(await page.locator('#inspector fieldset[data-category="Style"] [data-attr="drawpeaks"]').count(), 1);
    // The bank and its look come first.
    const categories = await page.locator('#inspector fieldset[data-category]').evaluateAll(
      (sets) => sets.map((f) => f.dataset.category));
    assert.deepEqual(categories.slice(0, 2), ['Sliders', 'Style']);
    assert.equal(await toggle.isChecked(), false);
    await page.waitForSelector(`${peak}.disabled`);
    assert.equal(await page.locator(`${peak} input[type=color]`).isDisabled(), true);

    await toggle.click();
    await page.waitForSelector(`${peak}:not(.disabled)`);
    assert.equal(await page.locator(`${peak} input[type=color]`).isDisabled(), false);
    const attrs = (await request('GET', '/api/box/A/attrs')).json.groups.flatMap((g) => g.attrs);
    assert.deepEqual(attrs.find((a) => a.name === 'drawpeaks').value, [1]);
    assert.equal(attrs.find((a) => a.name === 'peakcolor').disabled, false);

    await page.locator('#inspector [data-attr="drawpeaks"] input[type=checkbox]').click();
    await page.waitForSelector(`${peak}.disabled`);
    await page.locator('#inspector [data-attr="drawpeaks"] input[type=checkbox]').click();
    await page.waitForSelector(`${peak}:not(.disabled)`);
  });

  test('dragging a box corner resizes it through the box, which keeps its minimum', async () => {
    const sizeOf = async (name) => (await request('GET', '/api/boxes')).json.boxes.find((b) => b.name === name);
    const dragCorner = async (dx, dy) => {
      const corner = await page.locator('.box[data-name="C"] .corner').boundingBox();
      const cx = corner.x + corner.width / 2, cy = corner.y + corner.height / 2;
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      await page.mouse.move(cx + dx, cy + dy, { steps: 5 });
      await page.mouse.up();
    };
    await dragCorner(40, 20);
    await eventually(async () => {
      const c = await sizeOf('C');
      assert.deepEqual([c.width, c.height], [280, 180]);
      assert.ok((await consoleLines()).includes('C rect 280. 180.'));
    });
    // One drag of the corner is one line on the console and one undo.
    await sleep(200);
    assert.equal((await consoleLines()).filter((l) => l.startsWith('C rect ')).length, 1);
    await page.getByRole('button', { name: 'Undo' }).click();
    await eventually(async () => {
      const c = await sizeOf('C');
      assert.deepEqual([c.width, c.height], [240, 160]);
    });
    await page.getByRole('button', { name: 'Redo' }).click();
    await eventually(async () => {
      const c = await sizeOf('C');
      assert.deepEqual([c.width, c.height], [280, 180]);
    });
    // The page follows the size the box took.
    await page.waitForFunction(() =>
      document.querySelector('.box[data-name="C"] .box-size').textContent === '280 x 180');
    // Far past the box's minimum: the box answers 8 x 8.
    await dragCorner(-400, -400);
    await eventually(async () => {
      const c = await sizeOf('C');
      assert.deepEqual([c.width, c.height], [8, 8]);
    });
  });

  test('a size beyond the largest box side is held to it, with a warning', async () => {
    const beyond = ' is beyond the largest box side, 8192 pixels; the box is now ';
    const r = await postJson('/api/box/C/size', { width: 100000, height: 20 });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual([r.json.width, r.json.height], [8192, 20]);
    await eventually(async () =>
      assert.ok((await consoleLines()).includes(`C warn size 100000 x 20${beyond}8192 x 20`)));
    // The inspector's rectangle meets the same bound.
    const set = await postJson('/api/box/C/attr', { name: 'patching_rect', value: '400 0 9000 30' });
    assert.equal(set.status, 200, set.text);
    assert.ok((await request('GET', '/api/script')).text.includes('@patching_rect 400. 0. 8192. 30.'));
    await eventually(async () =>
      assert.ok((await consoleLines()).includes(`C warn size 9000 x 30${beyond}8192 x 30`)));
    assert.equal((await postJson('/api/box/C/size', { width: 8, height: 8 })).status, 200);
  });

  test('a rectangle edited in the inspector repaints the box at once, and a held one says so', async () => {
    await page.click('.box[data-name="C"] .inspect');
    const fields = page.locator('#inspector [data-attr="patching_rect"] input');
    await fields.first().waitFor();
    assert.deepEqual(await fields.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
      ['Patching Rectangle x', 'Patching Rectangle y', 'Patching Rectangle width', 'Patching Rectangle height']);
    const canvasSize = () => page.$eval('.box[data-name="C"] .frame canvas', (c) => [c.width, c.height]);
    const edit = async (k, text) => {
      await fields.nth(k).fill(text);
      await fields.nth(k).dispatchEvent('change');
    };
    await edit(3, '100');
    await eventually(async () => assert.equal((await canvasSize())[1], 100));
    await edit(2, '200');
    await eventually(async () => assert.deepEqual(await canvasSize(), [200, 100]));
    await edit(2, '9000');
    await eventually(async () => assert.equal(await page.locator('#inspector-error').textContent(),
      'Patching Rectangle was held to 400. 0. 8192. 100.'));
    // Escape closes the inspector.
    await page.locator('#inspector [data-attr="patching_rect"] input').first().focus();
    await page.keyboard.press('Escape');
    await page.waitForSelector('#inspector', { state: 'hidden' });
    assert.equal((await postJson('/api/box/C/size', { width: 8, height: 8 })).status, 200);
  });

  test('the console folds long lists, filters by box and kind, pauses and stays bounded', async () => {
    // Sixty-fourths print exactly; B resizes to the list it gets.
    const printed = Array.from({ length: 40 }, (_, i) => (i ? String(i / 64) : '0.'));
    assert.equal((await postJson('/api/box/B/line', { line: `list ${printed.join(' ')}` })).status, 200);
    const folded = page.locator('#console .line.folded.out[data-box="B"]').last();
    await folded.waitFor();
    assert.equal(await folded.textContent(), `B out 0 list ${printed.slice(0, 8).join(' ')} … 32 more`);
    await folded.locator('.more').click();
    await eventually(async () => assert.ok((await consoleLines()).includes(`B out 0 list ${printed.join(' ')}`)));

    await page.selectOption('#console-box', 'C');
    const shown = () => page.$$eval('#console .line:not([hidden])', (els) => els.map((e) => e.textContent));
    assert.ok((await shown()).length > 0);
    assert.ok((await shown()).every((l) => l.startsWith('C ') || l.startsWith('> C ')), 'box C only');
    await page.selectOption('#console-kind', 'input');
    assert.ok((await shown()).every((l) => l.startsWith('> C ')), 'lines sent to C only');
    await page.selectOption('#console-box', '');
    await page.selectOption('#console-kind', '');

    await page.check('#console-pause');
    assert.equal((await postJson('/api/box/C/line', { line: 'list 5' })).status, 200);
    await sleep(300);
    assert.ok(!(await consoleLines()).includes('> C list 5'), 'held while paused');
    await page.uncheck('#console-pause');
    await eventually(async () => assert.ok((await consoleLines()).includes('> C list 5')));

    await page.evaluate(async () => {
      const { addConsoleLine } = await import('/console.js');
      for (let i = 0; i < 1500; i++) addConsoleLine(`X note ${i}`, 'note');
    });
    await eventually(async () => {
      assert.equal(await page.locator('#console .line').count(), 1000);
      assert.match(await page.locator('#console-dropped').textContent(), /^\d+ older lines dropped$/);
      assert.equal((await consoleLines()).at(-1), 'X note 1499');
    });
  });

  test('bad requests get a clear error and change nothing', async () => {
    const before = (await request('GET', '/api/script')).text;
    const cases = [
      ['unknown box', () => postJson('/api/box/Nope/line', { line: 'bang' }), 404, /unknown box: Nope/],
      ['malformed line', () => postJson('/api/box/A/line', { line: 'list 1 "2' }), 400, /unterminated/],
      ['integer too large', () => postJson('/api/box/A/line', { line: `list ${'9'.repeat(30)}` }), 400, /out of range/],
      ['two lines', () => postJson('/api/box/A/line', { line: 'list 0\nlist 1' }), 400, /one line/],
      ['not JSON', () => request('POST', '/api/box/A/line', { body: 'list 0', headers: { 'Content-Type': 'application/json' } }), 400, /JSON/],
      ['not JSON content', () => request('POST', '/api/box/A/line', { body: '{"line":"list 0"}', headers: { 'Content-Type': 'text/plain' } }), 415, /application\/json/],
      ['huge body', () => postJson('/api/box/A/line', { line: `list ${'0 '.repeat(700000)}` }), 413, /too large/],
      ['body in chunks', () => postJson('/api/box/A/line', { line: 'list 0' }, { 'Transfer-Encoding': 'chunked' }), 411, /Content-Length/],
      ['mouse kind', () => postJson('/api/box/A/mouse', { events: [{ kind: 'click', x: 1, y: 1 }] }), 400, /kind/],
      ['touch index 15', () => postJson('/api/box/A/mouse', { events: [{ kind: 'down', x: 1, y: 1, touch: 15 }] }), 400, /touch/],
      ['size below 1', () => postJson('/api/box/A/size', { width: 0, height: 10 }), 400, /width/],
      ['unknown attribute', () => postJson('/api/box/A/attr', { name: 'nope', value: '1' }), 404, /no attribute/],
      ['foreign host', () => postJson('/api/box/A/line', { line: 'list 0' }, { Host: 'example.com' }), 403, /127\.0\.0\.1/],
      ['foreign origin', () => postJson('/api/box/A/line', { line: 'list 0' }, { Origin: 'http://example.com' }), 403, /other sites/],
      ['origin on another port', () => postJson('/api/box/A/line', { line: 'list 0' }, { Origin: `http://127.0.0.1:${port + 1}` }), 403, /other sites/],
      ['origin of another scheme', () => postJson('/api/box/A/line', { line: 'list 0' }, { Origin: `https://127.0.0.1:${port}` }), 403, /other sites/],
      ['socket from another port', () => request('GET', '/ws', { headers: { ...UPGRADE, Origin: `http://localhost:${port + 1}` } }), 403, /other sites/],
      ['too many headers', () => request('GET', '/api/boxes', { headers: Object.fromEntries(Array.from({ length: 70 }, (_, i) => [`x-h${i}`, '1'])) }), 431, /too many headers/],
      ['headers too large', () => request('GET', '/api/boxes', { headers: { 'x-big': 'a'.repeat(20000) } }), 431, /too large/],
    ];
    for (const [what, send, status, message] of cases) {
      const r = await send();
      assert.equal(r.status, status, `${what}: ${r.text}`);
      assert.match(r.json?.error ?? '', message, what);
    }
    assert.equal((await request('GET', '/api/script')).text, before);
  });

  test('bad messages on the page\'s socket are refused and change nothing', async () => {
    const before = (await request('GET', '/api/script')).text;
    const mouse = (box, events) => JSON.stringify({ type: 'mouse', box, events });
    const bad = [
      ['not JSON', 'list 1 2', /JSON object/],
      ['not an object', '[1, 2]', /JSON object/],
      ['unknown type', '{"type":"jump"}', /unknown message type/],
      ['unknown box', mouse('Nope', [{ kind: 'down', x: 5, y: 5 }]), /unknown box/],
      ['no events', mouse('A', []), /1 to 1000 events/],
      // A good event before a bad one is not played either.
      ['point out of range', mouse('A', [{ kind: 'down', x: 5, y: 5 }, { kind: 'drag', x: 1e9, y: 5 }]), /x and y/],
      ['point not a number', mouse('A', [{ kind: 'down', x: 'left', y: 5 }]), /x and y/],
      ['touch out of range', mouse('A', [{ kind: 'down', x: 5, y: 5, touch: 99 }]), /touch/],
      ['scale out of range', '{"type":"scale","scale":4}', /scale must be/],
      ['scale not whole', '{"type":"scale","scale":1.5}', /scale must be/],
    ];
    const result = await page.evaluate(async (messages) => {
      const ws = new WebSocket(`ws://${location.host}/ws?token=${sessionStorage.getItem('norva_token')}`);
      ws.binaryType = 'arraybuffer';
      const errors = [];
      ws.onmessage = (e) => {
        if (typeof e.data !== 'string') return;
        const m = JSON.parse(e.data);
        if (m.type === 'error') errors.push(m.error);
      };
      await new Promise((r) => { ws.onopen = r; });
      for (const m of messages) ws.send(m);
      ws.send(new Uint8Array([1, 2, 3]));
      const end = Date.now() + 5000;
      while (errors.length < messages.length + 1 && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      // One message past the limit ends the socket with "message too big".
      const closed = new Promise((r) => { ws.onclose = (e) => r(e.code); });
      ws.send(`{"type":"mouse","box":"A","events":[${'{"kind":"down","x":1,"y":1},'.repeat(20000)}]}`);
      return { errors, code: await closed };
    }, bad.map(([, m]) => m));
    assert.equal(result.errors.length, bad.length + 1, result.errors.join('\n'));
    bad.forEach(([what, , message], i) => assert.match(result.errors[i], message, what));
    assert.match(result.errors.at(-1), /binary/);
    // 1009 from the server's close frame, or 1006 when the browser, still
    // sending, sees the connection cut first.
    assert.ok([1009, 1006].includes(result.code), `closed with ${result.code}`);
    await sleep(200);
    assert.equal((await request('GET', '/api/script')).text, before);
  });

  test('connections without the token give way to those with it, and are closed soon', async () => {
    // More than every slot, from one address: none of them shows the token.
    const idle = await openIdle(300);
    let closed = 0;
    for (const s of idle) s.on('close', () => { closed++; });
    try {
      const r = await request('GET', '/api/boxes', { fresh: true });
      assert.equal(r.status, 200, 'a request with the token beside 300 idle connections');
      await eventually(async () => assert.equal(closed, idle.length), 10000);
    } finally {
      for (const s of idle) s.destroy();
    }
    await eventually(async () => assert.equal((await request('GET', '/api/boxes', { fresh: true })).status, 200));
  });

  test('on another address every request needs the run\'s token, which no cookie carries', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-e2e-'));
    const one = path.join(dir, 'one.txt');
    fs.writeFileSync(one, 'new T tallybank @size 4 @patching_rect 0. 0. 120. 60.\n');
    const p2 = await freePort();
    const s = await spawnServer(['--serve', String(p2), '--bind', '127.0.0.2', one]);
    try {
      const m = s.start.match(/^norva-run: serving 1 box on (http:\/\/127\.0\.0\.2:(\d+)\/\?token=([0-9a-f]{32})) until interrupted$/);
      assert.ok(m, `start line: ${s.output()}`);
      const [, url, , other] = m;
      const at = { host: '127.0.0.2', to: p2 };
      for (const [what, target, headers] of [
        ['no token', '/api/boxes', {}],
        ['a wrong token', `/api/boxes?token=${'0'.repeat(32)}`, {}],
        ['a wrong token in the header', '/api/boxes', { 'X-Norva-Token': `${other.slice(1)}x` }],
        // A cookie would reach every port of the host, and so other servers.
        ['the token in a cookie', '/api/boxes', { Cookie: `norva_token=${other}` }],
        ['a socket without it', '/ws', UPGRADE],
      ]) {
        const r = await request('GET', target, { ...at, headers });
        assert.equal(r.status, 401, what);
        assert.match(r.json?.error ?? '', /token/, what);
      }
      const first = await request('GET', `/?token=${other}`, at);
      assert.equal(first.status, 302);
      assert.equal(first.headers.location, `/index.html?token=${other}`);
      assert.equal(first.headers['set-cookie'], undefined);
      const later = await request('GET', '/api/boxes', { ...at, headers: { 'X-Norva-Token': other } });
      assert.equal(later.status, 200);
      // The page at the printed address works: it sends the token itself.
      const tablet = await context.newPage();
      try {
        await tablet.goto(url);
        await tablet.waitForSelector('.box[data-name="T"] .frame[data-version] canvas');
      } finally {
        await tablet.close();
      }
      // A second run on the same address says why it cannot listen.
      const again = spawnSync(runner, ['--serve', String(p2), '--bind', '127.0.0.2', one], { encoding: 'utf8', timeout: 10000 });
      assert.equal(again.status, 1);
      assert.match(again.stderr, new RegExp(`cannot listen on 127\\.0\\.0\\.2:${p2}: address in use`));
    } finally {
      s.p.kill('SIGTERM');
      await s.exited;
    }
  });

  test('the saved script replays to the same boxes', async () => {
    assert.equal(await page.locator('#save').getAttribute('href'), `/api/script?token=${token}`);
    const saved = (await request('GET', '/api/script')).text;
    const news = saved.split('\n').filter((l) => l.startsWith('new '));
    const values = saved.split('\n').filter((l) => l.startsWith('setvalue '));
    assert.equal(news.length, 4);
    assert.ok(saved.includes('\nconnect A 0 B\n'));
    const names = news.map((l) => l.split(' ')[1]);
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'norva-e2e-')), 'saved.txt');
    fs.writeFileSync(file, saved + names.map((n) => `save ${n}\ngetvalue ${n}\n`).join(''));
    const replay = execFileSync(runner, [file], { cwd: root, encoding: 'utf8', timeout: 20000 }).split('\n');
    for (const line of news) {
      const [, name, ...rest] = line.split(' ');
      assert.ok(replay.includes(`${name} save ${rest.join(' ')}`), `${name} saves as it was`);
    }
    for (const line of values) {
      const [, name, ...rest] = line.split(' ');
      assert.ok(replay.includes(`${name} value ${rest.join(' ')}`), `${name} keeps its values`);
    }
  });

  test('the page shows every box, the console and the inspector', async () => {
    assert.equal((await postJson('/api/box/C/size', { width: 240, height: 160 })).status, 200);
    await setValues('A', [0.15, 0.4, 0.65, 0.9, 0.7, 0.45, 0.3, 0.55]);
    // A history for the scrolling box: each paint after a change adds a column.
    for (let t = 0; t < 60; t++) {
      const v = [0, 2, 4].map((k) => Math.sin(t / 6 + k).toFixed(3));
      await postJson('/api/box/D/line', { line: `list ${v.join(' ')}` });
      await sleep(20);
    }
    await page.locator('.box[data-name="C"] .line-input').fill('');
    await page.locator('.box[data-name="C"] .line-status').evaluate((s) => { s.textContent = ''; });
    await page.locator('#inspector').evaluate((el) => { el.scrollTop = 0; });
    // Every box shows its newest frame.
    await eventually(async () => {
      for (const b of (await request('GET', '/api/boxes')).json.boxes) {
        const shown = await page.locator(`.box[data-name="${b.name}"] .frame`).getAttribute('data-version');
        assert.equal(Number(shown), b.version, `frame of ${b.name}`);
      }
    });
    fs.mkdirSync(path.dirname(screenshot), { recursive: true });
    await page.screenshot({ path: screenshot, fullPage: true });
    assert.ok(fs.statSync(screenshot).size > 1000);
  });

  test('the layout fits a laptop, a tablet and a phone, in both schemes', async () => {
    // E2E_SHOTS=docs/img keeps the pictures where the docs show them.
    const dir = process.env.E2E_SHOTS || path.join(here, 'out');
    fs.mkdirSync(dir, { recursive: true });
    const shots = [
      ['serve-1280x800-light.png', 1280, 800, 'light'],
      ['serve-1280x800-dark.png', 1280, 800, 'dark'],
      ['serve-1024x768-touch.png', 1024, 768, 'light'],
      ['serve-390x844.png', 390, 844, 'light'],
    ];
    for (const [name, width, height, scheme] of shots) {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      await sleep(200);
      await page.screenshot({ path: path.join(dir, name) });
    }
    // On the phone the header stays short and an open inspector leaves the
    // patch its width, as a sheet over the lower part.
    const header = await page.locator('header.top').boundingBox();
    assert.ok(header.height <= 120, `header ${header.height} px tall`);
    await page.click('.box[data-name="A"] .inspect');
    await page.locator('#inspector [data-attr="thickness"]').waitFor();
    const patch = await page.locator('#patch').boundingBox();
    assert.ok(patch.width >= 380, `patch ${patch.width} px wide beside the inspector`);
    await page.screenshot({ path: path.join(dir, 'serve-390x844-inspector.png') });
    await page.click('#inspector-close');
    // Touch targets are 24 px or more.
    for (const sel of ['.box[data-name="A"] .inspect', '.box[data-name="A"] .corner', '#undo'])
      assert.ok((await page.locator(sel).boundingBox()).height >= 24, sel);
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.emulateMedia({ colorScheme: 'light' });
  });

  // Last: it replaces the boxes every other test uses.
  test('a script opened from the page replaces the boxes, after a confirmation', async () => {
    const text = 'new X tallybank @size 4 @patching_rect 0. 0. 200. 80.\n' +
      'new Y tallybank @size 4 @patching_rect 0. 200. 200. 80.\nconnect X 0 Y\nX list 1 0 1 0\n';
    const file = { name: 'two.txt', mimeType: 'text/plain', buffer: Buffer.from(text) };
    // Dismissed, nothing changes.
    page.once('dialog', (d) => d.dismiss());
    await page.setInputFiles('#open-script', file);
    await sleep(300);
    assert.deepEqual((await request('GET', '/api/boxes')).json.boxes.map((b) => b.name), ['A', 'B', 'C', 'D']);
    let asked = '';
    page.once('dialog', (d) => { asked = d.message(); d.accept(); });
    await page.setInputFiles('#open-script', file);
    await page.waitForSelector('.box[data-name="Y"] .frame[data-version] canvas');
    assert.equal(asked, 'Replace the boxes with those of two.txt?');
    assert.equal(await page.locator('.box').count(), 2);
    assert.equal(await page.locator('#cords .cord[data-from="X"][data-to="Y"]').count(), 1);
    assert.deepEqual((await request('GET', '/api/boxes')).json.boxes.map((b) => b.name), ['X', 'Y']);
    await eventually(async () => assert.deepEqual(await lastList('Y'), [1, 0, 1, 0]));
  });
});
