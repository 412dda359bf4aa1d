/* Kestrune survey viewer: the track, sounding, target and waypoint layers and the base maps. */
(function (V) {
  'use strict';
  var $ = V.$, BASES = V.BASES, CHART_PATH = V.CHART_PATH, DETECTIONS = V.DETECTIONS,
    EMPTY = V.EMPTY, HOSTS = V.HOSTS, PIN_KEY = V.PIN_KEY, TRACK = V.TRACK,
    collection = V.collection, depthMax = V.depthMax, depthMin = V.depthMin,
    finitePair = V.finitePair, isObject = V.isObject, pins = V.pins, points = V.points,
    save = V.save, setText = V.setText, state = V.state, map = V.map;
  // ---- point layers ----
  function pointCollection(items) {
    return {
      type: 'FeatureCollection',
      features: items.map(function (it, i) {
        return { type: 'Feature', id: i, geometry: { type: 'Point', coordinates: it.c }, properties: it.p || {} };
      })
    };
  }
  function pinsCollection() {
    return pointCollection(pins.map(function (p, i) { return { c: p.c, p: { name: p.name, index: i } }; }));
  }
  var targetFeatures = DETECTIONS.features.filter(function (f) {
    return isObject(f) && isObject(f.geometry) && finitePair(f.geometry.coordinates);
  });
  function drawPins() {
    var src = map.getSource('pins');
    if (src) src.setData(pinsCollection());
    setText('badge-pins', String(pins.length));
  }
  function savePins() { save(PIN_KEY, pins); drawPins(); }
  function visibility(on) { return on ? 'visible' : 'none'; }

  function addDataLayers() {
    map.addSource('track', { type: 'geojson', data: TRACK ? collection(TRACK) : EMPTY });
    map.addLayer({ id: 'track-casing', type: 'line', source: 'track',
      layout: { 'line-join': 'round', 'line-cap': 'round' },
      paint: { 'line-color': 'rgba(0,0,0,0.55)', 'line-width': 4 } });
    map.addLayer({ id: 'track-line', type: 'line', source: 'track',
      layout: { 'line-join': 'round', 'line-cap': 'round' },
      paint: { 'line-color': '#2fd4c4', 'line-width': 1.8 } });

    var mid = (depthMin + depthMax) / 2;
    var high = depthMax + 0.01;
    if (!(mid > depthMin)) mid = (depthMin + high) / 2;
    map.addSource('pings', { type: 'geojson', data: pointCollection(points) });
    map.addLayer({ id: 'depth-dots', type: 'circle', source: 'pings', layout: { visibility: 'none' },
      paint: {
        'circle-radius': ['interpolate', ['linear'], ['zoom'], 12, 2, 18, 5],
        'circle-color': ['interpolate', ['linear'], ['to-number', ['coalesce', ['get', 'depth_m'], depthMin]],
          depthMin, '#fde725', mid, '#21918c', high, '#440154'],
        'circle-stroke-width': 0.5,
        'circle-stroke-color': 'rgba(0,0,0,0.4)'
      } });

    map.addSource('targets', { type: 'geojson', data: { type: 'FeatureCollection', features: targetFeatures } });
    map.addLayer({ id: 'targets', type: 'circle', source: 'targets',
      paint: {
        'circle-radius': ['match', ['get', 'classification'], 'wreck', 13, 'structure', 10, 'baitball', 9, 'debris', 7, 'fish', 5, 5],
        'circle-color': 'rgba(0,0,0,0)',
        'circle-stroke-width': 2,
        'circle-stroke-color': ['match', ['get', 'classification'], 'wreck', '#ff3366', 'structure', '#ffaa00',
          'baitball', '#00ddff', 'debris', '#ff6600', 'fish', '#00ff88', '#ffffff']
      } });
    setText('badge-targets', String(DETECTIONS.features.length));
    $('row-targets').hidden = DETECTIONS.features.length === 0;

    map.addSource('pins', { type: 'geojson', data: pinsCollection() });
    map.addLayer({ id: 'pins', type: 'circle', source: 'pins',
      paint: { 'circle-radius': 7, 'circle-color': '#ffb020', 'circle-stroke-width': 2, 'circle-stroke-color': '#1a1200' } });
    drawPins();

    map.addSource('measure', { type: 'geojson', data: EMPTY });
    map.addLayer({ id: 'measure-line', type: 'line', source: 'measure', filter: ['==', ['geometry-type'], 'LineString'],
      paint: { 'line-color': '#ffb020', 'line-width': 2, 'line-dasharray': [2, 1] } });
    map.addLayer({ id: 'measure-points', type: 'circle', source: 'measure', filter: ['==', ['geometry-type'], 'Point'],
      paint: { 'circle-radius': 4, 'circle-color': '#ffb020', 'circle-stroke-width': 1, 'circle-stroke-color': '#1a1200' } });

    map.addSource('boat', { type: 'geojson', data: EMPTY });
    map.addLayer({ id: 'boat', type: 'circle', source: 'boat',
      paint: { 'circle-radius': 7, 'circle-color': '#ffffff', 'circle-stroke-width': 3, 'circle-stroke-color': '#ff3366' } });
  }

  // ---- base maps ----
  var baseErrors = 0;
  function showBase(name) {
    state.baseName = name;
    BASES.forEach(function (b) {
      if (map.getLayer('base-' + b.name)) map.setLayoutProperty('base-' + b.name, 'visibility', visibility(b.name === name));
    });
    Array.prototype.forEach.call(document.querySelectorAll('#basemaps button'), function (btn) {
      btn.classList.toggle('on', btn.dataset.base === name);
    });
  }
  function addBases() {
    BASES.forEach(function (b) {
      map.addSource('base-' + b.name, { type: 'raster', tiles: [b.url], tileSize: 256, maxzoom: b.maxzoom, attribution: b.attribution });
      map.addLayer({ id: 'base-' + b.name, type: 'raster', source: 'base-' + b.name, layout: { visibility: 'none' } });
    });
    showBase(state.baseName);
  }
  function addChartTop() {
    map.addSource('chart-top', { type: 'raster', tiles: [HOSTS.nautical + CHART_PATH], tileSize: 256, maxzoom: 22,
      attribution: 'NOAA Office of Coast Survey (not for navigation)' });
    map.addLayer({ id: 'chart-top', type: 'raster', source: 'chart-top',
      layout: { visibility: visibility(state.chartTop) },
      paint: { 'raster-opacity': $('op-chart').value / 100 } });
    $('lyr-chart').checked = state.chartTop;
  }
  map.on('error', function (e) {
    var id = e && e.sourceId;
    if (typeof id === 'string' && (id.indexOf('base-') === 0 || id === 'chart-top')) {
      baseErrors += 1;
      if (baseErrors === 3) $('offline-hint').hidden = false;
      return;
    }
    console.warn('[viewer]', e && e.error ? e.error.message : e);
  });

  Object.assign(V, {
    addBases: addBases, addChartTop: addChartTop, addDataLayers: addDataLayers,
    pointCollection: pointCollection, savePins: savePins, showBase: showBase, visibility: visibility
  });
})(window.KTViewer);
