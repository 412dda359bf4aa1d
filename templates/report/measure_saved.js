// The Measure tab's saved measurements: the list and its CSV and GeoJSON exports.
// Shares the tab's state and helpers through KTMeasureTab (measure_tab.js).
(function (root) {
  'use strict';

  var T = root.KTMeasureTab;
  if (!T) return;
  var BASE = T.BASE, E = T.E, HIDE = T.HIDE, KIND_LABEL = T.KIND_LABEL, META = T.META, MS = T.MS, baseName = T.baseName, compute = T.compute, csvText = T.csvText, exportRows = T.exportRows, geojsonText = T.geojsonText, newId = T.newId, savedList = T.savedList, setBadge = T.setBadge, store = T.store, stored = T.stored, ui = T.ui, viewById = T.viewById;

  // ---- saved list and exports ----
  function renderSaved() {
    var list = savedList();
    var host = root.KTReport.clear(ui.saved);
    ui.savedCount.textContent = list.length ? String(list.length) : '';
    setBadge();
    if (!list.length) {
      host.appendChild(E('p', { class: 'note', text: 'Nothing saved yet. What you save is kept in this browser only.' }));
      return;
    }
    list.forEach(function (m) {
      var view = viewById(m.view);
      var res = view ? compute(m.kind, view, m.pts, m.hand, 1) : null;
      var name = E('input', { type: 'text', class: 'ms-name', value: m.name || '' });
      name.addEventListener('change', function () {
        var all = savedList();
        all.forEach(function (x) { if (x.id === m.id) x.name = name.value; });
        store(BASE, all);
        T.draw();
      });
      var show = E('button', { type: 'button', class: 'chip', text: 'Show' });
      show.addEventListener('click', function () { showSaved(m); });
      var del = E('button', { type: 'button', class: 'chip', text: 'Delete' });
      del.addEventListener('click', function () {
        store(BASE, savedList().filter(function (x) { return x.id !== m.id; }));
        renderSaved();
        T.draw();
      });
      var lines = [E('div', { class: 'ms-saved-head' }, [name, show, del]),
        E('div', { class: 'note', text: KIND_LABEL[m.kind] + ' · ' + (view ? view.label : '?') })];
      if (res && res.rows.length) lines.push(E('div', { text: res.rows[0][1] }));
      if (m.hand) lines.push(E('div', { class: 'note', text: 'Fish height entered by hand' }));
      else if (view && view.kind === 'wf' && view.wf.set.alt_src === 'first_return') {
        lines.push(E('div', { class: 'note', text: 'Fish height estimated from the first bottom return, no altimeter' }));
      }
      if (res && res.warnings.length) {
        lines.push(E('div', { class: 'ms-warn', text: res.warnings.length + (res.warnings.length === 1 ? ' warning' : ' warnings') + ': ' + res.warnings[0] }));
      }
      host.appendChild(E('div', { class: 'ms-saved' + (m.id === MS.selected ? ' selected' : '') }, lines));
    });
  }
  function showSaved(m) {
    var view = viewById(m.view);
    if (!view) return;
    MS.selected = m.id;
    T.selectView(view.id, true);
    var xs = m.pts.map(function (q) { return q.x; }), ys = m.pts.map(function (q) { return q.y; });
    T.centreOn((Math.min.apply(null, xs) + Math.max.apply(null, xs)) / 2, (Math.min.apply(null, ys) + Math.max.apply(null, ys)) / 2, view.kind === 'wf' ? 4 : 2);
    renderSaved();
    T.draw();
  }
  function saveCurrent() {
    if (!MS.result || !MS.result.ok) return;
    var list = savedList();
    list.push({ id: newId(Date.now(), Math.random()), name: ui.name.value.trim() || ui.name.placeholder, kind: MS.tool,
      view: MS.view.id, pts: MS.pts.map(function (q) { return { x: q.x, y: q.y }; }), hand: T.handNow(), created: new Date().toISOString() });
    store(BASE, list);
    MS.pts = [];
    ui.name.value = '';
    renderSaved();
    T.refreshReadout();
    T.draw();
  }
  function exportSaved(kind) {
    var list = savedList();
    if (!list.length) return;
    var rows = exportRows(list, MS.views, stored(BASE + '.display', {}), META, HIDE);
    var base = baseName(META.title);
    if (kind === 'csv') root.KTReport.download(base + '_measurements.csv', csvText(rows), 'text/csv');
    else root.KTReport.download(base + '_measurements.geojson', geojsonText(rows, stored(BASE + '.display', {}), HIDE), 'application/geo+json');
  }

  // For the other parts of the tab.
  T.exportSaved = exportSaved;
  T.renderSaved = renderSaved;
  T.saveCurrent = saveCurrent;
})(typeof window !== 'undefined' ? window : globalThis);
