// The interactive Measure tab: a zoomable canvas over the report's waterfalls and mosaic, the
// measuring tools, hand-entered fish height, saved measurements and their exports, the display
// and water-column panels and the closer-look box. This script holds the tab's state and shared
// helpers; the parts (measure_canvas.js, measure_readout.js, measure_saved.js,
// measure_panels.js, measure_input.js, measure_closer.js and measure_start.js) load after it
// in that order. Started by KTMeasureInit on the tab's first showing; every result comes from
// KTMeasure.
(function (root) {
  'use strict';

  var KTMeasure = root.KTMeasure;
  var G = root.KTGeom;
  var D = root.KTDisplay;
  var KIND_LABEL = KTMeasure.KIND_LABEL, fmtVal = KTMeasure.fmtVal, pickPx = KTMeasure.pickPx, storageBase = KTMeasure.storageBase, newId = KTMeasure.newId, buildViews = KTMeasure.buildViews, compute = KTMeasure.compute, exportRows = KTMeasure.exportRows, csvText = KTMeasure.csvText, geojsonText = KTMeasure.geojsonText, baseName = KTMeasure.baseName, TOOLS = KTMeasure.TOOLS, REGION_TOOLS = KTMeasure.REGION_TOOLS, readoutHead = KTMeasure.readoutHead, boxCorners = KTMeasure.boxCorners, addPoint = KTMeasure.addPoint, wcDefault = KTMeasure.wcDefault, wcSteps = KTMeasure.wcSteps, mosaicIntensity = KTMeasure.mosaicIntensity, mosaicMeasurable = KTMeasure.mosaicMeasurable, regionSummary = KTMeasure.regionSummary, runRemoved = KTMeasure.runRemoved, capitalised = KTMeasure.capitalised;
  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  if (typeof document === 'undefined' || !KTMeasure) return;

  var W_ = root.KTWaterColumn;
  var R = typeof root.REPORT === 'object' && root.REPORT ? root.REPORT : {};
  var META = R.meta || {};
  var HIDE = META.hide_positions === true;
  var BASE = storageBase(META);
  var MS = { views: buildViews(R, HIDE), view: null, tool: 'pan', zoom: 1, ox: 0, oy: 0, pts: [],
    hand: { on: false, h: 2, sh: 0.2 }, selected: null, region: null, regionTool: null, pictures: {} };
  KTMeasure.state = MS;

  function stored(key, fallback) {
    try { var v = localStorage.getItem(key); return v === null ? fallback : JSON.parse(v); } catch (e) { return fallback; }
  }
  function store(key, value) {
    try { localStorage.setItem(key, JSON.stringify(value)); } catch (e) { /* storage blocked */ }
  }
  function savedList() {
    var list = stored(BASE, []);
    return Array.isArray(list) ? list.filter(function (m) { return m && Array.isArray(m.pts); }) : [];
  }
  function setBadge() {
    var b = document.getElementById('measure-badge');
    var n = savedList().length;
    if (b) b.textContent = n ? String(n) : '';
  }
  setBadge();
  (function closerLooksBadge() {
    var n = Array.isArray(root.CLOSER_LOOKS) ? root.CLOSER_LOOKS.filter(Boolean).length : 0;
    var button = document.querySelector('.tabs button[data-tab="measure"]');
    if (!n || !button) return;
    var badge = document.createElement('span');
    badge.className = 'badge closer';
    badge.title = 'Closer looks';
    badge.textContent = String(n);
    button.appendChild(document.createTextNode(' '));
    button.appendChild(badge);
  })();

  var ui = {};
  var gradients = D.makePalettes(R.palettes);
  function E(tag, attrs, kids) { return root.KTReport.el(tag, attrs, kids); }
  function viewById(id) { return MS.views.filter(function (v) { return v.id === id; })[0] || null; }
  function displayOf(view) {
    var all = stored(BASE + '.display', {});
    return (all && all[view.id]) || D.balanced(view.tone, view.cmap);
  }
  function wcOf(view) {
    var all = stored(BASE + '.wc', {});
    return Object.assign(wcDefault(view, R), (all && all[view.id]) || {});
  }
  function frac(view) {
    return view.kind === 'wf' && !view.wf.down ? wcOf(view).frac : 0;
  }
  function pickSigma() { return pickPx(MS.zoom); }
  // The lengths the tab writes itself (range scale, pointer line, heights) follow the report's
  // units; measurement results always give both.
  var FT = 3.28084;
  function imperial() {
    var P = root.KTReport;
    return !!(P && typeof P.units === 'function' && P.units() !== 'metric');
  }
  function unitName() { return imperial() ? 'ft' : 'm'; }
  function inUnit(m) { return imperial() ? m * FT : m; }
  function fromUnit(v) { return imperial() ? v / FT : v; }
  function lenText(m) { return fmtVal(inUnit(m)) + ' ' + unitName(); }

  // The tab's state and helpers, shared with its other parts (measure_*.js), which load after
  // this script.
  root.KTMeasureTab = {
    BASE: BASE,
    D: D,
    E: E,
    FT: FT,
    G: G,
    HIDE: HIDE,
    KIND_LABEL: KIND_LABEL,
    KTMeasure: KTMeasure,
    META: META,
    MS: MS,
    R: R,
    REGION_TOOLS: REGION_TOOLS,
    TOOLS: TOOLS,
    W_: W_,
    addPoint: addPoint,
    baseName: baseName,
    boxCorners: boxCorners,
    buildViews: buildViews,
    capitalised: capitalised,
    compute: compute,
    csvText: csvText,
    displayOf: displayOf,
    exportRows: exportRows,
    finite: finite,
    fmtVal: fmtVal,
    frac: frac,
    fromUnit: fromUnit,
    geojsonText: geojsonText,
    gradients: gradients,
    imperial: imperial,
    inUnit: inUnit,
    lenText: lenText,
    mosaicIntensity: mosaicIntensity,
    mosaicMeasurable: mosaicMeasurable,
    newId: newId,
    pickPx: pickPx,
    pickSigma: pickSigma,
    readoutHead: readoutHead,
    regionSummary: regionSummary,
    runRemoved: runRemoved,
    savedList: savedList,
    setBadge: setBadge,
    storageBase: storageBase,
    store: store,
    stored: stored,
    ui: ui,
    unitName: unitName,
    viewById: viewById,
    wcDefault: wcDefault,
    wcOf: wcOf,
    wcSteps: wcSteps,
  };
})(typeof window !== 'undefined' ? window : globalThis);
