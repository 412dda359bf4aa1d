// The Live feed page in the real program: a UDP session recorded from NMEA lines this test
// sends to 127.0.0.1, its values and track drawn as they arrive, picked up again after a page
// reload, stopped, and its session file processed into products; peers that flood it, and the
// stop above the free-space floor (the test mode gives each session 8 MB above the floor).
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { createServer } from 'node:net';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { displayStackProblem, screenshotFolder, startKestrune, waitFor } from '../support/engine.mjs';
import { settledScreenshot } from '../support/settled_shot.mjs';

const skip = displayStackProblem() || false;
const MB = 1024 * 1024;
const FREE_BYTES = 136 * MB; // the floor of 128 MB and 8 MB of room
let app;
let folder;

before(async () => {
  if (skip) return;
  folder = mkdtempSync(join(tmpdir(), 'kestrune-live-'));
  app = await startKestrune({
    env: { KESTRUNE_TEST_OPENER_LOG: join(folder, 'opened.log'), KESTRUNE_TEST_LIVE_FREE_BYTES: String(FREE_BYTES) },
  });
  mkdirSync(screenshotFolder(), { recursive: true });
}, { timeout: 120000 });

after(async () => {
  if (app) {
    await app.invoke('live_stop', {}).catch(() => {});
    await app.stop();
  }
  if (folder) rmSync(folder, { recursive: true, force: true });
}, { timeout: 60000 });

const shot = (name) => settledScreenshot(app, join(screenshotFolder(), 'kestrune-' + name + '.png'));
const click = (selector) => app.run('document.querySelector(arguments[0]).click()', selector);
const text = (id) => app.run('return document.getElementById(arguments[0]).textContent', id);
const disabled = (id) => app.run('return document.getElementById(arguments[0]).disabled', id);

function sentence(body) {
  let sum = 0;
  for (const ch of body) sum ^= ch.charCodeAt(0);
  return '$' + body + '*' + sum.toString(16).toUpperCase().padStart(2, '0') + '\r\n';
}

// NMEA minutes of a decimal degree value.
function ddmm(value, width) {
  const abs = Math.abs(value);
  const deg = Math.floor(abs);
  return String(deg).padStart(width, '0') + ((abs - deg) * 60).toFixed(4).padStart(7, '0');
}

// One second of a boat heading east from 59.9 N, 10.7 E at 5 knots.
function feedLines(i) {
  const lat = 59.9 + i * 0.00001;
  const lon = 10.7 + i * 0.00005;
  const hms = '1234' + String(10 + i).padStart(2, '0') + '.00';
  const pos = ddmm(lat, 2) + ',N,' + ddmm(lon, 3) + ',E';
  return [
    sentence('GPRMC,' + hms + ',A,' + pos + ',5.0,84.0,010524,,,A'),
    sentence('GPGGA,' + hms + ',' + pos + ',1,09,0.9,12.0,M,40.0,M,,'),
    sentence('HEHDT,84.5,T'),
    sentence('SDDPT,12.34,0.0'),
    sentence('YXMTW,20.0,C'),
  ].join('');
}

async function freeUdpPort() {
  const probe = createSocket('udp4');
  await new Promise((resolve) => probe.bind(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

test('the fresh page says there is no session yet', { skip, timeout: 60000 }, async () => {
  await click('.nav-item[data-section="live"]');
  assert.equal(await text('liveFileInfo'), 'No session yet: Start makes a new session file in the session folder.');
  await app.run('document.getElementById("liveFileInfo").scrollIntoView({ block: "center" })');
  await shot('live-fresh');
});

test('a UDP feed is recorded, drawn, resumed after a reload, stopped and processed', { skip, timeout: 300000 }, async () => {
  const port = await freeUdpPort();
  const sessionFolder = join(folder, 'sessions');
  mkdirSync(sessionFolder);
  await click('.nav-item[data-section="live"]');

  // The fresh page: one UDP row labelled GPS on 10110, and a start without a folder refused.
  const row = () => app.run('return [...document.querySelectorAll("#liveSources .live-src input, #liveSources .live-src select")].map((e) => e.value)');
  assert.deepEqual(await row(), ['GPS', 'udp', '10110', '']);
  await click('#liveStartBtn');
  await waitFor('refusal', 10000, async () => (await text('liveMessage')) !== '');
  assert.equal(await text('liveMessage'), 'Choose a folder for the session file.');
  assert.equal(await text('liveFix'), '–');
  assert.equal(await text('liveTrackLen'), '0 ft');

  // The user sets the port and the folder and starts.
  await app.run(`
    const box = document.querySelector('#liveSources input[type="number"]');
    box.value = String(arguments[0]);
    box.dispatchEvent(new Event('input'));
    document.getElementById('liveFolder').value = arguments[1];`, port, sessionFolder);
  await click('#liveStartBtn');
  await waitFor('start', 10000, async () => (await text('liveMessage')).startsWith('Recording.'));
  assert.equal(await disabled('liveStartBtn'), true);
  assert.equal(await disabled('liveStopBtn'), false);
  assert.equal(await disabled('liveFolder'), true);
  assert.equal(await text('liveChip'), 'live');
  assert.equal(await app.run('return [...document.querySelectorAll("#liveSources input")].every((e) => e.disabled)'), true);

  const sender = createSocket('udp4');
  const send = (i) => new Promise((resolve, reject) => sender.send(feedLines(i), port, '127.0.0.1', (e) => (e ? reject(e) : resolve())));
  try {
    for (let i = 0; i < 4; i++) {
      await send(i);
      await new Promise((r) => setTimeout(r, 300));
    }
    await waitFor('values', 15000, async () => (await text('liveDepth')) !== '–' && (await text('liveFix')) !== '–');
    const values = await app.run(`return ['liveFix', 'liveTime', 'liveHeading', 'liveSpeed', 'liveDepth', 'liveTemp'].map((id) => document.getElementById(id).textContent)`);
    assert.match(values[0], /^59\.9000\d\d, 10\.700\d\d\d$/);
    assert.match(values[1], /^2024-05-01 12:34:1\d\.000 · 9 sats$/);
    assert.deepEqual(values.slice(2), ['84.5° true', '5.0 kn · 84°', '40.5 ft', '68.0 °F']);
    assert.match(await text('liveHealth'), /^GPS · UDP port \d+ on every interface · connected · /);
    assert.match(await text('liveFileInfo'), /^Session file: .+ · \d+\.\d KB · \d+ lines recorded · 13\d\.\d MB free on its disk \(recording stops below 128\.0 MB\)$/);
    assert.match(await text('liveRejects'), /^Lines not used: 0 /);

    // The track grows as positions arrive, and the canvas shows it.
    const firstLength = await text('liveTrackLen');
    for (let i = 4; i < 8; i++) {
      await send(i);
      await new Promise((r) => setTimeout(r, 300));
    }
    await waitFor('track', 15000, async () => (await text('liveTrackLen')) !== firstLength);
    assert.match(await text('liveTrackLen'), /^\d+ ft$/);
    const painted = await app.run(`
      const c = document.getElementById('liveTrack');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let track = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] > 140 && d[i + 1] < 200 && d[i + 2] < 80) track++;
      return track;`);
    assert.ok(painted > 50, 'track pixels on the canvas: ' + painted);
    await app.run('document.getElementById("liveTrack").scrollIntoView()');
    await shot('live-running');

    // A reload keeps the program recording; the page picks the session up again.
    await app.run('window.beforeReload = true; location.reload()');
    await waitFor('page start-up', 60000, () =>
      app.run('return window.beforeReload === undefined && document.readyState === "complete" && typeof pageStartup !== "undefined" && pageStartup !== null'));
    await app.runAsync('await pageStartup; return true;');
    await waitFor('resumed', 10000, async () => (await disabled('liveStartBtn')) && !(await disabled('liveStopBtn')));
    assert.equal(await text('liveChip'), 'live');
    await send(8);
    await waitFor('values after reload', 10000, async () => (await text('liveFix')) !== '–');
  } finally {
    sender.close();
  }

  // Stop pressed twice in a row: the program stops the session once and refuses the second.
  await click('.nav-item[data-section="live"]');
  // Closing and syncing the file can take a while on a busy disk: the wait is outside the
  // driver's script limit.
  await app.run(`
    window.stopSeen = [];
    const message = document.getElementById('liveMessage');
    // Each text set is its own record; two answers can reach the page before one callback.
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.stopSeen.push(node.textContent);
    }).observe(message, { childList: true });
    const stop = document.getElementById('liveStopBtn');
    stop.click();
    stop.click();`);
  const stopMessages = await waitFor('both stops answered', 90000, () => app.run('return window.stopSeen.length >= 2 ? window.stopSeen : null'));
  assert.deepEqual([...stopMessages].sort(), ['No live session is running.', 'Stopped. Ports released; the session file is closed and synced.']);
  assert.equal(await disabled('liveStartBtn'), false);
  assert.equal(await disabled('liveStopBtn'), true);
  assert.equal(await text('liveChip'), '');
  assert.match(await text('liveFileInfo'), / · stopped$/);
  assert.equal(await app.run('return [...document.querySelectorAll("#liveHealth .src")].map((e) => e.className).join()'), 'src stopped');

  assert.equal(await disabled('liveProcessBtn'), false);
  await click('#liveProcessBtn');
  await waitFor('processing', 120000, async () => (await text('liveMessage')).startsWith('Processed: '));
  const products = await app.run('return [...document.querySelectorAll("#liveResultsList li")].map((li) => [li.querySelector(".kind").textContent, li.querySelector(".name").textContent])');
  assert.ok(products.length >= 2, JSON.stringify(products));
  for (const [kind] of products) assert.match(kind, /^[A-Z][A-Za-z]+$/, 'a label, not a raw kind: ' + kind);
  // Each label sits on one line of the kind column.
  const labelHeights = await app.run('return [...document.querySelectorAll("#liveResultsList .kind")].map((e) => e.getClientRects().length)');
  assert.ok(labelHeights.every((n) => n === 1), JSON.stringify(labelHeights));
  assert.equal(await text('liveMessage'), 'Processed: ' + products.length + ' files.');
  const head = await text('liveResultsHead');
  assert.ok(head.startsWith('Products in ' + sessionFolder + '/'), head);
  const productFolder = head.slice('Products in '.length);
  for (const [, name] of products) assert.ok(existsSync(join(productFolder, name)), name);
  // The track's line gives its length as the Track length cell beside it does, in feet.
  const details = await app.run('return [...document.querySelectorAll("#liveResultsList li .small")].map((e) => e.textContent)');
  const trackLine = details.find((line) => line.startsWith('Track · '));
  assert.ok(trackLine, JSON.stringify(details));
  assert.match(trackLine, / · \d+ ft$/);
  assert.equal(trackLine.split(' · ').pop(), await text('liveTrackLen'));
  await app.run('document.getElementById("liveResults").scrollIntoView()');
  await shot('live-processed');
});

// The program's own process (not the driver, the bus or the engine's helpers).
function programPid() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync('/proc/' + entry + '/stat', 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      if (name === 'kestrune' && Number(stat.slice(close + 2).split(' ')[2]) === app.driver.pid) return Number(entry);
    } catch (e) {
      // gone while listed
    }
  }
  return null;
}

async function holdUdpPort() {
  const holder = createSocket('udp4');
  await new Promise((resolve) => holder.bind(0, '0.0.0.0', resolve));
  return holder;
}

const setRow = (index, values) =>
  app.run(`
    const row = document.querySelectorAll('#liveSources .live-src')[arguments[0]];
    const label = row.querySelector('input[type="text"]');
    label.value = arguments[1].label;
    label.dispatchEvent(new Event('input'));
    const port = row.querySelector('input[type="number"]');
    port.value = String(arguments[1].port);
    port.dispatchEvent(new Event('input'));`, index, values);

async function startAndWait() {
  await app.run('document.getElementById("liveMessage").textContent = ""');
  await click('#liveStartBtn');
  await waitFor('start answered', 15000, async () => (await text('liveMessage')) !== '');
  return text('liveMessage');
}

async function stopSession() {
  await click('#liveStopBtn');
  await waitFor('stopped', 60000, async () => (await text('liveMessage')).startsWith('Stopped.'));
}

test('wrong ports, sources that cannot listen, datagrams the system dropped, and a full disk', { skip, timeout: 300000 }, async () => {
  const sessionFolder = join(folder, 'faults');
  await click('.nav-item[data-section="live"]');
  await app.run('document.getElementById("liveFolder").value = arguments[0]', sessionFolder);

  // A port the program could not read: the page names the box and sends nothing.
  await setRow(0, { label: 'GPS', port: 70000 });
  assert.equal(await startAndWait(), "'GPS': the UDP port must be a whole number from 1 to 65535, not 70000.");
  assert.equal(await app.run('return document.activeElement && document.activeElement.dataset.field'), 'udpPort');
  await shot('live-port-out-of-range');

  // The only source cannot listen: refused with the reason, no file, nothing running.
  const held = await holdUdpPort();
  const heldPort = held.address().port;
  const sender = createSocket('udp4');
  try {
    await setRow(0, { label: 'GPS', port: heldPort });
    assert.equal(await startAndWait(), "'GPS': cannot listen on UDP " + heldPort + ': Address already in use.');
    assert.equal(await text('liveChip'), '');
    assert.equal(await disabled('liveStopBtn'), true);
    assert.equal(existsSync(sessionFolder) ? readdirSync(sessionFolder).length : 0, 0);
    await shot('live-cannot-listen');

    // With a second source that can listen the session runs, and the message names the first.
    const port = await freeUdpPort();
    await click('#liveAddBtn');
    await setRow(1, { label: 'Nav', port });
    const message = await startAndWait();
    assert.equal(message, "Recording. Every line received is written to the session file. Not receiving from 'GPS' (cannot listen on UDP " + heldPort + ': Address already in use); tried again every few seconds.');
    assert.equal(await text('liveChip'), 'live');

    // The program stalls while a flood arrives: the system drops what the buffer cannot hold,
    // and the Nav line says how many.
    const pid = programPid();
    assert.ok(pid, 'the program process');
    const line = Buffer.from(sentence('HEHDT,84.5,T') + 'x'.repeat(1000) + '\n');
    const send = () => new Promise((resolve) => sender.send(line, port, '127.0.0.1', () => resolve()));
    process.kill(pid, 'SIGSTOP');
    try {
      for (let i = 0; i < 40000; i++) await send();
    } finally {
      process.kill(pid, 'SIGCONT');
    }
    await waitFor('drops shown', 30000, async () => {
      await send();
      return /^Nav .* · LOST \d+ datagrams \(the system receive buffer was full\)/.test(await app.run('return document.querySelectorAll("#liveHealth .src")[1].textContent'));
    }, 300);
    await app.run('document.getElementById("liveHealth").scrollIntoView()');
    await shot('live-kernel-drops');

    // After Stop no source shows a rate any more.
    await stopSession();
    const stoppedLines = await app.run('return [...document.querySelectorAll("#liveHealth .src")].map((e) => e.textContent)');
    assert.ok(stoppedLines.every((l) => !l.includes('lines/s') && / · \d+ lines · /.test(l)), JSON.stringify(stoppedLines));
    await shot('live-stopped-health');
  } finally {
    held.close();
    await click('#liveStopBtn').catch(() => {});
  }

  // A session folder on a file system of 2 MB: the session stops itself and says why.
  const disk = join(folder, 'disk');
  mkdirSync(disk);
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', disk], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    sender.close();
    console.log('# full-disk part skipped: cannot mount a small file system here (' + (mounted.stderr || mounted.error) + ')');
    return;
  }
  try {
    await app.run(`
      document.querySelectorAll('#liveSources .live-src button')[1].click();
      document.getElementById('liveFolder').value = arguments[0];`, disk);
    const port = await freeUdpPort();
    await setRow(0, { label: 'GPS', port });
    assert.match(await startAndWait(), /^Recording\./);
    const burst = Buffer.from(feedLines(0).repeat(20));
    await waitFor('the session stops itself', 120000, async () => {
      for (let i = 0; i < 20; i++) await new Promise((resolve) => sender.send(burst, port, '127.0.0.1', () => resolve()));
      return (await text('liveMessage')).startsWith('Recording stopped: ');
    }, 50);
    assert.match(await text('liveMessage'), /^Recording stopped: cannot write the session file: No space left on device\. The lines written before are kept; \d+ received lines are not in the session file\.$/);
    assert.match(await text('liveFileInfo'), / · STOPPED: cannot write the session file: No space left on device · \d+ lines lost$/);
    assert.equal(await disabled('liveStartBtn'), false);
    assert.equal(await text('liveChip'), '');
    await app.run('document.getElementById("liveFileInfo").scrollIntoView({ block: "center" })');
    await shot('live-disk-full');
    // Start works again: the stopped session is put away.
    await app.run('document.getElementById("liveFolder").value = arguments[0]', sessionFolder);
    assert.match(await startAndWait(), /^Recording\./);
    await stopSession();
  } finally {
    sender.close();
    await app.invoke('live_stop', {}).catch(() => {});
    spawnSync('umount', ['-l', disk]);
  }
});

// A TCP peer sends "$GPTXT," and 3,980 letters a line, a UDP peer magnetometer-shaped lines,
// both as fast as the system takes them: each source writes only up to its ceiling, the page
// counts the rest, and the session stops with the reason while the disk still has room.
test('peers flooding NMEA-shaped lines meet the ceiling and the free-space floor', { skip, timeout: 180000 }, async () => {
  const sessionFolder = join(folder, 'flood');
  const junk = Buffer.from(('$GPTXT,' + 'A'.repeat(3980) + '\r\n').repeat(16));
  let magLines = '';
  for (let i = 0; i < 100; i++) magLines += 'MAGX,' + (48000 + ((i * 37) % 900)) + '.0\n';
  const mag = Buffer.from(magLines);
  const peers = new Set();
  const server = createServer((socket) => {
    peers.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => peers.delete(socket));
    const pump = () => {
      while (!socket.destroyed && socket.write(junk)) {
        // the system takes it at once
      }
    };
    socket.on('drain', pump);
    pump();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const tcpPort = server.address().port;
  const udpPort = await freeUdpPort();
  const sender = createSocket('udp4');
  try {
    await click('.nav-item[data-section="live"]');
    await app.run(`
      while (document.querySelectorAll('#liveSources .live-src').length > 1) document.querySelector('#liveSources .live-src button').click();
      document.getElementById('liveAddBtn').click();
      const rows = document.querySelectorAll('#liveSources .live-src');
      const set = (box, value) => { box.value = String(value); box.dispatchEvent(new Event(box.tagName === 'SELECT' ? 'change' : 'input')); };
      set(rows[0].querySelector('input[type="text"]'), 'Mag');
      set(rows[0].querySelector('input[type="number"]'), arguments[0]);
      set(rows[0].querySelector('[data-field="udpAddress"]'), '127.0.0.1');
      set(rows[1].querySelector('select'), 'tcp');
      const tcp = document.querySelectorAll('#liveSources .live-src')[1];
      set(tcp.querySelector('input[type="text"]'), 'Nav');
      set(tcp.querySelectorAll('input[type="text"]')[1], '127.0.0.1');
      set(tcp.querySelector('input[type="number"]'), arguments[1]);
      document.getElementById('liveFolder').value = arguments[2];`, udpPort, tcpPort, sessionFolder);
    assert.match(await startAndWait(), /^Recording\./);
    assert.match(await text('liveHealth'), /^Mag · UDP port \d+ on 127\.0\.0\.1 · /);
    const flood = setInterval(() => {
      for (let i = 0; i < 40; i++) sender.send(mag, udpPort, '127.0.0.1');
    }, 5);
    try {
      await waitFor('the session stops itself', 120000, async () => (await text('liveMessage')).startsWith('Recording stopped: '), 200);
    } finally {
      clearInterval(flood);
    }
    assert.match(
      await text('liveMessage'),
      /^Recording stopped: only \d+\.\d MB left on the disk of the session file, below the 128 MB a session keeps free\. The lines written before are kept; \d+ received lines are not in the session file\.$/,
    );
    const health = await app.run('return [...document.querySelectorAll("#liveHealth .src")].map((e) => e.textContent)');
    for (const line of health) assert.match(line, / · \d+ lines not recorded \(over the 64 KB\/s a source may write\)/, line);
    // The consumer may also fall behind the flood and lose whole chunks: those are named too.
    assert.match(await text('liveRejects'), /\. Not in the session file: (.+, )?\d+ lines over the 64 KB\/s a source may write(, .+)?\.$/);
    assert.match(await text('liveFileInfo'), / · STOPPED: only \d+\.\d MB left on the disk of the session file, below the 128 MB a session keeps free · \d+ lines lost$/);
    assert.equal(await text('liveChip'), '');
    // Written up to the floor, not to a full disk.
    const file = readdirSync(sessionFolder).filter((n) => n.endsWith('.nmealog'));
    assert.equal(file.length, 1);
    const size = readFileSync(join(sessionFolder, file[0])).length;
    assert.ok(size > 7 * MB && size < 10 * MB, 'session file of ' + size + ' bytes');
    await app.run('document.getElementById("liveHealth").scrollIntoView({ block: "center" })');
    await shot('live-flood-floor');
    await click('#liveStopBtn');
  } finally {
    sender.close();
    for (const socket of peers) socket.destroy();
    server.close();
    await app.invoke('live_stop', {}).catch(() => {});
  }
});
