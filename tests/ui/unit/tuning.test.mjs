// The Tuning group over fake sliders, a fake local storage and a hand-answered bridge: value
// texts, the record and its fallbacks, presets, saving and deleting, and Auto.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakePage, settle } from '../support/fake_page.mjs';
import { loadUiWith } from '../support/load_ui.mjs';

// A value made in the page's script context, as a plain value of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

const SLIDERS = {
  tuneFlatten: [0, 100, 0],
  tuneBrightness: [-50, 50, 0],
  tuneContrast: [-80, 100, 0],
  tuneGamma: [40, 250, 100],
  tuneEqualize: [0, 100, 100],
  tuneDetail: [0, 100, 0],
  tuneCentreTrim: [0, 150, 0],
};
const TEXTS = ['tuneFlattenVal', 'tuneBrightnessVal', 'tuneContrastVal', 'tuneGammaVal', 'tuneEqualizeVal', 'tuneDetailVal', 'tuneCentreTrimVal'];
const OTHER = ['waterColumn', 'waterColumnHelp', 'nadirMode', 'tunePreset', 'tuneMessage'];

// A storage that keeps text, or throws on every write when `full`.
function fakeStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    full: false,
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      if (this.full) throw new Error('QuotaExceededError');
      items.set(key, String(value));
    },
  };
}

function loadTuning({ ids = [...Object.keys(SLIDERS), ...TEXTS, ...OTHER], storage = fakeStorage(), answers = [] } = {}) {
  const page = fakePage(ids);
  for (const [id, [min, max, value]] of Object.entries(SLIDERS)) {
    const el = page.element(id);
    if (el) Object.assign(el, { min: String(min), max: String(max), value: String(value) });
  }
  if (page.element('waterColumn')) page.element('waterColumn').value = 'keep';
  const prompts = [];
  page.globals.window.prompt = (question, proposed) => {
    prompts.push([question, proposed]);
    return answers.shift();
  };
  const previews = [];
  const ui = loadUiWith({ ...page.globals, localStorage: storage }, 'app.js', 'tuning.js');
  ui.context.schedulePreview = () => previews.push(true);
  return { page, ui, el: page.element, state: ui.get('state'), storage, prompts, previews };
}

const texts = (el) => TEXTS.map((id) => el(id).textContent);
const KEY = 'kestrune.tuningPresets';

test('value texts follow the slider positions', () => {
  const { ui, el } = loadTuning();
  const cases = [
    { set: {}, texts: ['0%', '0', '0', '1.00', '100%', 'off', 'off'] },
    { set: { tuneFlatten: 60, tuneBrightness: 6, tuneContrast: -4, tuneGamma: 95, tuneEqualize: 0, tuneDetail: 55, tuneCentreTrim: 35 }, texts: ['60%', '+6', '-4', '0.95', '0%', '55%', '0.35×'] },
    { set: { tuneBrightness: -4, tuneContrast: 100, tuneGamma: 250, tuneCentreTrim: 150 }, texts: ['0%', '-4', '+100', '2.50', '100%', 'off', '1.50×'] },
  ];
  for (const c of cases) {
    for (const [id, [, , value]] of Object.entries(SLIDERS)) el(id).value = String(c.set[id] ?? value);
    ui.get('showTuning')();
    assert.deepEqual(texts(el), c.texts, JSON.stringify(c.set));
  }
  el('tuneEqualize').value = '0';
  assert.equal(ui.get('readTuning')().equalize, 0, 'equalise at 0 sends 0');
});

test('the record falls back where a slider is empty, unreadable or missing', () => {
  const { ui, el } = loadTuning();
  const read = ui.get('readTuning');
  Object.assign(el('tuneFlatten'), { value: '' });
  Object.assign(el('tuneGamma'), { value: '0' });
  Object.assign(el('tuneEqualize'), { value: 'x' });
  assert.deepEqual({ ...read() }, { rangeFlatten: 0, brightness: 0, contrast: 0, gamma: 1, equalize: 1, centreTrim: 0, detail: 0, waterColumn: 'keep' });
  el('tuneGamma').value = '';
  assert.equal(read().gamma, 1);

  const bare = loadTuning({ ids: ['tuneFlatten'] });
  bare.el('tuneFlatten').value = '45';
  assert.deepEqual({ ...bare.ui.get('readTuning')() }, { rangeFlatten: 0.45, brightness: 0, contrast: 0, gamma: 1, equalize: 1, centreTrim: 0, detail: 0, waterColumn: 'keep' });
});

test('applying a record lays it over the defaults and keeps every slider in its range', () => {
  const { ui, el, previews } = loadTuning();
  el('waterColumn').value = 'remove';
  ui.get('applyTuning')({ gamma: 3, brightness: -2, centreTrim: 0.35 }, false);
  assert.deepEqual(Object.keys(SLIDERS).map((id) => el(id).value), ['0', '-50', '0', '250', '100', '0', '35']);
  assert.equal(el('tuneGammaVal').textContent, '2.50');
  assert.equal(el('waterColumn').value, 'keep');
  assert.equal(previews.length, 0, 'rerender false schedules nothing');
  ui.get('applyTuning')({ rangeFlatten: 0.6 });
  assert.equal(previews.length, 1);
});

test('water-column help and the centre-gap select follow the choice', () => {
  const { ui, el } = loadTuning();
  const help = ui.get('showWaterColumnHelp');
  for (const [choice, start, disabled] of [
    ['remove', 'Remove: the first bottom returns', true],
    ['downscanFill', "Fill with downscan: the gap is filled with the down-looking beam's picture", true],
    ['keep', 'Keep: the image as recorded.', false],
    ['', 'Keep: the image as recorded.', false],
  ]) {
    el('waterColumn').value = choice;
    help();
    assert.ok(el('waterColumnHelp').textContent.startsWith(start), choice);
    assert.equal(el('nadirMode').disabled, disabled, choice);
  }
});

// What the preset select lists: its first entry, then each group's label and values.
function presetList(select) {
  return select.children.map((child) => (child.tagName === 'OPTGROUP' ? [child.label, child.children.map((o) => o.value)] : child.value + '=' + child.textContent));
}

test('the preset list: built-in group, saved group in code-unit order, nothing for bad storage', () => {
  const builtIn = ['Neutral (as recorded)', 'Objects pop', 'Shadow hunter', 'Fine detail', 'Smooth survey', 'Hard contrast', 'Deep water / long range', 'Shallow, soft bottom'].map((n) => 'b:' + n);
  const cases = [
    { stored: undefined, saved: null },
    { stored: 'not json', saved: null },
    { stored: 'null', saved: null },
    { stored: JSON.stringify({ zeta: {}, Alpha: {}, 'Fine detail': {}, éte: {} }), saved: ['s:Alpha', 's:Fine detail', 's:zeta', 's:éte'] },
  ];
  for (const c of cases) {
    const { ui, el } = loadTuning({ storage: fakeStorage(c.stored === undefined ? {} : { [KEY]: c.stored }) });
    ui.get('fillPresetList')();
    const expected = ['=Presets…', ['Built in', builtIn]];
    if (c.saved) expected.push(['Saved', c.saved]);
    assert.deepEqual(presetList(el('tunePreset')), expected, String(c.stored));
    assert.equal(el('tunePreset').value, '');
  }
});

test('choosing a preset: its keys over the current water column, then a slider resets the choice', () => {
  const storage = fakeStorage({ [KEY]: JSON.stringify({ Harbour: { rangeFlatten: 0.2, waterColumn: 'remove' } }) });
  const { ui, el, previews } = loadTuning({ storage });
  ui.get('wireTuning')();
  const choose = ui.get('choosePreset');
  el('waterColumn').value = 'remove';
  el('waterColumn').dispatch('change');
  choose('b:Objects pop');
  assert.equal(el('waterColumn').value, 'remove');
  assert.equal(el('tuneDetail').value, '55');
  assert.equal(el('tuneMessage').textContent, 'Preset: Objects pop');
  choose('b:Neutral (as recorded)');
  assert.equal(el('waterColumn').value, 'keep');
  assert.equal(el('nadirMode').disabled, false);
  choose('s:Harbour');
  assert.equal(el('waterColumn').value, 'remove');
  assert.equal(el('nadirMode').disabled, true);
  assert.equal(el('tuneFlatten').value, '20');
  assert.equal(previews.length, 3);
  // Gone from storage, or not a preset name at all: nothing changes.
  storage.items.set(KEY, '{}');
  for (const value of ['s:Harbour', 'b:constructor', 's:__proto__', '']) choose(value);
  assert.equal(el('tuneFlatten').value, '20');
  assert.equal(previews.length, 3);

  el('tunePreset').value = 's:Harbour';
  ui.get('onTuningSlider')();
  assert.equal(el('tunePreset').value, '');
  assert.equal(previews.length, 4);
});

// What the previews find a choice does to the loaded file: a Keep that the format's defaults
// turn into Remove, a removal that cannot find the bottom. The box shows what applies and no
// longer offers the choice; the choice itself is still what runs send.
test('the water-column box shows the mode that applies and offers only what can apply', () => {
  const { ui, el } = loadTuning();
  ui.context.exportPresetRemovesWaterColumn = (name) => name === 'google_earth';
  ui.get('wireTuning')();
  const select = el('waterColumn');
  select.options = ['keep', 'remove', 'downscanFill'].map((value) => ({ value, disabled: false }));
  const offered = () => select.options.filter((o) => !o.disabled).map((o) => o.value);
  const learn = ui.get('learnWaterColumn');
  const sent = (waterColumn, exportPreset) => ({ tuning: { waterColumn }, ...(exportPreset ? { exportPreset } : {}) });
  const removed = { requested: 'remove', applied: 'remove', note: null, pings: 90, tracked: 90 };

  // A removing export preset says nothing about the file.
  assert.equal(learn(removed, sent('keep', 'google_earth')), '');
  assert.equal(select.value, 'keep');
  // The format removes what the box keeps.
  assert.match(learn(removed, sent('keep')), /^This file's format removes the water column wherever the bottom can be tracked, so Keep is not offered\.$/);
  assert.deepEqual([select.value, offered(), el('nadirMode').disabled], ['remove', ['remove', 'downscanFill'], true]);
  assert.equal(el('waterColumnHelp').textContent.slice(0, 7), 'Remove:');
  assert.equal(plain(ui.get('readTuning')()).waterColumn, 'keep', 'runs still send the choice');
  // Reset asks for Keep again: the box still shows what this file does with it.
  ui.get('applyTuning')({ waterColumn: 'keep' }, false);
  assert.equal(select.value, 'remove');
  // A fill without a downscan channel keeps the rows as recorded.
  select.value = 'downscanFill';
  select.dispatch('change');
  const reason = learn({ requested: 'downscanFill', applied: 'keep', note: 'this file has no downscan or 2D channel to fill with' }, sent('downscanFill'));
  assert.equal(reason, 'Not applied: this file has no downscan or 2D channel to fill with. Showing Keep.');
  assert.equal(select.value, 'keep');
  assert.deepEqual(offered(), ['keep', 'remove']);
  // A new file, or another layout, forgets what was found.
  ui.get('forgetWaterColumnFindings')();
  assert.deepEqual([select.value, offered()], ['downscanFill', ['keep', 'remove', 'downscanFill']]);
  // Without a report nothing is learnt.
  assert.equal(learn(null, sent('remove')), '');
});

test('saving: the proposed name, replacing a saved preset, a built-in name, a full storage', () => {
  const { ui, el, state, storage, prompts } = loadTuning({ answers: [null, '   ', '  Fine detail ', 'Fine detail', '__proto__', 'Later'] });
  const save = ui.get('saveTuningPreset');
  save();
  save();
  assert.equal(storage.items.has(KEY), false, 'a cancelled or empty answer saves nothing');
  state.info = { format: 'Garmin RSD (UHD2, 3 channels)' };
  el('tuneFlatten').value = '40';
  save();
  assert.deepEqual(prompts.map((p) => p[1]), ['My tuning', 'My tuning', 'Garmin RSD']);
  assert.equal(prompts[0][0], 'Name this tuning preset');
  assert.equal(el('tuneMessage').textContent, 'Saved preset "Fine detail".');
  assert.equal(el('tunePreset').value, 's:Fine detail');
  el('tuneFlatten').value = '70';
  save();
  save();
  const saved = JSON.parse(storage.items.get(KEY));
  assert.deepEqual(Object.keys(saved), ['Fine detail', '__proto__']);
  assert.deepEqual(saved['Fine detail'], { rangeFlatten: 0.7, brightness: 0, contrast: 0, gamma: 1, equalize: 1, centreTrim: 0, detail: 0, waterColumn: 'keep' });
  // Selecting either "Fine detail" applies its own values.
  ui.get('choosePreset')('b:Fine detail');
  assert.equal(el('tuneFlatten').value, '40');
  ui.get('choosePreset')('s:Fine detail');
  assert.equal(el('tuneFlatten').value, '70');

  storage.full = true;
  el('tunePreset').value = 's:__proto__';
  save();
  assert.equal(el('tuneMessage').textContent, 'Could not save the preset on this computer.');
  assert.equal(el('tunePreset').value, 's:__proto__', 'the list is left as it was');
});

test('deleting only a saved preset', () => {
  const storage = fakeStorage({ [KEY]: JSON.stringify({ Harbour: {}, Reef: {} }) });
  const { ui, el } = loadTuning({ storage });
  ui.get('fillPresetList')('b:Objects pop');
  const remove = ui.get('deleteTuningPreset');
  for (const value of ['b:Objects pop', '']) {
    el('tunePreset').value = value;
    remove();
    assert.equal(el('tuneMessage').textContent, 'Pick one of your saved presets to delete it.');
  }
  el('tunePreset').value = 's:Reef';
  el('tuneFlatten').value = '33';
  remove();
  assert.equal(el('tuneMessage').textContent, 'Deleted preset "Reef".');
  assert.deepEqual(JSON.parse(storage.items.get(KEY)), { Harbour: {} });
  assert.equal(el('tunePreset').value, '');
  assert.equal(el('tuneFlatten').value, '33');
});

test('Auto messages', () => {
  const message = loadTuning().ui.get('autoTuneMessage');
  assert.equal(
    message({ rangeFlatten: 0.45, centreTrim: 0, waterColumn: 'keep' }),
    'Auto: the echo is uneven across the swath, so range flatten is 45%; the bottom could not be tracked on every side, so the water column is kept.',
  );
  assert.equal(
    message({ rangeFlatten: 0, centreTrim: 0.35, waterColumn: 'remove' }),
    'Auto: the swath is already even, so no flattening; the water is deep, so the strip under the boat is trimmed (0.35 water depths each side); the bottom can be tracked on every side, so the water column is removed.',
  );
  assert.match(message({ rangeFlatten: 0.125 }), /range flatten is 13%/);
});

test('Auto replaces three keys only, and a failure leaves the controls', async () => {
  const { page, ui, el, state, previews } = loadTuning();
  const auto = ui.get('autoTune');
  await auto();
  assert.equal(page.bridge.calls.length, 0, 'nothing is asked without a loaded file');
  state.loadedFile = '/data/a.rsd';
  el('tuneBrightness').value = '12';
  el('tuneGamma').value = '130';
  el('tunePreset').value = 'b:Objects pop';
  let done = auto();
  assert.equal(el('tuneMessage').textContent, 'Looking at the file…');
  assert.deepEqual([page.bridge.calls[0].name, plain(page.bridge.calls[0].args)], ['suggest_tuning', { fileName: '/data/a.rsd' }]);
  page.bridge.calls[0].resolve({ rangeFlatten: 0.45, brightness: 0.3, contrast: 0.5, gamma: 1, equalize: 0, centreTrim: 0.35, detail: 0.9, waterColumn: 'remove' });
  await done;
  assert.deepEqual(Object.keys(SLIDERS).map((id) => el(id).value), ['45', '12', '0', '130', '100', '0', '35']);
  assert.equal(el('waterColumn').value, 'remove');
  assert.equal(el('tunePreset').value, 'b:Objects pop');
  assert.equal(previews.length, 1);

  done = auto();
  page.bridge.calls[1].reject('No pings parsed from /data/a.rsd (Garmin RSD)');
  await done;
  await settle();
  assert.equal(el('tuneMessage').textContent, 'No pings parsed from /data/a.rsd (Garmin RSD)');
  assert.equal(el('tuneFlatten').value, '45');
});
