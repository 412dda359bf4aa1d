/* Kestrune survey viewer: the panel's controls and the start, after the viewer's other scripts. */
(function (V) {
  'use strict';
  var $ = V.$, STRIPS = V.STRIPS, TILES = V.TILES, drawStats = V.drawStats, save = V.save,
    state = V.state, drawPassList = V.drawPassList, fitSurvey = V.fitSurvey,
    loadMosaic = V.loadMosaic, look = V.look, map = V.map, mapReady = V.mapReady,
    refreshGroups = V.refreshGroups,
    updateScaleUnit = V.updateScaleUnit, segs = V.segs, setupPasses = V.setupPasses,
    addBases = V.addBases, addChartTop = V.addChartTop, addDataLayers = V.addDataLayers,
    showBase = V.showBase, visibility = V.visibility, drawMeasure = V.drawMeasure,
    exportGpx = V.exportGpx, setMode = V.setMode, snapshot = V.snapshot, tilt = V.tilt,
    drawInfo = V.drawInfo, drawProfile = V.drawProfile, play = V.play, setCurrent = V.setCurrent;  // ---- panel controls ----
  $('collapse').addEventListener('click', function () {
    var collapsed = $('panel').classList.toggle('collapsed');
    this.textContent = collapsed ? '\u27e9' : '\u27e8';
  });
  Array.prototype.forEach.call(document.querySelectorAll('#basemaps button'), function (b) {
    b.addEventListener('click', function () { showBase(b.dataset.base); save('ktv.base', b.dataset.base); });
  });
  $('lyr-mosaic').addEventListener('change', refreshGroups);
  $('op-mosaic').addEventListener('input', refreshGroups);
  $('lyr-strips').addEventListener('change', function () {
    if (this.checked) window.__ktLoadStrips();
    refreshGroups();
  });
  $('op-strips').addEventListener('input', refreshGroups);
  $('lyr-chart').addEventListener('change', function () {
    state.chartTop = this.checked;
    save('ktv.chartTop', state.chartTop);
    if (map.getLayer('chart-top')) map.setLayoutProperty('chart-top', 'visibility', visibility(state.chartTop));
  });
  $('op-chart').addEventListener('input', function () {
    if (map.getLayer('chart-top')) map.setPaintProperty('chart-top', 'raster-opacity', this.value / 100);
  });
  $('lyr-track').addEventListener('change', function () {
    var v = visibility(this.checked);
    ['track-casing', 'track-line'].forEach(function (id) { if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', v); });
  });
  [['lyr-depth', 'depth-dots'], ['lyr-targets', 'targets'], ['lyr-pins', 'pins']].forEach(function (pair) {
    $(pair[0]).addEventListener('change', function () {
      if (map.getLayer(pair[1])) map.setLayoutProperty(pair[1], 'visibility', visibility(this.checked));
    });
  });
  [['look-b', 'b'], ['look-c', 'c'], ['look-s', 's'], ['look-h', 'h']].forEach(function (pair) {
    $(pair[0]).addEventListener('input', function () { look[pair[1]] = Number(this.value); refreshGroups(); });
  });
  $('look-reset').addEventListener('click', function (e) {
    e.preventDefault();
    ['look-b', 'look-c', 'look-s', 'look-h'].forEach(function (id) { $(id).value = 0; });
    Object.assign(look, { b: 0, c: 0, s: 0, h: 0 });
    refreshGroups();
  });
  $('tool-measure').addEventListener('click', function () { setMode('measure'); });
  $('tool-pin').addEventListener('click', function () { setMode('pin'); });
  $('tool-gpx').addEventListener('click', exportGpx);
  $('tool-snap').addEventListener('click', snapshot);
  $('tool-tilt').addEventListener('click', tilt);
  $('tool-fit').addEventListener('click', function () { fitSurvey(600); });
  function setUnits(next) {
    state.units = next;
    save('ktv.units', state.units);
    updateScaleUnit();
    Array.prototype.forEach.call(document.querySelectorAll('#units button'), function (b) {
      b.classList.toggle('on', b.dataset.units === state.units);
    });
    drawStats();
    drawProfile();
    drawInfo();
    drawMeasure();
    drawPassList();
  }
  Array.prototype.forEach.call(document.querySelectorAll('#units button'), function (b) {
    b.classList.toggle('on', b.dataset.units === state.units);
    b.addEventListener('click', function () { setUnits(b.dataset.units); });
  });
  document.addEventListener('keydown', function (e) {
    var t = document.activeElement;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
    if (e.key === 'Escape') setMode(null);
    else if (e.key === 'm') setMode('measure');
    else if (e.key === 'w') setMode('pin');
    else if (e.key === 'f') fitSurvey(600);
    else if (e.key === ' ') { e.preventDefault(); play(); }
  });

  // ---- start ----
  if (V.NO_POSITIONS) {
    document.body.dataset.ready = '1';
    return;
  }
  mapReady.then(function () {
    addBases();
    loadMosaic();
    // A layer the viewer does not hold is neither offered nor ticked.
    if (!TILES.length) {
      $('lyr-strips').checked = STRIPS.length > 0;
      $('lyr-mosaic').checked = false;
      $('row-mosaic').hidden = true;
    }
    if (!STRIPS.length) {
      $('lyr-strips').checked = false;
      $('row-strips').hidden = true;
    }
    if (segs.length) setupPasses();
    if ($('lyr-strips').checked) window.__ktLoadStrips();
    addChartTop();
    addDataLayers();
    fitSurvey(0);
    setCurrent(0);
    drawProfile();
    document.body.dataset.ready = '1';
  });
})(window.KTViewer);
