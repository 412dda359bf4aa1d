// The live page's source rows and session switches over a hand-answered bridge: editing rows,
// switching kinds, running and stopped states, and status polls that never pile up.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadFakePage } from '../support/fake_page.mjs';

const IDS = [
  'liveSources', 'liveFolder', 'liveStartBtn', 'liveStopBtn', 'liveProcessBtn', 'liveAddBtn', 'liveChip', 'liveMessage',
  'liveRuleField', 'liveRuleDelim', 'liveRulePrefix', 'liveRuleTime', 'liveRuleLabel', 'liveHealth', 'liveFileInfo', 'liveRejects',
];

function start() {
  const { page, ui } = loadFakePage(IDS, 'app.js', 'vireon.js', 'run.js', 'live.js');
  const live = ui.get('live');
  const first = ui.get('liveNewSource')('udp');
  first.label = 'GPS';
  live.sources = [first];
  ui.get('liveRenderSources')();
  return { page, ui, live, el: page.element, calls: page.bridge.calls, rows: () => page.element('liveSources').children };
}

// The row's parts: label box, kind select, the kind's fields, Remove.
const parts = (row) => ({ label: row.children[0], kind: row.children[1], fields: row.children[2].children, remove: row.children[3] });

test('rows keep every kind\'s fields; an emptied number box sends 0', () => {
  const s = start();
  let row = parts(s.rows()[0]);
  assert.equal(row.label.value, 'GPS');
  assert.deepEqual(row.fields.map((f) => f.textContent || f.value), ['UDP port', '10110']);
  row.kind.value = 'serial';
  row.kind.dispatch('change');
  row = parts(s.rows()[0]);
  assert.deepEqual(row.fields.map((f) => f.value), ['', '4800', ''], 'a serial row proposes 4800 baud');
  assert.equal(row.fields[0].list, 'livePorts');
  row.fields[0].value = 'COM3';
  row.fields[0].dispatch('input');
  row.kind.value = 'udp';
  row.kind.dispatch('change');
  row = parts(s.rows()[0]);
  assert.equal(row.fields[1].value, '10110', 'switching back shows the UDP port again');
  row.fields[1].value = '';
  row.fields[1].dispatch('input');
  const config = JSON.parse(JSON.stringify(s.ui.get('liveConfig')()));
  assert.deepEqual(config.sources, [{ label: 'GPS', type: 'udp', port: 0 }]);
  assert.equal(s.live.sources[0].port, 'COM3', 'the serial port typed earlier is kept');
  row.remove.dispatch('click');
  assert.equal(s.rows().length, 0);
});

test('running disables the rows and the folder, stopped enables them', () => {
  const s = start();
  const setRunning = s.ui.get('liveSetRunning');
  setRunning(true);
  const row = parts(s.rows()[0]);
  assert.deepEqual([row.label.disabled, row.kind.disabled, row.fields[1].disabled, row.remove.disabled], [true, true, true, true]);
  assert.equal(s.rows()[0].className, 'live-src disabled');
  assert.deepEqual([s.el('liveStartBtn').disabled, s.el('liveStopBtn').disabled, s.el('liveAddBtn').disabled, s.el('liveFolder').disabled], [true, false, true, true]);
  assert.deepEqual([s.el('liveChip').textContent, s.el('liveChip').className], ['live', 'chip ok']);
  setRunning(false);
  assert.equal(parts(s.rows()[0]).label.disabled, false);
  assert.deepEqual([s.el('liveStartBtn').disabled, s.el('liveStopBtn').disabled, s.el('liveChip').textContent], [false, true, '']);
});

test('a poll in flight makes the next tick wait; a status of a stopped session switches the page', async () => {
  const s = start();
  const poll = s.ui.get('livePoll');
  s.ui.get('liveSetRunning')(true);
  const first = poll();
  await poll();
  assert.equal(s.calls.filter((c) => c.name === 'live_status').length, 1, 'the second tick was skipped');
  s.calls[0].resolve({ running: false, sessionFile: '/data/live/s.txt', sources: [{ label: 'GPS', description: 'UDP port 10110', connected: false, linesPerS: 0, lastLineAgeS: null }] });
  await first;
  assert.equal(s.live.running, false);
  assert.equal(s.el('liveStartBtn').disabled, false);
  assert.equal(s.el('liveProcessBtn').disabled, false, 'a named session file can be processed');
  assert.equal(s.el('liveHealth').children[0].className, 'src', 'no warning once stopped');
  const again = poll();
  assert.equal(s.calls.length, 2);
  s.calls[1].reject('broken pipe');
  await again;
  assert.equal(s.el('liveMessage').textContent, 'Status failed: broken pipe');
  const third = poll();
  assert.equal(s.calls.length, 3, 'a failed poll does not block the next one');
  s.calls[2].resolve(null);
  await third;
  assert.equal(s.live.running, false, 'a null status changes nothing');
});

test('a poll answered after Stop leaves the page stopped', async () => {
  const s = start();
  s.ui.get('liveSetRunning')(true);
  s.ui.get('liveStartPolling')();
  const inFlight = s.ui.get('livePoll')();
  const stop = s.ui.get('liveStop')();
  assert.deepEqual(s.calls.map((c) => c.name), ['live_status', 'live_stop']);
  const source = { label: 'GPS', description: 'UDP port 10110', connected: true, linesPerS: 4, lastLineAgeS: 0.2 };
  s.calls[1].resolve({ running: false, sessionFile: '/data/live/s.txt', sources: [{ ...source, connected: false }] });
  await stop;
  s.calls[0].resolve({ running: true, sessionFile: '/data/live/s.txt', sources: [source] });
  await inFlight;
  assert.equal(s.live.running, false);
  assert.deepEqual([s.el('liveStartBtn').disabled, s.el('liveStopBtn').disabled, s.el('liveChip').textContent], [false, true, '']);
  assert.equal(s.el('liveMessage').textContent, 'Stopped. Ports released; the session file is closed and synced.');
  assert.equal(s.el('liveHealth').children[0].className, 'src');
  assert.equal(s.page.timers.waiting.size, 0, 'no poll timer left running');
});

test('a start with a port out of range names the box and sends nothing', async () => {
  const s = start();
  s.live.sources[0].udpPort = 70000;
  await s.ui.get('liveStart')();
  assert.equal(s.calls.length, 0);
  assert.equal(s.el('liveMessage').textContent, "'GPS': the UDP port must be a whole number from 1 to 65535, not 70000.");
});

test('a poll that finds the session stopped by a write failure says why', async () => {
  const s = start();
  s.ui.get('liveSetRunning')(true);
  const poll = s.ui.get('livePoll')();
  s.calls[0].resolve({ running: false, sessionFile: '/d/s.nmealog', lastError: 'cannot write the session file: No space left on device', linesLost: 12, sources: [] });
  await poll;
  assert.equal(s.live.running, false);
  assert.equal(s.el('liveMessage').textContent, 'Recording stopped: cannot write the session file: No space left on device. The lines written before are kept; 12 received lines are not in the session file.');
});
