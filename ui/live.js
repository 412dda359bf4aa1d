// The Live feed page: edits the sources and the magnetometer line rule, starts and stops the
// program's live session, polls and draws its status once a second, and turns the session
// file into products. The session lives in the program and outlives a page reload.
'use strict';

const LIVE_POLL_MS = 1000;
const LIVE_STALE_S = 10;
const LIVE_QUIET_S = 5;
const LIVE_TRACK_W = 680;
const LIVE_TRACK_H = 300;
const LIVE_DASH = '–';
// What a source may write a second of lines that are neither NMEA nor magnetometer, and of all
// its lines (the program's allowance and ceiling).
const LIVE_OTHER_KB_S = 16;
const LIVE_CEILING_KB_S = 64;

// `shown` is the status last drawn (drawn again when the units change); `recording` is set
// while the message line is the recording message, which follows the loss counts.
const live = { sources: [], timer: null, running: false, busy: false, shown: null, recording: false };

// A row keeps the fields of every kind, so switching kind and back keeps what was typed. An
// empty UDP address listens on every interface.
function liveNewSource(kind = 'udp') {
  return { label: '', kind, port: '', baud: 4800, udpPort: 10110, udpAddress: '', host: '', tcpPort: 2000 };
}

// The session request from the rows, the folder text and the rule boxes' raw texts.
function liveConfigFrom(sources, folder, rule) {
  const config = {
    sources: sources.map((row) => {
      const label = String(row.label).trim();
      if (row.kind === 'udp') {
        const address = String(row.udpAddress === undefined || row.udpAddress === null ? '' : row.udpAddress).trim();
        return address === '' ? { label, type: 'udp', port: row.udpPort } : { label, type: 'udp', port: row.udpPort, address };
      }
      if (row.kind === 'tcp') return { label, type: 'tcp', host: String(row.host).trim(), port: row.tcpPort };
      return { label, type: 'serial', port: String(row.port).trim(), baud: row.baud };
    }),
    folder: String(folder).trim(),
  };
  const text = (v) => String(v === undefined || v === null ? '' : v);
  if (text(rule.field).trim() !== '') {
    const delimiter = text(rule.delimiter);
    const prefix = text(rule.prefix).trim();
    const timeField = text(rule.timeField).trim();
    const sourceLabel = text(rule.sourceLabel).trim();
    config.magRule = {
      field: Number(rule.field),
      delimiter: delimiter === '' ? null : delimiter.replaceAll('\\t', '\t'),
      prefix: prefix === '' ? null : prefix,
      timeField: timeField === '' ? null : Number(timeField),
      sourceLabel: sourceLabel === '' ? null : sourceLabel,
    };
  }
  return config;
}

const LIVE_U16_MAX = 65535;
const LIVE_U32_MAX = 4294967295;

// The first number box that the program could not read, as a sentence naming the box and
// what it takes, with the row (or rule box) to put the cursor in; null when every box is fine.
// Zero ports and speeds pass: the program refuses them with its own message.
function liveFieldProblem(sources, rule) {
  const whole = (value, max) => Number.isInteger(value) && value >= 0 && value <= max;
  for (let i = 0; i < sources.length; i++) {
    const row = sources[i];
    const name = "'" + (String(row.label).trim() || 'source ' + (i + 1)) + "': ";
    const check = (field, value, what, max, from) =>
      whole(Number(value), max) ? null : { message: name + what + ' must be a whole number from ' + from + ' to ' + max + ', not ' + value + '.', source: i, field };
    const problem =
      row.kind === 'udp'
        ? check('udpPort', row.udpPort, 'the UDP port', LIVE_U16_MAX, 1)
        : row.kind === 'tcp'
          ? check('tcpPort', row.tcpPort, 'the TCP port', LIVE_U16_MAX, 1)
          : check('baud', row.baud, 'the baud rate', LIVE_U32_MAX, 1);
    if (problem) return problem;
  }
  const text = (v) => String(v === undefined || v === null ? '' : v).trim();
  if (text(rule.field) === '') return null;
  for (const [key, id, label] of [['field', 'liveRuleField', 'Field value is in'], ['timeField', 'liveRuleTime', 'Time field']]) {
    const value = text(rule[key]);
    if (value !== '' && !(/^\d+$/.test(value) && Number.isSafeInteger(Number(value)))) {
      return { message: 'Magnetometer line: “' + label + '” must be a whole number from 0 up (fields count from 0), not ' + value + '.', box: id };
    }
  }
  return null;
}

function liveRuleBoxes() {
  const value = (id) => {
    const el = $(id);
    return el ? el.value : '';
  };
  return {
    prefix: value('liveRulePrefix'),
    delimiter: value('liveRuleDelim'),
    field: value('liveRuleField'),
    timeField: value('liveRuleTime'),
    sourceLabel: value('liveRuleLabel'),
  };
}

// Puts the cursor in the box a problem names.
function liveFocusProblem(problem) {
  let box = problem.box ? $(problem.box) : null;
  if (!box && problem.field) {
    const rows = $('liveSources');
    const row = rows && rows.children ? rows.children[problem.source] : null;
    box = row && row.querySelector ? row.querySelector('[data-field="' + problem.field + '"]') : null;
  }
  if (box && box.focus) box.focus();
}

function liveConfig() {
  const folder = $('liveFolder');
  return liveConfigFrom(live.sources, folder ? folder.value : '', liveRuleBoxes());
}

function liveIsStale(reading, maxAge = LIVE_STALE_S) {
  return Boolean(reading) && Number(reading.ageS) > maxAge;
}

// Marks the cell around a value element when its reading is older than maxAge seconds.
function liveStale(valueEl, reading, maxAge = LIVE_STALE_S) {
  const cell = valueEl && valueEl.parentElement;
  if (cell) cell.classList.toggle('stale', liveIsStale(reading, maxAge));
}

function readingValue(reading) {
  return reading && reading.value !== undefined && reading.value !== null ? reading.value : null;
}

// The texts of the value cells.
function liveCellTexts(status, system) {
  const metric = system === 'metric';
  const fix = readingValue(status.fix);
  const num = (reading) => {
    const v = readingValue(reading);
    return v === null ? null : Number(v);
  };
  const trueHeading = num(status.headingTrueDeg);
  const magHeading = num(status.headingMagneticDeg);
  const speed = num(status.speedKn);
  const course = num(status.courseDeg);
  const depth = num(status.depthM);
  const temp = num(status.tempC);
  const mag = num(status.magNt);
  const trackM = Number(status.trackLengthM) || 0;

  let heading = LIVE_DASH;
  if (trueHeading !== null) heading = trueHeading.toFixed(1) + '° true';
  else if (magHeading !== null) heading = magHeading.toFixed(1) + '° magnetic';

  let speedText = LIVE_DASH;
  if (speed !== null) speedText = metric ? (speed * 1.852).toFixed(1) + ' km/h' : speed.toFixed(1) + ' kn';
  if (course !== null) speedText += ' · ' + course.toFixed(0) + '°';

  let time = LIVE_DASH;
  if (fix && fix.timeUtc) {
    time = String(fix.timeUtc).replace('T', ' ').replace('Z', '');
    if (fix.sats !== undefined && fix.sats !== null) time += ' · ' + fix.sats + ' sats';
  }

  return {
    fix: fix ? Number(fix.lat).toFixed(6) + ', ' + Number(fix.lon).toFixed(6) : LIVE_DASH,
    time,
    heading,
    speed: speedText,
    depth: depth === null ? LIVE_DASH : fmtDepth(depth, system),
    temp: temp === null ? LIVE_DASH : metric ? temp.toFixed(1) + ' °C' : (temp * 1.8 + 32).toFixed(1) + ' °F',
    mag: mag === null ? LIVE_DASH : mag.toFixed(1) + ' nT',
    magLabel: status.magAutoDetected ? 'Magnetometer total field (auto-detected column: check it)' : 'Magnetometer total field',
    trackLen: metric ? Math.round(trackM) + ' m' : Math.round(trackM * 3.28084) + ' ft',
  };
}

// One line of the source health list: its text and classes.
// A stopped session shows what each source delivered, not a rate or an age that no longer
// change.
function liveSourceLine(source, running) {
  const age = source.lastLineAgeS === undefined || source.lastLineAgeS === null ? null : Number(source.lastLineAgeS);
  let text = source.label + ' · ' + source.description + ' · ';
  if (running) {
    text +=
      (source.connected ? 'connected' : 'not connected') + ' · ' + (Number(source.linesPerS) || 0).toFixed(1) + ' lines/s · ' +
      (age === null ? 'no data yet' : 'last line ' + age.toFixed(1) + ' s ago');
  } else {
    text += (Number(source.lines) || 0) + ' lines';
  }
  text += ' · checksum failures ' + (source.checksumFailures || 0);
  if (Number(source.droppedChunks) > 0) text += ' · LOST ' + source.droppedChunks + ' chunks';
  if (Number(source.kernelDroppedDatagrams) > 0) {
    text += ' · LOST ' + source.kernelDroppedDatagrams + ' datagrams (the system receive buffer was full)';
  }
  if (Number(source.ceilingLinesDropped) > 0) {
    text += ' · ' + source.ceilingLinesDropped + ' lines not recorded (over the ' + LIVE_CEILING_KB_S + ' KB/s a source may write)';
  }
  if (Number(source.otherLinesDropped) > 0) {
    text += ' · ' + source.otherLinesDropped + ' lines neither NMEA nor magnetometer not recorded (over ' + LIVE_OTHER_KB_S + ' KB/s)';
  }
  // The program sends an empty text when there is no error.
  if (source.lastError && !source.connected) text += ' · ' + source.lastError;
  // A stopped session's lines are history: no health colour.
  let cls = running ? 'src' : 'src stopped';
  if (running && !source.connected) cls += ' bad';
  else if (running && (age === null || age > LIVE_QUIET_S)) cls += ' warn';
  return { text, cls };
}

// A size in bytes as the file line shows it: "512 KB", "97.3 MB", "12.4 GB".
function liveSizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1024 * 1024 * 1024) return (n / (1024 * 1024 * 1024)).toFixed(1) + ' GB';
  if (n >= 1024 * 1024) return (n / (1024 * 1024)).toFixed(1) + ' MB';
  return Math.round(n / 1024) + ' KB';
}

function liveFileText(status) {
  if (!status.sessionFile) {
    return status.refused
      ? 'Not recording. Start makes a new session file in the session folder.'
      : 'No session yet: Start makes a new session file in the session folder.';
  }
  let text =
    'Session file: ' + (status.sessionFile || '') + ' · ' + ((Number(status.sessionBytes) || 0) / 1024).toFixed(1) +
    ' KB · ' + Math.max(0, (Number(status.sessionRecords) || 0) - (Number(status.linesLost) || 0)) + ' lines recorded';
  if (status.running && status.diskFreeBytes !== undefined && status.diskFreeBytes !== null) {
    text += ' · ' + liveSizeText(status.diskFreeBytes) + ' free on its disk (recording stops below ' + liveSizeText(status.diskFloorBytes) + ')';
  }
  if (Number(status.writeErrors) > 0) text += ' · ' + status.writeErrors + ' WRITE ERRORS';
  if (status.lastError) {
    text += ' · STOPPED: ' + status.lastError + ' · ' + (Number(status.linesLost) || 0) + ' lines lost';
  } else if (!status.running) {
    text += ' · stopped';
  }
  return text;
}

// Why the session stopped by itself, for the message line.
function liveStoppedMessage(status) {
  return (
    'Recording stopped: ' + status.lastError + '. The lines written before are kept; ' + (Number(status.linesLost) || 0) +
    ' received lines are not in the session file.'
  );
}

// The message while recording: whether every line received is in the session file, and which
// sources could not be opened yet.
function liveStartMessage(status) {
  const text = liveLosses(status).length
    ? 'Recording. Not every line received is in the session file: see the lines below.'
    : 'Recording. Every line received is written to the session file.';
  const failed = (Array.isArray(status && status.sources) ? status.sources : []).filter((s) => !s.connected && s.lastError);
  if (!failed.length) return text;
  return text + ' Not receiving from ' + failed.map((s) => "'" + s.label + "' (" + s.lastError + ')').join(', ') + '; tried again every few seconds.';
}

function liveRejectsText(status) {
  const d = status.decoder || {};
  const n = (key) => d[key] || 0;
  return (
    'Lines not used: ' + n('rejected') + ' (bad checksum ' + n('checksumBad') + ', cut off ' + n('partial') +
    ', neither NMEA nor magnetometer ' + n('otherLines') + ') · binary ' + n('binaryFrames') + ' · too long ' +
    (status.overflowLines || 0) + '. ' + liveKeptText(status)
  );
}

// What was received and is not in the session file, one phrase per cause with its count.
function liveLosses(status) {
  const sources = status && Array.isArray(status.sources) ? status.sources : [];
  const sum = (key) => sources.reduce((total, s) => total + (Number(s[key]) || 0), 0);
  const losses = [];
  const add = (count, phrase) => {
    if (count > 0) losses.push(count + ' ' + phrase);
  };
  add(Number(status && status.linesLost) || 0, 'lines received after the file stopped taking them');
  add(sum('droppedChunks'), 'chunks lost before they were read');
  add(sum('kernelDroppedDatagrams'), 'datagrams the system dropped');
  add(sum('ceilingLinesDropped'), 'lines over the ' + LIVE_CEILING_KB_S + ' KB/s a source may write');
  add(sum('otherLinesDropped'), 'lines neither NMEA nor magnetometer past a source\'s ' + LIVE_OTHER_KB_S + ' KB/s');
  add(Number(status && status.overflowLines) || 0, 'lines too long');
  return losses;
}

function liveKeptText(status) {
  const losses = liveLosses(status);
  return losses.length ? 'Not in the session file: ' + losses.join(', ') + '.' : 'Every line is still in the session file.';
}

// Canvas points of a track of [longitude, latitude] pairs, north up, equal ground distance on
// both axes, centred with a 24 px margin.
function liveTrackPoints(track, width = LIVE_TRACK_W, height = LIVE_TRACK_H) {
  if (!Array.isArray(track) || track.length === 0) return [];
  const newest = track[track.length - 1];
  const kx = Math.cos((Number(newest[1]) * Math.PI) / 180);
  const xs = track.map((p) => Number(p[0]) * kx);
  const ys = track.map((p) => Number(p[1]));
  const left = Math.min(...xs);
  const bottom = Math.min(...ys);
  const boxW = Math.max(...xs) - left;
  const boxH = Math.max(...ys) - bottom;
  const span = Math.max(boxW, boxH, 0.00001);
  const scale = Math.min(width - 48, height - 48) / span;
  return xs.map((x, i) => [(width - boxW * scale) / 2 + (x - left) * scale, (height + boxH * scale) / 2 - (ys[i] - bottom) * scale]);
}

function liveDrawTrack(track) {
  const canvas = $('liveTrack');
  const ctx = canvas && canvas.getContext ? canvas.getContext('2d') : null;
  if (!ctx) return;
  const w = LIVE_TRACK_W;
  const h = LIVE_TRACK_H;
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = '#0c1622';
  ctx.fillRect(0, 0, w, h);
  const points = liveTrackPoints(track, w, h);
  if (!points.length) {
    ctx.font = '13px sans-serif';
    ctx.fillStyle = '#8fa3b8';
    ctx.fillText('The track appears here when positions arrive.', 16, 28);
    return;
  }
  ctx.strokeStyle = '#ffb020';
  ctx.lineWidth = 2;
  ctx.beginPath();
  points.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
  ctx.stroke();
  const dot = ([x, y], r, colour) => {
    ctx.fillStyle = colour;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fill();
  };
  dot(points[0], 4, '#2fd4c4');
  dot(points[points.length - 1], 5, '#ffffff');
  ctx.font = '11px sans-serif';
  ctx.fillStyle = '#8fa3b8';
  ctx.fillText('north up · start green · now white', 10, h - 8);
}

function liveRender(status) {
  if (!status) return;
  live.shown = status;
  const t = liveCellTexts(status, units());
  setText('liveFix', t.fix);
  setText('liveTime', t.time);
  setText('liveHeading', t.heading);
  setText('liveSpeed', t.speed);
  setText('liveDepth', t.depth);
  setText('liveTemp', t.temp);
  setText('liveMag', t.mag);
  setText('liveMagLabel', t.magLabel);
  setText('liveTrackLen', t.trackLen);
  // GPS time and track length are never marked stale.
  liveStale($('liveFix'), status.fix, LIVE_STALE_S);
  liveStale($('liveDepth'), status.depthM, LIVE_STALE_S);
  liveStale($('liveMag'), status.magNt, LIVE_STALE_S);
  liveStale($('liveHeading'), status.headingTrueDeg || status.headingMagneticDeg, LIVE_STALE_S);
  liveStale($('liveSpeed'), status.speedKn, LIVE_STALE_S);
  liveStale($('liveTemp'), status.tempC, LIVE_STALE_S);

  const health = $('liveHealth');
  if (health) {
    const sources = Array.isArray(status.sources) ? status.sources : [];
    health.replaceChildren(
      ...sources.map((source) => {
        const line = liveSourceLine(source, Boolean(status.running));
        const el = document.createElement('div');
        el.className = line.cls;
        el.textContent = line.text;
        return el;
      }),
    );
  }
  setText('liveFileInfo', liveFileText(status));
  setText('liveRejects', liveRejectsText(status));
  liveDrawTrack(status.track);
  const process = $('liveProcessBtn');
  if (process) process.disabled = !status.sessionFile;
}

function liveInput(type, value, onEdit, attrs = {}) {
  const input = document.createElement('input');
  input.type = type;
  input.spellcheck = false;
  for (const [k, v] of Object.entries(attrs)) input.setAttribute(k, v);
  input.value = String(value);
  input.disabled = live.running;
  input.addEventListener('input', () => onEdit(type === 'number' ? Number(input.value) || 0 : input.value));
  return input;
}

function liveCaption(text) {
  const span = document.createElement('span');
  span.className = 'small dim';
  span.textContent = text;
  return span;
}

function liveSourceRow(row, index) {
  const el = document.createElement('div');
  el.className = live.running ? 'live-src disabled' : 'live-src';
  const label = liveInput('text', row.label, (v) => (row.label = v), { placeholder: 'Label (GPS, Magnetometer, Sounder)' });

  const kind = document.createElement('select');
  for (const [value, text] of [['udp', 'UDP'], ['tcp', 'TCP'], ['serial', 'Serial']]) {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = text;
    kind.appendChild(option);
  }
  kind.value = row.kind;
  kind.disabled = live.running;
  kind.addEventListener('change', () => {
    row.kind = kind.value;
    liveRenderSources();
  });

  const fields = document.createElement('div');
  fields.className = 'input-row';
  if (row.kind === 'udp') {
    fields.append(
      liveCaption('UDP port'),
      liveInput('number', row.udpPort, (v) => (row.udpPort = v), { min: '1', max: '65535', 'data-field': 'udpPort' }),
      liveCaption('on'),
      liveInput('text', row.udpAddress || '', (v) => (row.udpAddress = v), {
        placeholder: 'every interface',
        title: 'The address of this machine to listen on, such as 127.0.0.1; empty: every interface (0.0.0.0)',
        'data-field': 'udpAddress',
      }),
    );
  } else if (row.kind === 'tcp') {
    fields.append(
      liveInput('text', row.host, (v) => (row.host = v), { placeholder: 'host or IP' }),
      liveInput('number', row.tcpPort, (v) => (row.tcpPort = v), { min: '1', max: '65535', 'data-field': 'tcpPort' }),
    );
  } else {
    fields.append(
      liveInput('text', row.port, (v) => (row.port = v), { list: 'livePorts', placeholder: 'COM3 or /dev/ttyUSB0' }),
      liveInput('number', row.baud, (v) => (row.baud = v), { list: 'liveBauds', min: '300', 'data-field': 'baud' }),
      liveCaption('baud'),
    );
  }

  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'small';
  remove.textContent = 'Remove';
  remove.disabled = live.running;
  remove.addEventListener('click', () => {
    live.sources.splice(index, 1);
    liveRenderSources();
  });
  el.append(label, kind, fields, remove);
  return el;
}

function liveRenderSources() {
  const box = $('liveSources');
  if (box) box.replaceChildren(...live.sources.map(liveSourceRow));
}

function liveSetRunning(running) {
  live.running = Boolean(running);
  const start = $('liveStartBtn');
  const stop = $('liveStopBtn');
  if (start) start.disabled = live.running;
  if (stop) stop.disabled = !live.running;
  if (live.running) setChip('liveChip', 'live', 'ok');
  else setChip('liveChip', '');
  const add = $('liveAddBtn');
  const folder = $('liveFolder');
  if (add) add.disabled = live.running;
  if (folder) folder.disabled = live.running;
  liveRenderSources();
}

function liveStartPolling() {
  if (live.timer) clearInterval(live.timer);
  live.timer = setInterval(livePoll, LIVE_POLL_MS);
}

function liveStopPolling() {
  if (live.timer) clearInterval(live.timer);
  live.timer = null;
}

async function livePoll() {
  if (live.busy || !invoke) return;
  live.busy = true;
  // An answer that arrives after Stop (or a new Start) describes the earlier session: the page
  // must not switch back to it.
  const timer = live.timer;
  try {
    const status = await invoke('live_status', {});
    if (live.timer !== timer) return;
    if (status) {
      liveRender(status);
      if (live.running && !status.running && status.lastError) {
        live.recording = false;
        setText('liveMessage', liveStoppedMessage(status));
      } else if (live.recording && status.running) {
        setText('liveMessage', liveStartMessage(status));
      }
      if (Boolean(status.running) !== live.running) liveSetRunning(status.running);
    }
  } catch (e) {
    setText('liveMessage', 'Status failed: ' + errorText(e));
  } finally {
    live.busy = false;
  }
}

async function liveListPorts() {
  if (!invoke) return;
  try {
    const ports = await invoke('list_serial_ports', {});
    const names = Array.isArray(ports) ? ports.map(String) : [];
    const list = $('livePorts');
    if (list) {
      list.replaceChildren(
        ...names.map((name) => {
          const option = document.createElement('option');
          option.value = name;
          return option;
        }),
      );
    }
    setText(
      'livePortsInfo',
      names.length ? names.length + ' serial port(s): ' + names.join(', ') : 'No serial ports found (plug in the adapter, then Refresh ports).',
    );
  } catch (e) {
    setText('livePortsInfo', 'Could not list ports: ' + errorText(e));
  }
}

async function liveStart() {
  live.recording = false;
  setText('liveMessage', '');
  const results = $('liveResults');
  if (results) results.classList.add('hidden');
  if (!invoke) return;
  const problem = liveFieldProblem(live.sources, liveRuleBoxes());
  if (problem) {
    setText('liveMessage', problem.message);
    liveFocusProblem(problem);
    return;
  }
  try {
    const status = await invoke('live_start', { config: liveConfig() });
    liveSetRunning(true);
    liveRender(status);
    live.recording = true;
    setText('liveMessage', liveStartMessage(status));
    liveStartPolling();
  } catch (e) {
    setText('liveMessage', errorText(e));
    await liveAfterRefusal();
  }
}

// A refused start records nothing: the page no longer shows an earlier session as if it were
// this one, unless the program is in fact recording (started elsewhere, or before a reload).
async function liveAfterRefusal() {
  let status = null;
  try {
    status = await invoke('live_status', {});
  } catch (e) {
    status = null;
  }
  if (status && status.running) {
    liveRender(status);
    liveSetRunning(true);
    liveStartPolling();
    return;
  }
  liveRender({ ...LIVE_IDLE_STATUS, refused: true });
}

async function liveStop() {
  liveStopPolling();
  live.recording = false;
  if (!invoke) return;
  try {
    const status = await invoke('live_stop', {});
    liveSetRunning(false);
    liveRender(status);
    setText('liveMessage', 'Stopped. Ports released; the session file is closed and synced.');
  } catch (e) {
    setText('liveMessage', errorText(e));
  }
}

// A product of a session file, labelled as the Results list labels it; a click opens it when
// it was written.
function liveProductItem(artifact) {
  const item = artifactListItem(artifact);
  if (artifactWritten(artifact)) {
    item.style.cursor = 'pointer';
    item.addEventListener('click', () => openTarget(String(artifact.path)));
  }
  return item;
}

async function liveProcess() {
  setText('liveMessage', 'Processing the session file…');
  if (!invoke) return;
  try {
    const result = await invoke('live_process', { unitSystem: units() });
    const outputs = (result && result.outputs) || {};
    const artifacts = Array.isArray(outputs.artifacts) ? outputs.artifacts : [];
    setText('liveMessage', 'Processed: ' + artifacts.length + ' files.');
    setText('liveResultsHead', 'Products in ' + (outputs.outputDir || ''));
    const list = $('liveResultsList');
    if (list) list.replaceChildren(...artifacts.map(liveProductItem));
    const block = $('liveResults');
    if (block) block.classList.remove('hidden');
  } catch (e) {
    setText('liveMessage', errorText(e));
  }
}

async function liveBrowseFolder() {
  if (!invoke) return;
  try {
    const folder = await invoke('pick_folder', {});
    const box = $('liveFolder');
    if (folder && box) box.value = String(folder);
  } catch (e) {
    setText('liveMessage', 'Folder browse failed: ' + errorText(e));
  }
}

const LIVE_IDLE_STATUS = {
  running: false,
  trackLengthM: 0,
  track: [],
  sessionFile: '',
  sessionBytes: 0,
  sessionRecords: 0,
  writeErrors: 0,
  overflowLines: 0,
  decoder: {},
  sources: [],
};

function wireLive() {
  if (!$('liveStartBtn')) return;
  const first = liveNewSource('udp');
  first.label = 'GPS';
  live.sources = [first];
  liveRenderSources();
  liveRender(LIVE_IDLE_STATUS);
  on('liveAddBtn', 'click', () => {
    live.sources.push(liveNewSource('udp'));
    liveRenderSources();
  });
  on('livePortsBtn', 'click', liveListPorts);
  on('liveBrowseBtn', 'click', liveBrowseFolder);
  on('liveStartBtn', 'click', liveStart);
  on('liveStopBtn', 'click', liveStop);
  on('liveProcessBtn', 'click', liveProcess);
  // The values follow the Survey workspace's units, also while nothing is recording.
  on('unitSystem', 'change', () => liveRender(live.shown));
  liveListPorts();
  liveResume();
}

// After a page reload the program may still be recording: show that session again.
async function liveResume() {
  if (!invoke) return;
  try {
    const status = await invoke('live_status', {});
    if (!status) return;
    liveRender(status);
    if (status.running) {
      liveSetRunning(true);
      liveStartPolling();
    }
  } catch (e) {
    // Nothing to resume; the page starts stopped.
  }
}
