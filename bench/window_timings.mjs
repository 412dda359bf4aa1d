// Measures the window as its user meets it; prints figures, fails on nothing but a broken run.
//
//   node bench/window_timings.mjs [startup|slider|all] [runs]
//
// startup: the program on a virtual screen of its own (Xvfb), the screen filmed by ffmpeg
//   (x11grab, 50 frames a second): from the program's start to the first frame that shows the
//   window, and to the first frame that shows the page as it stands once start-up is over
//   (nearly every pixel as in the last frame). No test switches, no automation.
// slider: the program under WebKitWebDriver with the demo survey loaded; one slider move (an
//   input event, as a drag sends) to the moment the new preview is painted (the status line
//   gives its render time and the next animation frame has run), the 250 ms wait included;
//   with the program's own render time of the map and the waterfall.
// Both print the machine's core count and load; each figure is the median of the runs. On a busy
// machine give start-up longer to settle: KESTRUNE_TIMING_WAIT_MS (default 15000).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { displayStackProblem, endGroup, sleep, spawnKestrune, startKestrune, startXvfb } from '../tests/ui/support/engine.mjs';

const WIDTH = 1400;
const HEIGHT = 880;
const FRAME_BYTES = WIDTH * HEIGHT;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Films the top-left WIDTH x HEIGHT of the screen in grey; frames arrive with the time they
// were read, in ms since `origin`.
function filmScreen(display, origin) {
  const frames = [];
  const ffmpeg = spawn('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-framerate', '50', '-video_size', WIDTH + 'x' + HEIGHT,
    '-i', display + '+0,0', '-f', 'rawvideo', '-pix_fmt', 'gray', 'pipe:1'], { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  let pending = Buffer.alloc(0);
  ffmpeg.stdout.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= FRAME_BYTES) {
      frames.push({ at: performance.now() - origin(), pixels: pending.subarray(0, FRAME_BYTES) });
      pending = pending.subarray(FRAME_BYTES);
    }
  });
  return { frames, stop: () => endGroup(ffmpeg) };
}

// Share of pixels within `levels` grey levels of the reference frame.
function likeness(pixels, reference, levels) {
  let same = 0;
  for (let i = 0; i < FRAME_BYTES; i += 7) if (Math.abs(pixels[i] - reference[i]) <= levels) same++;
  return same / Math.ceil(FRAME_BYTES / 7);
}

// KESTRUNE_TIMING_FRAMES=<folder> keeps the frames that decided, as PGM pictures to look at.
function keepFrame(name, frame) {
  const folder = process.env.KESTRUNE_TIMING_FRAMES;
  if (!folder || !frame) return;
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, name + '.pgm'), Buffer.concat([Buffer.from(`P5 ${WIDTH} ${HEIGHT} 255\n`), frame.pixels]));
}

async function startupRun() {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-startup-'));
  const screen = await startXvfb(folder, '1920x1080x24');
  let started = 0;
  const film = filmScreen(screen.display, () => started);
  await sleep(1500); // the camera runs before the program starts
  film.frames.length = 0;
  started = performance.now();
  const program = spawnKestrune(folder, screen);
  await sleep(Number(process.env.KESTRUNE_TIMING_WAIT_MS) || 15000);
  // The camera stops first: frames filmed after the program ended show the empty screen.
  await film.stop();
  await endGroup(program);
  await screen.stop();
  rmSync(folder, { recursive: true, force: true });
  const frames = film.frames;
  if (frames.length < 10) throw new Error('the screen was not filmed (' + frames.length + ' frames)');
  const blank = frames[0].pixels;
  const last = frames[frames.length - 1].pixels;
  const mappedAt = frames.findIndex((f) => likeness(f.pixels, blank, 2) < 0.9);
  const mapped = mappedAt >= 0 ? frames[mappedAt] : undefined;
  const painted = mappedAt >= 0 ? frames.slice(mappedAt).find((f) => likeness(f.pixels, last, 4) >= 0.99) : undefined;
  keepFrame('mapped', mapped);
  keepFrame('painted', painted);
  keepFrame('last', frames[frames.length - 1]);
  return { mapped: mapped ? mapped.at : NaN, painted: painted ? painted.at : NaN };
}

// One slider move on the loaded demo; the page's own clock from the input event to the frame
// after the new preview's status.
const MOVE = `
  const slider = document.getElementById('tuneBrightness');
  const seq = state.previewSeq;
  const started = performance.now();
  slider.value = String(a[0]);
  slider.dispatchEvent(new Event('input', { bubbles: true }));
  const status = document.getElementById('previewStatus');
  while (!(state.previewSeq > seq && / ms$/.test(status.textContent))) await new Promise((r) => setTimeout(r, 5));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const render = Number((status.textContent.match(/(\\d+) ms$/) || [])[1]);
  return { total: performance.now() - started, render };
`;

async function sliderRuns(runs) {
  const app = await startKestrune({ env: { KESTRUNE_TEST_MODE: '1' } });
  try {
    const loaded = await app.runAsync(`
      document.getElementById('pipelineInput').value = 'demo:survey';
      onInputChanged();
      const status = document.getElementById('previewStatus');
      const end = Date.now() + 300000;
      while (!/ ms$/.test(status.textContent)) {
        if (Date.now() > end) throw new Error('no first preview: ' + status.textContent);
        await new Promise((r) => setTimeout(r, 50));
      }
      return status.textContent;`, [], 320000);
    if (!loaded.ok) throw new Error(loaded.error);
    const moves = [];
    for (let i = 0; i < runs; i++) {
      const moved = await app.runAsync(MOVE, [i % 2 === 0 ? 6 : -4], 120000);
      if (!moved.ok) throw new Error(moved.error);
      moves.push(moved.value);
    }
    return moves;
  } finally {
    await app.stop();
  }
}

async function main() {
  const what = process.argv[2] || 'all';
  const runs = Number(process.argv[3]) || 3;
  const problem = displayStackProblem();
  if (problem) throw new Error(problem);
  console.log(`cores=${cpus().length} load=${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  if (what === 'startup' || what === 'all') {
    const results = [];
    for (let i = 0; i < runs; i++) {
      const r = await startupRun();
      results.push(r);
      console.log(`startup run ${i + 1}: window shown ${r.mapped.toFixed(0)} ms, page painted ${r.painted.toFixed(0)} ms`);
    }
    console.log(`startup median: window shown ${median(results.map((r) => r.mapped)).toFixed(0)} ms, page painted ${median(results.map((r) => r.painted)).toFixed(0)} ms`);
  }
  if (what === 'slider' || what === 'all') {
    const moves = await sliderRuns(runs);
    moves.forEach((m, i) => console.log(`slider move ${i + 1}: painted after ${m.total.toFixed(0)} ms (program ${m.render} ms)`));
    console.log(`slider median: painted after ${median(moves.map((m) => m.total)).toFixed(0)} ms (program ${median(moves.map((m) => m.render))} ms)`);
  }
  console.log(`load after=${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
