// The reader's notes beside the file summary and the run's results, and the program's log
// lines in the Log tab, over a fake page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakePage, settle } from '../support/fake_page.mjs';
import { loadUiWith } from '../support/load_ui.mjs';

function start() {
  const page = fakePage(['surveyNotes', 'resultsNotes', 'programLog', 'surveyInfo', 'resultsEmpty', 'resultsBody', 'resultsChip', 'resultsList', 'resultsGallery', 'openViewerBtn', 'openKmzBtn', 'openFolderBtn']);
  const listeners = {};
  page.globals.window.__KESTRUNE__.event = {
    listen: async (name, handler) => {
      listeners[name] = handler;
      return () => delete listeners[name];
    },
  };
  const ui = loadUiWith(page.globals, 'app.js', 'survey.js', 'run.js', 'notes.js');
  return { page, ui, listeners, el: page.element };
}

const shown = (box) => ({
  hidden: box.classList.contains('hidden'),
  caption: box.children[0] ? box.children[0].textContent : null,
  notes: box.children[1] ? box.children[1].children.map((li) => li.textContent) : [],
});

test('the notes of an answer are listed as text under their caption, and go with the next answer', () => {
  const s = start();
  const state = s.ui.get('state');
  const note = 'The file is named .xtf but holds a Lowrance SL2 recording: it was read as Lowrance SL2, by its content';
  state.info = { format: 'Lowrance SL2', pingCount: 3, channels: [], notes: [note, '', 7, '<b>cut</b>'] };
  s.ui.get('renderSurveyInfo')();
  assert.deepEqual(shown(s.el('surveyNotes')), { hidden: false, caption: 'Notes about this file', notes: [note, '<b>cut</b>'] });

  // A file without notes (the key left out) clears them.
  state.info = { format: 'Garmin RSD', pingCount: 3, channels: [] };
  s.ui.get('renderSurveyInfo')();
  assert.deepEqual(shown(s.el('surveyNotes')), { hidden: true, caption: null, notes: [] });
  state.info = null;
  s.ui.get('renderSurveyInfo')();
  assert.equal(s.el('surveyNotes').classList.contains('hidden'), true);

  const render = s.ui.get('renderResults');
  render({ outputs: { outputDir: '/out', artifacts: [] }, notes: ['nmea log: the file ends in 64 zero byte(s) after its text'] });
  assert.deepEqual(shown(s.el('resultsNotes')), {
    hidden: false, caption: 'Notes about the input', notes: ['nmea log: the file ends in 64 zero byte(s) after its text'],
  });
  render({ outputs: { outputDir: '/out', artifacts: [] } });
  assert.equal(s.el('resultsNotes').classList.contains('hidden'), true);
});

test('program log lines arrive by event, newest kept, what was left out said', async () => {
  const s = start();
  await s.ui.get('wireProgramLog')();
  const deliver = s.listeners['diagnostic-lines'];
  assert.equal(typeof deliver, 'function', 'subscribed to the program log event');
  deliver({ payload: { lines: ['[discovery] Discovery: found 2 unique channel IDs: {4, 5}', '[video] AV1: 4 chunk(s)'], dropped: 0 } });
  assert.equal(s.el('programLog').textContent, '[discovery] Discovery: found 2 unique channel IDs: {4, 5}\n[video] AV1: 4 chunk(s)');
  deliver({ payload: { lines: [], dropped: 12 } });
  assert.match(s.el('programLog').textContent, /\n… 12 more lines left out$/);
  deliver({});
  const limit = s.ui.get('PROGRAM_LOG_LIMIT');
  deliver({ payload: { lines: Array.from({ length: limit + 10 }, (_, i) => 'line ' + i), dropped: 0 } });
  const lines = s.el('programLog').textContent.split('\n');
  assert.equal(lines.length, limit);
  assert.equal(lines[0], 'line 10');
  assert.equal(lines[lines.length - 1], 'line ' + (limit + 9));
  await settle();
});
