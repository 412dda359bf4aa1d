// Notes in the window: what the reader noticed about the input (damage, padding, skipped bytes,
// a misleading name), with the file's summary and with a run's results, and the program's own
// log lines (what a console run prints) in the Log tab.
'use strict';

// Lines the Log tab keeps; older ones give way.
const PROGRAM_LOG_LIMIT = 2000;
const programLogLines = [];
// The log follows its newest line until the reader scrolls up, also while its tab is hidden.
const programLogView = { follows: true };

// The notes of an inspection or run answer: a list of texts, none when the key is missing.
function inputNotes(answer) {
  const notes = answer && Array.isArray(answer.notes) ? answer.notes : [];
  return notes.filter((note) => typeof note === 'string' && note !== '');
}

// Fills a notes box with its caption and one item per note, as text; hidden without notes.
function showInputNotes(id, caption, notes) {
  const box = $(id);
  if (!box) return;
  box.classList.toggle('hidden', notes.length === 0);
  if (!notes.length) {
    box.replaceChildren();
    return;
  }
  const head = document.createElement('div');
  head.className = 'small dim';
  head.textContent = caption;
  const list = document.createElement('ul');
  list.append(...notes.map((note) => {
    const item = document.createElement('li');
    item.textContent = note;
    return item;
  }));
  box.replaceChildren(head, list);
}

function renderSurveyNotes() {
  showInputNotes('surveyNotes', 'Notes about this file', inputNotes(state.info));
}

function renderRunNotes(result) {
  showInputNotes('resultsNotes', 'Notes about the input', inputNotes(result));
}

function followProgramLog(log) {
  if (programLogView.follows) log.scrollTop = log.scrollHeight;
}

// Adds delivered lines to the Log tab's program log, keeping the newest.
function appendProgramLog(lines, dropped) {
  const added = Array.isArray(lines) ? lines.map(String) : [];
  if (Number(dropped) > 0) added.push('… ' + Number(dropped) + ' more lines left out');
  if (!added.length) return;
  programLogLines.push(...added);
  if (programLogLines.length > PROGRAM_LOG_LIMIT) programLogLines.splice(0, programLogLines.length - PROGRAM_LOG_LIMIT);
  const log = $('programLog');
  if (!log) return;
  log.textContent = programLogLines.join('\n');
  followProgramLog(log);
}

async function wireProgramLog() {
  const log = $('programLog');
  if (log) {
    log.addEventListener('scroll', () => {
      if (log.clientHeight > 0) programLogView.follows = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
    });
    // A tab shown again has its size back: bring the newest line into view.
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => followProgramLog(log)).observe(log);
  }
  if (!listen) return;
  try {
    await listen('diagnostic-lines', (event) => {
      const payload = (event && event.payload) || {};
      appendProgramLog(payload.lines, payload.dropped);
    });
  } catch (e) {
    console.error('program log unavailable: ' + errorText(e));
  }
}
