// The real program in its own engine: the window as a user sees it, the bridge, refused
// operations, progress events of a real run moving the progress bar, and a page whose web
// process died loaded again with a word about it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { displayStackProblem, endGroup, groupProcesses, pngSize, screenshotFolder, spawnKestrune, startKestrune, startXvfb, waitFor } from '../support/engine.mjs';

const skip = displayStackProblem() || false;
let app;

before(async () => {
  if (!skip) app = await startKestrune();
}, { timeout: 120000 });

after(async () => {
  if (app) await app.stop();
}, { timeout: 60000 });

test('the window opens titled Kestrune at 1400 by 880 and keeps its minimum size', { skip, timeout: 60000 }, async () => {
  assert.equal(await app.run('return document.title'), 'Kestrune');
  const window = app.xWindows().find((w) => w.name === 'Kestrune');
  assert.ok(window, 'an X window named Kestrune: ' + JSON.stringify(app.xWindows()));
  assert.deepEqual([window.width, window.height], [1400, 880]);
  const rect = await app.windowRect();
  assert.deepEqual([rect.width, rect.height], [1400, 880]);
  const shrunk = await app.session.call('POST', '/window/rect', { width: 600, height: 400 });
  assert.deepEqual([shrunk.width, shrunk.height], [980, 640]);
  const grown = await app.session.call('POST', '/window/rect', { width: 1400, height: 880 });
  assert.deepEqual([grown.width, grown.height], [1400, 880]);
});

test('the bridge is there before the page script runs', { skip, timeout: 30000 }, async () => {
  // The core takes its handles once while it loads: they are only set when the bridge was
  // already in place.
  assert.deepEqual(await app.run('return [typeof invoke, typeof listen, typeof openUrl, typeof openPath]'), ['function', 'function', 'function', 'function']);
  assert.equal(await app.run('return Object.isFrozen(window.__KESTRUNE__) && Object.isFrozen(window.__KESTRUNE__.opener)'), true);
  // The page started: its state record exists and the Survey workspace is shown.
  assert.equal(await app.run('return typeof state === "object" && state.running === false'), true);
});

test('refused operations and unknown commands answer with their texts', { skip, timeout: 30000 }, async () => {
  const cases = [
    ['window.set_title', { title: 'x' }, 'Command window.set_title not allowed by ACL'],
    ['window.close', {}, 'Command window.close not allowed by ACL'],
    ['event.emit', { event: 'pipeline-progress' }, 'Command event.emit not allowed by ACL'],
    ['opener.open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
    ['Live_status', {}, 'command Live_status not found'],
  ];
  for (const [name, args, text] of cases) {
    assert.deepEqual(await app.invoke(name, args), { ok: false, error: text }, name);
  }
  assert.deepEqual(await app.invoke('live_status', {}), { ok: true, value: null });
  const refused = await app.invoke('run_vireon', { fileName: 'demo:survey', tiles: 4, channel: '2' });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /channel/);
});

test('progress events of a real run move the progress bar', { skip, timeout: 180000 }, async () => {
  const out = mkdtempSync(join(tmpdir(), 'kestrune-run-'));
  try {
    const options = {
      video: false, kml: true, kmz: false, mbtiles: false, mosaic: false, waterfall: true, arcgis: false, webViewer: false,
      vireon: false, curveletDenoise: true, outputDir: out,
    };
    const seen = await app.runAsync(`
      const bar = document.getElementById('progressBar');
      const pct = document.getElementById('progressPct');
      const step = document.getElementById('progressStep');
      const seen = [];
      const watch = new MutationObserver(() => seen.push([step.textContent, pct.textContent, bar.style.width]));
      watch.observe(pct, { childList: true, characterData: true, subtree: true });
      const answer = await invoke('run_sonar_pipeline', { fileName: DEMO_PATH, options: a[0] });
      await new Promise((r) => setTimeout(r, 500));
      watch.disconnect();
      return { seen, outputDir: answer.outputs.outputDir, last: [step.textContent, pct.textContent, bar.style.width] };`, [options], 170000);
    assert.equal(seen.ok, true, seen.error);
    const { value } = seen;
    assert.ok(value.outputDir.startsWith(out), value.outputDir);
    assert.ok(value.seen.length >= 2, 'several progress events: ' + JSON.stringify(value.seen));
    for (const [stepText, pctText, width] of value.seen) {
      assert.match(pctText, /^\d+(\.\d+)?%$/);
      assert.equal(width, pctText, 'the fill follows the percentage');
      assert.notEqual(stepText, '');
    }
    const numbers = value.seen.map(([, p]) => parseFloat(p));
    assert.ok(numbers.some((n) => n > 0), 'the bar moved: ' + numbers.join(' '));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

test('screenshots: dark Survey workspace, Live feed and Components pages', { skip, timeout: 60000 }, async () => {
  const folder = screenshotFolder();
  mkdirSync(folder, { recursive: true });
  assert.equal(await app.run('return getComputedStyle(document.body).backgroundColor'), 'rgb(11, 19, 29)');
  const visible = (ids) => app.run('return arguments[0].map((id) => { const e = document.getElementById(id); return !!e && e.getClientRects().length > 0; })', ids);
  assert.deepEqual(await visible(['section-pipeline', 'pane-map', 'runPipelineBtn', 'mapEmpty', 'depsGate', 'section-live']), [true, true, true, true, false, false]);
  const shots = [['survey', null], ['live', 'live'], ['components', 'deps'], ['survey-again', 'pipeline']];
  for (const [name, section] of shots) {
    if (section) await app.run('document.querySelector(`.nav-item[data-section="${arguments[0]}"]`).click()', section);
    await new Promise((r) => setTimeout(r, 300));
    const png = await app.screenshot(join(folder, 'kestrune-' + name + '.png'));
    assert.deepEqual(pngSize(png), { width: 1400, height: 880 }, name);
  }
  assert.deepEqual(await visible(['section-pipeline', 'section-live', 'section-deps']), [true, false, false]);
});

// The program as a user starts it, without the driver (whose session ends with the page's
// process and leaves its view unpainted): the page it loads again is seen on the screen and, in
// test mode, through the page's console in the program's output.
test('a page whose web process died is loaded again and says so', { skip, timeout: 120000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-reload-'));
  const screen = await startXvfb(folder);
  const program = spawnKestrune(folder, screen, { KESTRUNE_TEST_MODE: '1' });
  const output = () => (existsSync(join(folder, 'direct.log')) ? readFileSync(join(folder, 'direct.log'), 'utf8') : '');
  const webProcesses = () => groupProcesses(program.pid).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid);
  const notice = 'The page stopped unexpectedly (its web process crashed) and was loaded again. A run that was under way still finishes in its output folder; load the file again to go on.';
  try {
    const shown = await waitFor('page shown', 60000, () => (webProcesses().length ? webProcesses() : null), 250);
    await new Promise((r) => setTimeout(r, 3000));
    assert.ok(!output().includes(notice), 'no word on an ordinary start');
    for (const pid of shown) process.kill(pid, 'SIGKILL');
    await waitFor('page loaded again', 60000, () => output().includes(notice), 250);
    assert.match(output(), /kestrune: the page's web process crashed; loading the page again/);
    assert.ok(webProcesses().every((pid) => !shown.includes(pid)), 'a new web process shows the page');
    // The screen as the user sees it: the page painted, not the empty window (a blank window
    // compresses to a few kilobytes, the page to far more).
    const file = join(screenshotFolder(), 'kestrune-page-loaded-again.png');
    const grab = () => spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', '1400x880', '-i', screen.display, '-frames:v', '1', file], { timeout: 20000 });
    const first = grab();
    if (first.error || first.status !== 0) {
      console.log('no screenshot of the page loaded again (ffmpeg): ' + (first.error ? first.error.message : first.stderr));
    } else {
      await waitFor('page painted again', 30000, () => grab().status === 0 && statSync(file).size > 50000, 1000);
    }
  } finally {
    await endGroup(program);
    await screen.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});

// The screen from the moment the program starts, as the user sees it: the window shows the
// page's dark background from its first frame, never the toolkit's light grey while the page
// loads. The root window is black (-br) so that only the program's own pixels can be light.
test('the window is dark from its first frame until the page shows', { skip, timeout: 120000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-first-frames-'));
  const screen = await startXvfb(folder, '1920x1080x24', ['-br']);
  const [w, h] = [140, 88];
  const frames = join(folder, 'frames.rgb');
  const grab = spawn('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-framerate', '20', '-video_size', '1400x880', '-i', screen.display,
    '-vf', 'scale=' + w + ':' + h + ':flags=area', '-f', 'rawvideo', '-pix_fmt', 'rgb24', frames], { stdio: 'ignore' });
  let program;
  try {
    await waitFor('screen capture', 10000, () => existsSync(frames) && statSync(frames).size > 0, 50);
    program = spawnKestrune(folder, screen);
    const output = () => (existsSync(join(folder, 'direct.log')) ? readFileSync(join(folder, 'direct.log'), 'utf8') : '');
    await waitFor('page shown', 60000, () => groupProcesses(program.pid).some((p) => p.name.startsWith('WebKitWebProces')), 100);
    await new Promise((r) => setTimeout(r, 4000));
    grab.kill('SIGINT');
    await waitFor('capture ended', 10000, () => grab.exitCode !== null || grab.signalCode !== null);
    const bytes = readFileSync(frames);
    const size = w * h * 3;
    const shares = [];
    for (let at = 0; at + size <= bytes.length; at += size) {
      let light = 0;
      let page = 0;
      for (let i = at; i < at + size; i += 3) {
        const [r, g, b] = [bytes[i], bytes[i + 1], bytes[i + 2]];
        if (Math.min(r, g, b) > 150) light++;
        if (Math.abs(r - 0x0b) < 6 && Math.abs(g - 0x13) < 6 && Math.abs(b - 0x1d) < 6) page++;
      }
      shares.push({ light: light / (w * h), page: page / (w * h) });
    }
    assert.ok(shares.length > 40, 'frames captured: ' + shares.length + '\n' + output());
    const lightest = Math.max(...shares.map((s) => s.light));
    assert.ok(lightest < 0.05, 'a frame ' + Math.round(lightest * 100) + '% light');
    assert.ok(shares[shares.length - 1].page > 0.3, 'the page shows at the end: ' + JSON.stringify(shares[shares.length - 1]));
  } finally {
    if (grab.exitCode === null && grab.signalCode === null) grab.kill('SIGKILL');
    if (program) await endGroup(program);
    await screen.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
