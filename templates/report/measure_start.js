// Builds the Measure tab on its first showing and publishes its entry points; loaded after
// the other parts of the tab.
// Shares the tab's state and helpers through KTMeasureTab (measure_tab.js).
(function (root) {
  'use strict';

  var T = root.KTMeasureTab;
  if (!T) return;
  var BASE = T.BASE, E = T.E, KTMeasure = T.KTMeasure, MS = T.MS, R = T.R, TOOLS = T.TOOLS, finite = T.finite, inUnit = T.inUnit, savedList = T.savedList, store = T.store, ui = T.ui, unitName = T.unitName;

  // ---- start ----
  function init() {
    var host = document.getElementById('measure');
    if (!host) return;
    var looks = T.closerLooksCard();
    if (looks) host.appendChild(looks);
    if (!MS.views.length) {
      host.appendChild(E('p', { class: 'card', text: 'This report has no measuring data (it was made by an older version of the program, or the waterfall pictures were not written). Ask for it to be regenerated.' }));
      return;
    }
    ui.viewPick = E('select', { id: 'ms-view' });
    MS.views.forEach(function (v) { ui.viewPick.appendChild(E('option', { value: v.id, text: v.label })); });
    ui.viewPick.addEventListener('change', function () { T.selectView(ui.viewPick.value); });
    ui.tools = E('div', { class: 'ms-tools' });
    TOOLS.forEach(function (t) {
      var b = E('button', { type: 'button', class: 'chip', 'data-tool': t.key, text: t.label });
      b.addEventListener('click', function () { T.setTool(t.key); });
      ui.tools.appendChild(b);
    });
    ui.readout = E('div', { class: 'ms-readout' });
    ui.name = E('input', { type: 'text', id: 'ms-name' });
    ui.save = E('button', { type: 'button', class: 'btn primary', id: 'ms-save', text: 'Save' });
    ui.save.addEventListener('click', T.saveCurrent);
    var undo = E('button', { type: 'button', class: 'btn', text: 'Undo point' });
    undo.addEventListener('click', function () { MS.pts = MS.tool === 'box' ? [] : MS.pts.slice(0, -1); T.refreshReadout(); T.draw(); });
    var clr = E('button', { type: 'button', class: 'btn', text: 'Clear' });
    clr.addEventListener('click', function () { MS.pts = []; T.refreshReadout(); T.draw(); });
    ui.hand = T.buildHand();
    var candidates = E('select', { id: 'ms-candidates' }, [E('option', { value: '', text: 'Go to a detector candidate...' })]);
    var bottom = (Array.isArray(R.detections) ? R.detections : []).filter(function (d) { return d && d['class'] !== 'fish' && d['class'] !== 'baitball'; }).slice(0, 80);
    var candidateText = function (d) {
      return d.id + ' · ' + d['class'] + ' · ' + d.side + ' · ' + (finite(d.range_m) ? inUnit(d.range_m).toFixed(0) + ' ' + unitName() : '?');
    };
    bottom.forEach(function (d, i) {
      candidates.appendChild(E('option', { value: String(i), text: candidateText(d) }));
    });
    candidates.addEventListener('change', function () { if (candidates.value) T.goToCandidate(bottom[Number(candidates.value)]); candidates.value = ''; });
    ui.saved = E('div', { id: 'ms-saved' });
    ui.savedCount = E('span', { class: 'badge' });
    var csv = E('button', { type: 'button', class: 'chip', text: 'CSV' });
    csv.addEventListener('click', function () { T.exportSaved('csv'); });
    var gj = E('button', { type: 'button', class: 'chip', text: 'GeoJSON' });
    gj.addEventListener('click', function () { T.exportSaved('geojson'); });
    var delAll = E('button', { type: 'button', class: 'chip', text: 'Delete all' });
    delAll.addEventListener('click', function () {
      var n = savedList().length;
      if (n && root.confirm('Delete all ' + n + ' saved measurements from this browser?')) { store(BASE, []); T.renderSaved(); T.draw(); }
    });
    ui.display = E('div', { class: 'card' });
    ui.wc = E('div', { class: 'card ms-wc' });
    ui.canvas = E('canvas', { class: 'ms-canvas' });
    ui.stage = E('div', { class: 'ms-stage' }, [ui.canvas]);
    ui.zoom = E('span', { class: 'note' });
    ui.hover = E('div', { class: 'note ms-hover' });
    var zoomBtn = function (text, f) {
      var b = E('button', { type: 'button', class: 'chip', text: text });
      b.addEventListener('click', function () { var s = T.stageSize(); if (f) T.zoomAbout(f, s.w / 2, s.h / 2); else { T.fit(); T.draw(); } });
      return b;
    };
    var side = E('div', { class: 'ms-side' }, [ui.viewPick, ui.tools, ui.readout,
      E('div', { class: 'ms-row' }, [ui.name, ui.save]), E('div', { class: 'btns' }, [undo, clr]), ui.hand, candidates,
      E('div', { class: 'card' }, [E('h2', null, ['Saved ', ui.savedCount]), ui.saved, E('div', { class: 'btns' }, [csv, gj, delAll])]),
      ui.display, ui.wc, T.buildCloser()]);
    var main = E('div', { class: 'ms-main' }, [E('div', { class: 'ms-bar' }, [zoomBtn('−', 1 / 1.6), zoomBtn('+', 1.6), zoomBtn('Fit', 0), ui.zoom]),
      ui.stage, ui.hover,
      E('p', { class: 'note', text: 'Measurements assume a flat bottom under the sensor and are estimates with the stated uncertainty. Positions come from the recording\'s GPS and are only as good as it.' })]);
    host.appendChild(E('div', { class: 'ms-layout' }, [side, main]));
    T.attachPointer();
    T.renderSaved();
    T.renderSent();
    T.refreshRegion();
    var pick = function (side) { return MS.views.filter(function (v) { return v.kind === 'wf' && v.side === side; })[0]; };
    var first = pick('starboard') || pick('port') || MS.views.filter(function (v) { return v.kind === 'wf'; })[0] || MS.views[0];
    MS.tool = 'pan';
    T.selectView(first.id);
    root.addEventListener('resize', function () { if (MS.view) { T.clampPan(); T.draw(); } });
    if (root.KTReport && root.KTReport.onUnits) {
      root.KTReport.onUnits(function () {
        bottom.forEach(function (d, i) { candidates.options[i + 1].textContent = candidateText(d); });
        ui.applyHand();
        T.refreshHand();
      });
    }
  }
  var started = false;
  root.KTMeasureInit = function () {
    if (started) { T.draw(); return; }
    started = true;
    init();
  };
  // For the ask box and the other tabs.
  KTMeasure.viewLabel = function () { return MS.view ? MS.view.label : null; };
  KTMeasure.openCloserLook = function () {
    if (!ui.closer) return;
    ui.closer.open = true;
    setTimeout(function () { ui.closer.scrollIntoView({ block: 'center' }); }, 60);
  };
  KTMeasure.draw = T.draw;
})(typeof window !== 'undefined' ? window : globalThis);
