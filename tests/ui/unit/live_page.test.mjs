// The live page's request and texts: the session request from the rows and rule boxes, the
// value cells in both unit systems, staleness, source health, the file and reject lines, and
// the track's placement on the canvas.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadUi } from '../support/load_ui.mjs';

const page = loadUi('app.js', 'vireon.js', 'run.js', 'live.js');
const fn = (name) => page.get(name);
const plain = (value) => JSON.parse(JSON.stringify(value));

const NO_RULE = { prefix: '', delimiter: '', field: '', timeField: '', sourceLabel: '' };

test('new rows and the session request of each kind', () => {
  const row = fn('liveNewSource');
  assert.deepEqual(plain(row()), { label: '', kind: 'udp', port: '', baud: 4800, udpPort: 10110, udpAddress: '', host: '', tcpPort: 2000 });
  const gps = { ...row('udp'), label: ' GPS ' };
  const near = { ...row('udp'), label: 'Near', udpPort: 2000, udpAddress: ' 127.0.0.1 ' };
  const sounder = { ...row('tcp'), label: 'Sounder', host: ' 10.0.0.5 ', tcpPort: 2001 };
  const mag = { ...row('serial'), label: 'Mag', port: ' /dev/ttyUSB0 ', baud: 9600 };
  const config = plain(fn('liveConfigFrom')([gps, near, sounder, mag], '  /data/live  ', NO_RULE));
  assert.deepEqual(config, {
    sources: [
      { label: 'GPS', type: 'udp', port: 10110 },
      { label: 'Near', type: 'udp', port: 2000, address: '127.0.0.1' },
      { label: 'Sounder', type: 'tcp', host: '10.0.0.5', port: 2001 },
      { label: 'Mag', type: 'serial', port: '/dev/ttyUSB0', baud: 9600 },
    ],
    folder: '/data/live',
  });
});

test('magnetometer rule: sent only with a field, tab as one character, empties as null', () => {
  const build = (rule) => plain(fn('liveConfigFrom')([], '', { ...NO_RULE, ...rule }));
  assert.equal('magRule' in build({ prefix: '$PMAG', delimiter: ',', timeField: '2', sourceLabel: 'Mag' }), false);
  assert.deepEqual(build({ field: '3', delimiter: '\\t' }).magRule, { field: 3, delimiter: '\t', prefix: null, timeField: null, sourceLabel: null });
  assert.deepEqual(build({ field: '0', delimiter: ';', prefix: ' $PMAG ', timeField: '1', sourceLabel: ' Mag ' }).magRule, {
    field: 0,
    delimiter: ';',
    prefix: '$PMAG',
    timeField: 1,
    sourceLabel: 'Mag',
  });
});

const reading = (value, ageS = 1) => ({ value, ageS });

test('value cells in metric and imperial units', () => {
  const status = {
    fix: reading({ lat: 59.4370123, lon: -10.5, timeUtc: '2024-05-01T12:34:56.789Z', sats: 9 }),
    headingTrueDeg: null,
    headingMagneticDeg: reading(271.25),
    speedKn: reading(5),
    courseDeg: reading(88.6),
    depthM: reading(12.34),
    tempC: reading(20),
    magNt: reading(51234.56),
    magAutoDetected: true,
    trackLengthM: 1234.4,
  };
  const texts = (system) => plain(fn('liveCellTexts')(status, system));
  assert.deepEqual(texts('metric'), {
    fix: '59.437012, -10.500000',
    time: '2024-05-01 12:34:56.789 · 9 sats',
    heading: '271.3° magnetic',
    speed: '9.3 km/h · 89°',
    depth: '12.3 m',
    temp: '20.0 °C',
    mag: '51234.6 nT',
    magLabel: 'Magnetometer total field (auto-detected column: check it)',
    trackLen: '1234 m',
  });
  const imperial = texts('imperial');
  assert.equal(imperial.speed, '5.0 kn · 89°');
  assert.equal(imperial.depth, '40.5 ft');
  assert.equal(imperial.temp, '68.0 °F');
  assert.equal(imperial.trackLen, '4050 ft');
});

test('missing readings show a dash; a true heading wins over the magnetic one', () => {
  const empty = plain(fn('liveCellTexts')({ trackLengthM: 0 }, 'imperial'));
  assert.deepEqual(empty, { fix: '–', time: '–', heading: '–', speed: '–', depth: '–', temp: '–', mag: '–', magLabel: 'Magnetometer total field', trackLen: '0 ft' });
  const both = fn('liveCellTexts')({ headingTrueDeg: reading(10), headingMagneticDeg: reading(12), fix: reading({ lat: 1, lon: 2, timeUtc: '2024-01-02T03:04:05.006Z', sats: null }) }, 'metric');
  assert.equal(both.heading, '10.0° true');
  assert.equal(both.time, '2024-01-02 03:04:05.006');
});

test('a reading is stale only when older than the limit', () => {
  const stale = fn('liveIsStale');
  assert.equal(stale(reading(1, 12)), true);
  assert.equal(stale(reading(1, 10)), false);
  assert.equal(stale(reading(1, 10.01)), true);
  assert.equal(stale(null), false);
  assert.equal(stale(reading(1, 6), 5), true);
  // The cell around the value carries the mark, and loses it again.
  const classes = new Set();
  const cell = { classList: { toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)) } };
  fn('liveStale')({ parentElement: cell }, reading(1, 12));
  assert.equal(classes.has('stale'), true);
  fn('liveStale')({ parentElement: cell }, reading(1, 3));
  assert.equal(classes.has('stale'), false);
});

test('source health lines and their classes', () => {
  const line = fn('liveSourceLine');
  const base = { label: 'GPS', description: 'UDP port 10110', connected: true, linesPerS: 2.04, lastLineAgeS: 0.42, checksumFailures: 1, droppedChunks: 0, lastError: '' };
  assert.deepEqual(plain(line(base, true)), { text: 'GPS · UDP port 10110 · connected · 2.0 lines/s · last line 0.4 s ago · checksum failures 1', cls: 'src' });
  assert.equal(line({ ...base, lastLineAgeS: 6 }, true).cls, 'src warn');
  assert.equal(line({ ...base, lastLineAgeS: null }, true).cls, 'src warn');
  assert.equal(line({ ...base, lastLineAgeS: null }, true).text.includes('no data yet'), true);
  const lost = line({ ...base, connected: false, droppedChunks: 3, lastError: 'connection refused' }, true);
  assert.equal(lost.cls, 'src bad');
  assert.equal(lost.text.endsWith(' · LOST 3 chunks · connection refused'), true);
  // A stopped session's sources carry no health colour at all.
  assert.equal(line({ ...base, connected: false, lastLineAgeS: 60 }, false).cls, 'src stopped');
});

test('session file and reject lines', () => {
  const status = { sessionFile: '/data/live/session.txt', sessionBytes: 2560, sessionRecords: 42, writeErrors: 0, running: true, overflowLines: 0, decoder: { rejected: 3, checksumBad: 2, otherLines: 1 } };
  assert.equal(fn('liveFileText')(status), 'Session file: /data/live/session.txt · 2.5 KB · 42 lines recorded');
  assert.equal(fn('liveFileText')({ ...status, writeErrors: 2, running: false }), 'Session file: /data/live/session.txt · 2.5 KB · 42 lines recorded · 2 WRITE ERRORS · stopped');
  assert.equal(
    fn('liveFileText')({ ...status, diskFreeBytes: 13314398617, diskFloorBytes: 134217728 }),
    'Session file: /data/live/session.txt · 2.5 KB · 42 lines recorded · 12.4 GB free on its disk (recording stops below 128.0 MB)',
  );
  assert.equal(fn('liveFileText')({ ...status, running: false, diskFreeBytes: 1 }), 'Session file: /data/live/session.txt · 2.5 KB · 42 lines recorded · stopped');
  assert.equal(fn('liveRejectsText')(status), 'Lines not used: 3 (bad checksum 2, cut off 0, neither NMEA nor magnetometer 1) · binary 0 · too long 0. Every line is still in the session file.');
});

// Every sentence agrees with every count: a line that did not reach the file is never called
// written, whatever the cause.
test('the kept sentence and the recording message name every loss', () => {
  const kept = fn('liveKeptText');
  const start = fn('liveStartMessage');
  const up = { label: 'GPS', connected: true, lastError: '' };
  const cases = [
    [{ sources: [up] }, 'Every line is still in the session file.'],
    [{ sources: [{ ...up, kernelDroppedDatagrams: 17642 }] }, 'Not in the session file: 17642 datagrams the system dropped.'],
    [{ sources: [{ ...up, droppedChunks: 3 }, { ...up, droppedChunks: 2 }] }, 'Not in the session file: 5 chunks lost before they were read.'],
    [{ sources: [{ ...up, ceilingLinesDropped: 40 }] }, 'Not in the session file: 40 lines over the 64 KB/s a source may write.'],
    [{ sources: [{ ...up, otherLinesDropped: 7 }, { ...up, otherLinesDropped: 3 }] }, "Not in the session file: 10 lines neither NMEA nor magnetometer past a source's 16 KB/s."],
    [{ sources: [up], overflowLines: 2 }, 'Not in the session file: 2 lines too long.'],
    [
      { sources: [{ ...up, kernelDroppedDatagrams: 1, ceilingLinesDropped: 2 }], linesLost: 3 },
      'Not in the session file: 3 lines received after the file stopped taking them, 1 datagrams the system dropped, 2 lines over the 64 KB/s a source may write.',
    ],
  ];
  for (const [status, text] of cases) {
    assert.equal(kept(status), text);
    assert.equal(
      start(status),
      text.startsWith('Every')
        ? 'Recording. Every line received is written to the session file.'
        : 'Recording. Not every line received is in the session file: see the lines below.',
    );
  }
});

test('track on the canvas: centred, north up, equal scale on both axes', () => {
  const points = (track) => plain(fn('liveTrackPoints')(track));
  assert.deepEqual(points([]), []);
  // One point: the box has no size, so it sits in the centre.
  assert.deepEqual(points([[10, 0]]), [[340, 150]]);
  // With the newest point on the equator, a degree east and a degree north take the same
  // pixels (252 px of 300 − 48); north is up.
  assert.deepEqual(points([[0, 1], [1, 1], [1, 0]]), [[214, 24], [466, 24], [466, 276]]);
  // Further north a degree of longitude is shorter, by the cosine of the newest latitude.
  const north = points([[0, 60], [1, 60], [1, 60.5]]);
  const kx = Math.cos((60.5 * Math.PI) / 180);
  assert.ok(Math.abs(north[1][0] - north[0][0] - 504 * kx) < 1e-6);
  assert.ok(Math.abs(north[1][1] - north[2][1] - 252) < 1e-6);
  // A long east-west run keeps its shape: both axes share one scale.
  const wide = points([[0, 0], [10, 0.5]]);
  assert.ok(Math.abs(wide[1][0] - wide[0][0] - 252) < 1e-6);
  assert.ok(Math.abs(wide[0][1] - wide[1][1] - 12.6) < 0.01);
});

test('number boxes the program could not read are named before anything is sent', () => {
  const problem = fn('liveFieldProblem');
  const row = fn('liveNewSource');
  const cases = [
    [[{ ...row('udp'), label: 'GPS' }], NO_RULE, null],
    [[{ ...row('udp'), label: 'GPS', udpPort: 0 }], NO_RULE, null], // the program refuses 0 itself
    [[{ ...row('udp'), label: 'GPS', udpPort: 70000 }], NO_RULE, "'GPS': the UDP port must be a whole number from 1 to 65535, not 70000."],
    [[{ ...row('udp'), label: 'GPS' }, { ...row('tcp'), label: ' ', tcpPort: 20.5 }], NO_RULE, "'source 2': the TCP port must be a whole number from 1 to 65535, not 20.5."],
    [[{ ...row('serial'), label: 'Sounder', baud: -1 }], NO_RULE, "'Sounder': the baud rate must be a whole number from 1 to 4294967295, not -1."],
    [[], { ...NO_RULE, field: '-1' }, 'Magnetometer line: “Field value is in” must be a whole number from 0 up (fields count from 0), not -1.'],
    [[], { ...NO_RULE, field: '2', timeField: '1.5' }, 'Magnetometer line: “Time field” must be a whole number from 0 up (fields count from 0), not 1.5.'],
    [[], { ...NO_RULE, timeField: '-4' }, null], // no field: no rule is sent at all
  ];
  for (const [sources, rule, expected] of cases) {
    const found = problem(sources, rule);
    assert.equal(found ? found.message : null, expected);
  }
  assert.deepEqual(plain(problem([{ ...row('udp'), label: 'a' }, { ...row('tcp'), label: 'b', tcpPort: 1e6 }], NO_RULE)).field, 'tcpPort');
  assert.equal(problem([], { ...NO_RULE, field: 'x' }).box, 'liveRuleField');
});

test('a stopped source shows what it delivered and every loss', () => {
  const line = fn('liveSourceLine');
  const base = { label: 'GPS', description: 'UDP port 10110', connected: false, lines: 5275, linesPerS: 3.1, lastLineAgeS: 0.4, checksumFailures: 0, droppedChunks: 0, lastError: '' };
  assert.equal(line(base, false).text, 'GPS · UDP port 10110 · 5275 lines · checksum failures 0');
  const losses = line({ ...base, connected: true, kernelDroppedDatagrams: 1103, ceilingLinesDropped: 9, otherLinesDropped: 40 }, true).text;
  assert.equal(
    losses,
    'GPS · UDP port 10110 · connected · 3.1 lines/s · last line 0.4 s ago · checksum failures 0 · LOST 1103 datagrams (the system receive buffer was full) · 9 lines not recorded (over the 64 KB/s a source may write) · 40 lines neither NMEA nor magnetometer not recorded (over 16 KB/s)',
  );
});

test('file line before any session and after the file failed; start and stop messages', () => {
  const file = fn('liveFileText');
  assert.equal(file({ sessionFile: '', sessionBytes: 0, sessionRecords: 0, running: false }), 'No session yet: Start makes a new session file in the session folder.');
  const failed = { sessionFile: '/d/s.nmealog', sessionBytes: 2048, sessionRecords: 199800, writeErrors: 1, running: false, lastError: 'cannot write the session file: No space left on device', linesLost: 167800, sources: [] };
  assert.equal(file(failed), 'Session file: /d/s.nmealog · 2.0 KB · 32000 lines recorded · 1 WRITE ERRORS · STOPPED: cannot write the session file: No space left on device · 167800 lines lost');
  assert.equal(fn('liveStoppedMessage')(failed), 'Recording stopped: cannot write the session file: No space left on device. The lines written before are kept; 167800 received lines are not in the session file.');
  assert.match(fn('liveRejectsText')(failed), /\. Not in the session file: 167800 lines received after the file stopped taking them\.$/);
  assert.equal(file({ sessionFile: '', running: false, refused: true }), 'Not recording. Start makes a new session file in the session folder.');

  const start = fn('liveStartMessage');
  const up = { label: 'GPS', connected: true, lastError: '' };
  assert.equal(start({ sources: [up] }), 'Recording. Every line received is written to the session file.');
  assert.equal(
    start({ sources: [up, { label: 'Mag', connected: false, lastError: 'cannot open /dev/ttyUSB9: No such file or directory' }] }),
    "Recording. Every line received is written to the session file. Not receiving from 'Mag' (cannot open /dev/ttyUSB9: No such file or directory); tried again every few seconds.",
  );
});
