// Start-up paints the page before it asks the program anything that is answered on the
// window's own thread: the three start-up requests go out only once a frame is out.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakePage, settle } from '../support/fake_page.mjs';
import { loadUiWith } from '../support/load_ui.mjs';

const STARTUP_REQUESTS = ['check_dependencies', 'colormap_luts', 'get_host_profile'];

function startWith(frames) {
  const page = fakePage([]);
  const ui = loadUiWith({ ...page.globals, requestAnimationFrame: (fn) => frames.push(fn) }, 'app.js', 'components.js', 'preview.js');
  ui.get('startPage')();
  return page;
}

const sent = (page) => page.bridge.calls.map((c) => c.name).filter((name) => STARTUP_REQUESTS.includes(name));

test('the start-up requests wait for the first frame, then go out together', async () => {
  const frames = [];
  const page = startWith(frames);
  await settle();
  assert.deepEqual(sent(page), [], 'nothing is asked before a frame');
  assert.equal(frames.length, 1);
  frames.shift()(); // the frame's callback, then its timer
  for (const [id, timer] of page.timers.waiting) {
    if (timer.ms === 0) {
      page.timers.waiting.delete(id);
      timer.fn();
    }
  }
  await settle();
  assert.deepEqual(sent(page).sort(), [...STARTUP_REQUESTS].sort());
});

test('a window that shows no frame still starts after a short wait', async () => {
  const frames = [];
  const page = startWith(frames);
  await settle();
  assert.deepEqual(sent(page), []);
  page.timers.runAll(); // the fallback timer
  await settle();
  assert.deepEqual(sent(page).sort(), [...STARTUP_REQUESTS].sort());
});
