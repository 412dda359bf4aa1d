// Drives the real kestrune program in its own engine: Xvfb for the screen, a private D-Bus
// session, WebKitWebDriver for automation, and Node's fetch for the WebDriver protocol. The
// program allows automation only when KESTRUNE_TEST_MODE=1, which only this harness sets.
//
//   const problem = displayStackProblem();          // a reason to skip, or null
//   const app = await startKestrune({ env: {...} }); // window open, page started
//   await app.run('return document.title');          // script in the page
//   await app.invoke('live_status', {});             // a command through the page's bridge
//   await app.screenshot('/tmp/page.png');
//   await app.stop();
//
// Every step has a time guard: nothing here can hang a test run.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync, openSync, closeSync, readFileSync, readdirSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';

const NEEDED = ['Xvfb', 'WebKitWebDriver', 'dbus-run-session'];

function onPath(name) {
  return (process.env.PATH || '').split(delimiter).some((dir) => dir && existsSync(join(dir, name)));
}

// The program under test: KESTRUNE_PROGRAM (set by CTest), else the Release build.
export function programPath() {
  return process.env.KESTRUNE_PROGRAM || new URL('../../../build/release/desktop/kestrune', import.meta.url).pathname;
}

// Why the real engine cannot run here, or null when it can.
export function displayStackProblem() {
  const missing = NEEDED.filter((name) => !onPath(name));
  if (missing.length) return 'display stack not installed (' + missing.join(', ') + '); run scripts/setup';
  if (!existsSync(programPath())) return 'program not built: ' + programPath();
  return null;
}

// The promise, or a rejection naming `what` after `ms`.
export function within(promise, ms, what) {
  let timer;
  const guard = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what + ' did not finish in ' + ms + ' ms')), ms);
  });
  return Promise.race([promise, guard]).finally(() => clearTimeout(timer));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, ms, probe, every = 100) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await sleep(every);
  }
  throw new Error(what + ' not ready in ' + ms + ' ms' + (last ? ': ' + last.message : ''));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The processes in process group `group`: pid and name (as the kernel keeps it, 15 bytes).
function groupProcesses(group) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync('/proc/' + entry + '/stat', 'utf8');
      const close = stat.lastIndexOf(')');
      if (Number(stat.slice(close + 2).split(' ')[2]) === group) found.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close) });
    } catch (e) {
      // gone while listed
    }
  }
  return found;
}

const groupProcessNames = (group) => groupProcesses(group).map((p) => p.name);

// The program and the engine processes it started (not the driver and its buses).
const isProgramProcess = (name) => name.startsWith('kestrune') || (name.startsWith('WebKit') && name !== 'WebKitWebDriver');

// Ends a process group started with `detached`, harder when it does not go.
async function endGroup(child, ms = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch (e) {
    return;
  }
  const timer = setTimeout(() => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch (e) {
      // already gone
    }
  }, ms);
  await within(gone, ms + 3000, 'process group ' + child.pid).catch(() => {});
  clearTimeout(timer);
}

// A virtual screen of its own; resolves with its display name. `args` are more Xvfb switches
// (such as -br, a black root window instead of the grey weave).
export async function startXvfb(folder, size = '1920x1080x24', args = []) {
  const readyFile = join(folder, 'display');
  const fd = openSync(readyFile, 'w');
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp', '-noreset', ...args], {
    detached: true,
    stdio: ['ignore', 'ignore', 'ignore', fd],
  });
  closeSync(fd);
  const display = await waitFor('Xvfb', 15000, () => {
    if (child.exitCode !== null) throw new Error('Xvfb exited with ' + child.exitCode);
    const text = readFileSync(readyFile, 'utf8').trim();
    return text ? ':' + text : null;
  });
  return { child, display, stop: () => endGroup(child) };
}

// The environment the program runs in: its own screen, data folders and test switches.
export function programEnv(folder, display, extra = {}) {
  const runtime = join(folder, 'runtime');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    ...process.env,
    DISPLAY: display,
    WAYLAND_DISPLAY: '',
    XDG_DATA_HOME: join(folder, 'data'),
    XDG_CACHE_HOME: join(folder, 'cache'),
    XDG_CONFIG_HOME: join(folder, 'config'),
    XDG_RUNTIME_DIR: runtime,
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    // Xvfb has no GPU: software rendering gives real pictures in screenshots.
    LIBGL_ALWAYS_SOFTWARE: '1',
    KESTRUNE_TEST_MODE: '1',
    ...extra,
  };
}

class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async call(method, path, body, ms = 30000) {
    const response = await fetch(this.base + '/session/' + this.id + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    const answer = await response.json();
    if (!response.ok) {
      const v = answer && answer.value;
      throw new Error('WebDriver ' + method + ' ' + path + ': ' + (v ? v.error + ': ' + v.message : response.status));
    }
    return answer.value;
  }
}

// One running program with its screen, bus and driver.
export class Kestrune {
  constructor(parts) {
    Object.assign(this, parts);
  }

  // Runs `script` (a function body) in the page and gives its return value.
  run(script, ...args) {
    return this.session.call('POST', '/execute/sync', { script, args });
  }

  // Runs an async function body in the page with `args` as a[0], a[1]...; gives { ok, value }
  // or { ok: false, error } with the rejection's text.
  runAsync(body, args = [], ms = 60000) {
    const script = 'const done = arguments[arguments.length - 1];' +
      '(async (...a) => {' + body + '})(...Array.prototype.slice.call(arguments, 0, -1))' +
      '.then((value) => done({ ok: true, value }), (e) => done({ ok: false, error: e instanceof Error ? "Error: " + e.message : String(e) }));';
    return this.session.call('POST', '/execute/async', { script, args }, ms);
  }

  // A command or built-in operation through the page's bridge: { ok, value } or { ok, error }.
  invoke(name, args = {}, ms = 60000) {
    return this.runAsync('return window.__KESTRUNE__.core.invoke(a[0], a[1]);', [name, args], ms);
  }

  async screenshot(file) {
    const png = Buffer.from(await this.session.call('GET', '/screenshot'), 'base64');
    if (file) writeFileSync(file, png);
    return png;
  }

  windowRect() {
    return this.session.call('GET', '/window/rect');
  }

  // The program's top-level X windows as xwininfo lists them: name and size.
  xWindows() {
    const out = spawnSync('xwininfo', ['-root', '-children'], { env: this.env, encoding: 'utf8', timeout: 10000 });
    const windows = [];
    for (const line of (out.stdout || '').split('\n')) {
      const m = line.match(/^\s*0x[0-9a-f]+ "(.*)": \(.*\)\s+(\d+)x(\d+)\+/);
      if (m) windows.push({ name: m[1], width: Number(m[2]), height: Number(m[3]) });
    }
    return windows;
  }

  log() {
    try {
      return readFileSync(this.logFile, 'utf8');
    } catch (e) {
      return '';
    }
  }

  // Closes the window as a user would and waits until the program and its engine processes
  // have ended on their own: the engine writes the page's storage out after the program is
  // gone, and ending the driver's group before that loses it.
  async closeWindow(ms = 30000) {
    await this.session.call('DELETE', '/window').catch(() => {});
    await waitFor('program exit', ms, () => !groupProcessNames(this.driver.pid).some(isProgramProcess));
  }

  async stop({ keepFolder = false } = {}) {
    if (this.session) {
      await this.session.call('DELETE', '', undefined, 15000).catch(() => {});
      this.session = null;
    }
    await endGroup(this.driver);
    if (this.ownScreen) await this.screen.stop();
    if (!keepFolder && this.ownFolder) rmSync(this.folder, { recursive: true, force: true });
  }
}

// Starts the program under WebKitWebDriver and waits until its page has started.
//   folder: working folder (kept between runs to test what persists); default a fresh one
//   screen: an Xvfb from startXvfb to share; default a new one
//   env: extra environment of the program (test switches)
export async function startKestrune({ folder, screen, env = {}, startMs = 60000 } = {}) {
  const ownFolder = !folder;
  const work = folder || mkdtempSync(join(tmpdir(), 'kestrune-ui-'));
  const ownScreen = !screen;
  const xvfb = screen || (await startXvfb(work));
  const port = await freePort();
  const logFile = join(work, 'program.log');
  const logFd = openSync(logFile, 'a');
  const fullEnv = programEnv(work, xvfb.display, env);
  const driver = spawn('dbus-run-session', ['--', 'WebKitWebDriver', '--port=' + port], {
    detached: true,
    env: fullEnv,
    stdio: ['ignore', logFd, logFd],
  });
  closeSync(logFd);
  const app = new Kestrune({ folder: work, ownFolder, screen: xvfb, ownScreen, driver, env: fullEnv, logFile, session: null });
  try {
    const base = 'http://127.0.0.1:' + port;
    await waitFor('WebKitWebDriver', 15000, async () => {
      if (driver.exitCode !== null) throw new Error('driver exited with ' + driver.exitCode);
      const r = await fetch(base + '/status', { signal: AbortSignal.timeout(2000) });
      return r.ok && (await r.json()).value.ready;
    });
    const created = await within(fetch(base + '/session', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: programPath(), args: [] } } } }),
      signal: AbortSignal.timeout(startMs),
    }).then((r) => r.json()), startMs, 'new session');
    if (!created.value || !created.value.sessionId) throw new Error('no session: ' + JSON.stringify(created));
    app.session = new WebDriverSession(base, created.value.sessionId);
    await waitFor('page start-up', startMs, async () =>
      app.run('return document.readyState === "complete" && typeof pageStartup !== "undefined" && pageStartup !== null'));
    const started = await app.runAsync('await pageStartup; return true;');
    if (!started.ok) throw new Error('page start-up failed: ' + started.error);
    return app;
  } catch (e) {
    const log = app.log();
    await app.stop({ keepFolder: false });
    throw new Error(e.message + (log ? '\nprogram log:\n' + log.slice(-4000) : ''));
  }
}

// Starts the program on its own (no driver) on `screen`; resolves with the child process.
export function spawnKestrune(folder, screen, env = {}) {
  const logFd = openSync(join(folder, 'direct.log'), 'a');
  const child = spawn(programPath(), [], {
    detached: true,
    env: programEnv(folder, screen.display, { KESTRUNE_TEST_MODE: '', ...env }),
    stdio: ['ignore', logFd, logFd],
  });
  closeSync(logFd);
  return child;
}

export { waitFor, endGroup, sleep, groupProcesses };

// Where the engine tests leave their screenshots for a person to look at.
export function screenshotFolder() {
  return process.env.KESTRUNE_UI_SCREENSHOTS || join(tmpdir(), 'kestrune-ui-screenshots');
}

// Saves a screenshot into the screenshot folder once the page has painted its latest change.
export async function shoot(app, name) {
  mkdirSync(screenshotFolder(), { recursive: true });
  await app.runAsync('await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 200)));');
  return app.screenshot(join(screenshotFolder(), name));
}

// Width and height from a PNG's header; throws when the bytes are not a PNG.
export function pngSize(png) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (png.length < 24 || !png.subarray(0, 8).equals(signature) || png.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error('not a PNG picture');
  }
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

// A page script: true when the window's map shows every point of the survey's track.
export const TRACK_IN_VIEW_SCRIPT = `
  const c = document.getElementById('mapCanvas').getBoundingClientRect();
  const { cx, cy, scale } = state.view;
  return state.info.track.every(([lon, lat]) => {
    const X = c.width / 2 + (mx(lon) - cx) * scale;
    const Y = c.height / 2 - (my(lat) - cy) * scale;
    return X >= 0 && X <= c.width && Y >= 0 && Y <= c.height;
  });`;
