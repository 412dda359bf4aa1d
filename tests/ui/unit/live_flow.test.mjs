// The live page's source rows and session switches over a hand-answered bridge: editing rows,
// switching kinds, running and stopped states, and status polls that never pile up.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadFakePage } from '../support/fake_page.mjs';

const IDS = [
  'unitSystem', 'liveFix', 'liveDepth', 'liveTrackLen',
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
  assert.deepEqual(row.fields.map((f) => f.textContent || f.value), ['UDP port', '10110', 'on', '']);
  assert.equal(row.fields[3].placeholder, 'every interface');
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
  assert.equal(s.el('liveHealth').children[0].className, 'src stopped', 'no health colour once stopped');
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
  assert.equal(s.el('liveHealth').children[0].className, 'src stopped');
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

const stoppedSession = {
  running: false,
  sessionFile: '/data/live/s.nmealog',
  sessionBytes: 2048,
  sessionRecords: 10,
  depthM: { value: 12.34, ageS: 3 },
  trackLengthM: 100,
  sources: [{ label: 'GPS', description: 'UDP port 1000 on every interface', connected: false, lines: 0, linesPerS: 0, lastLineAgeS: null }],
};

test('a refused start no longer shows the earlier session as if it were this one', async () => {
  const s = start();
  s.ui.get('liveRender')(stoppedSession);
  assert.equal(s.el('liveProcessBtn').disabled, false);
  s.el('liveFolder').value = '/data/live';
  const starting = s.ui.get('liveStart')();
  s.calls[0].reject("'GPS': cannot listen on UDP 1000: Permission denied.");
  await new Promise((r) => setImmediate(r));
  assert.equal(s.calls[1].name, 'live_status');
  s.calls[1].resolve(stoppedSession); // the program still keeps the last session
  await starting;
  assert.equal(s.el('liveMessage').textContent, "'GPS': cannot listen on UDP 1000: Permission denied.");
  assert.equal(s.el('liveHealth').children.length, 0);
  assert.equal(s.el('liveProcessBtn').disabled, true);
  assert.equal(s.el('liveFileInfo').textContent, 'Not recording. Start makes a new session file in the session folder.');
  assert.equal(s.live.running, false);
});

test('a refused start while the program records elsewhere shows that session', async () => {
  const s = start();
  const starting = s.ui.get('liveStart')();
  s.calls[0].reject('A live session is already running. Stop it first.');
  await new Promise((r) => setImmediate(r));
  s.calls[1].resolve({ ...stoppedSession, running: true });
  await starting;
  assert.equal(s.live.running, true);
  assert.equal(s.el('liveStopBtn').disabled, false);
  assert.equal(s.el('liveMessage').textContent, 'A live session is already running. Stop it first.');
  s.ui.get('liveStopPolling')();
});

test('a units change redraws the stopped session in the new units', () => {
  const s = start();
  s.el('unitSystem').value = 'metric';
  s.ui.get('wireLive')();
  s.ui.get('liveRender')(stoppedSession);
  assert.deepEqual([s.el('liveDepth').textContent, s.el('liveTrackLen').textContent], ['12.3 m', '100 m']);
  s.el('unitSystem').value = 'imperial';
  s.el('unitSystem').dispatch('change');
  assert.deepEqual([s.el('liveDepth').textContent, s.el('liveTrackLen').textContent], ['40.5 ft', '328 ft']);
});

test('the recording message follows the loss counts of each poll', async () => {
  const s = start();
  s.el('liveFolder').value = '/data/live';
  const starting = s.ui.get('liveStart')();
  const up = { label: 'GPS', description: 'UDP port 10110 on every interface', connected: true, linesPerS: 4, lastLineAgeS: 0.2, lastError: '' };
  s.calls[0].resolve({ running: true, sessionFile: '/d/s.nmealog', sources: [up] });
  await starting;
  assert.equal(s.el('liveMessage').textContent, 'Recording. Every line received is written to the session file.');
  const poll = s.ui.get('livePoll')();
  s.calls[1].resolve({ running: true, sessionFile: '/d/s.nmealog', sources: [{ ...up, kernelDroppedDatagrams: 17642 }] });
  await poll;
  assert.equal(s.el('liveMessage').textContent, 'Recording. Not every line received is in the session file: see the lines below.');
  assert.match(s.el('liveRejects').textContent, /Not in the session file: 17642 datagrams the system dropped\.$/);
  s.ui.get('liveStopPolling')();
});
