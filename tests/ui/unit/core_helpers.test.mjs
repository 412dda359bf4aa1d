// The page core's helpers that do not touch the page: units, number texts, names, progress.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadUi, loadUiWith } from '../support/load_ui.mjs';

const page = loadUi('app.js');
const fn = (name) => page.get(name);

test('lengths, depths and durations in both unit systems', () => {
  const fmtLen = fn('fmtLen');
  const fmtDepth = fn('fmtDepth');
  const fmtDur = fn('fmtDur');
  const cases = [
    [fmtLen, [999, 'metric'], '999 m'],
    [fmtLen, [1000, 'metric'], '1.00 km'],
    [fmtLen, [1234, 'metric'], '1.23 km'],
    [fmtLen, [0.4, 'metric'], '0 m'],
    [fmtLen, [1851, 'imperial'], '6073 ft'],
    [fmtLen, [1852, 'imperial'], '1.00 nm'],
    [fmtLen, [5556, 'imperial'], '3.00 nm'],
    [fmtDepth, [12.34, 'metric'], '12.3 m'],
    [fmtDepth, [12.34, 'imperial'], '40.5 ft'],
    [fmtDepth, [0, 'imperial'], '0.0 ft'],
    [fmtDur, [3725], '1 h 2 min'],
    [fmtDur, [3600], '1 h 0 min'],
    [fmtDur, [125], '2 min 5 s'],
    [fmtDur, [59.6], '0 min 60 s'],
    [fmtDur, [0], '0 min 0 s'],
  ];
  for (const [f, args, expected] of cases) {
    assert.equal(f(...args), expected, f.name + '(' + args.join(', ') + ')');
  }
  // Without a Units select the page counts in imperial units.
  assert.equal(fn('units')(), 'imperial');
  assert.equal(fmtLen(1852), '1.00 nm');
});

test('base names of both separators', () => {
  const baseName = fn('baseName');
  for (const [path, name] of [
    ['C:\\Surveys\\2024\\Sonar_0001.RSD', 'Sonar_0001.RSD'],
    ['/home/skipper/surveys/harbour.sl2', 'harbour.sl2'],
    ['mixed/path\\file.xtf', 'file.xtf'],
    ['bare.jsf', 'bare.jsf'],
    ['/ends/with/slash/', ''],
    [page.get('DEMO_PATH'), 'demo:survey'],
  ]) {
    assert.equal(baseName(path), name, path);
  }
});

test('progress percent and step as the bar shows them', () => {
  const percent = fn('progressPercent');
  const step = fn('progressStepText');
  for (const [value, shown] of [
    [150, 100],
    [100, 100],
    [37.5, 37.5],
    [0, 0],
    [-5, 0],
    ['42', 42],
    ['x', 0],
    [NaN, 0],
    [Infinity, 0],
    [null, 0],
    [undefined, 0],
    ['', 0],
  ]) {
    assert.equal(percent(value), shown, String(value));
  }
  assert.equal(step(''), 'Working…');
  assert.equal(step(undefined), 'Working…');
  assert.equal(step('Writing KML...'), 'Writing KML...');
});

test('JSON text, indented by two spaces', () => {
  assert.equal(fn('prettyJson')({ a: [1, { b: null }] }), '{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}');
});

test('a later page file is called by name; a name nobody defines is an error in the log', () => {
  const errors = [];
  const quiet = { ...console, error: (...a) => errors.push(a.join(' ')) };
  const later = loadUiWith({ console: quiet }, 'app.js');
  assert.equal(later.get('callPart')('drawMapp', 3), undefined);
  assert.deepEqual(errors, ['callPart: no page function named "drawMapp"']);
  later.context.drawMap = (x) => 'drawn ' + x;
  assert.equal(later.get('callPart')('drawMap', 3), 'drawn 3');
  assert.equal(errors.length, 1);
});

test('without the program every bridge handle is missing and the file still loads', () => {
  for (const handle of ['invoke', 'listen', 'openUrl', 'openPath']) assert.equal(page.get(handle), null, handle);
});

test('a page loaded again after its web process ended says why; an ordinary start says nothing', () => {
  const reloadNoticeText = loadUiWith({ URLSearchParams }, 'app.js').get('reloadNoticeText');
  for (const [search, cause] of [
    ['?reloaded=crashed', 'crashed'],
    ['?reloaded=memory', 'ran out of memory'],
    ['?reloaded=anything-else', 'crashed'],
  ]) {
    assert.equal(
      reloadNoticeText(search),
      'The page stopped unexpectedly (its web process ' + cause + ') and was loaded again. ' +
        'A run that was under way still finishes in its output folder; load the file again to go on.',
      search,
    );
  }
  for (const search of ['', '?', '?reloaded=', '?other=1', undefined]) assert.equal(reloadNoticeText(search), '', String(search));
});
