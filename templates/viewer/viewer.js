/* Kestrune survey viewer: draws the data scripts of its folder on a MapLibre map. */
(function () {
  'use strict';

  // Hosts of the outside map services. A page may set window.KT_VIEWER_HOSTS before this
  // script to use others; only https addresses are taken.
  var HOSTS = {
    satellite: 'https://server.arcgisonline.com',
    nautical: 'https://gis.charttools.noaa.gov',
    bathy: 'https://gis.ngdc.noaa.gov',
    streets: 'https://tile.openstreetmap.org',
    dark: 'https://basemaps.cartocdn.com'
  };
  if (window.KT_VIEWER_HOSTS && typeof window.KT_VIEWER_HOSTS === 'object') {
    Object.keys(HOSTS).forEach(function (k) {
      var h = window.KT_VIEWER_HOSTS[k];
      if (typeof h === 'string' && /^https:\/\/[^\s"'<>]+$/.test(h)) HOSTS[k] = h.replace(/\/+$/, '');
    });
  }

  var CHART_PATH = '/arcgis/rest/services/MCS/NOAAChartDisplay/MapServer/exts/MaritimeChartService/MapServer/export?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&format=png&transparent=true&f=image';
  var BASES = [
    { name: 'satellite', url: HOSTS.satellite + '/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}', maxzoom: 19, attribution: 'Imagery \u00a9 Esri, Maxar, Earthstar Geographics' },
    { name: 'nautical', url: HOSTS.nautical + CHART_PATH, maxzoom: 22, attribution: 'NOAA Office of Coast Survey (not for navigation)' },
    { name: 'bathy', url: HOSTS.bathy + '/arcgis/rest/services/DEM_mosaics/DEM_global_mosaic_hillshade/ImageServer/exportImage?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&format=png&f=image', maxzoom: 22, attribution: 'NOAA NCEI bathymetry' },
    { name: 'streets', url: HOSTS.streets + '/{z}/{x}/{y}.png', maxzoom: 19, attribution: '\u00a9 OpenStreetMap contributors' },
    { name: 'dark', url: HOSTS.dark + '/dark_all/{z}/{x}/{y}.png', maxzoom: 20, attribution: '\u00a9 OpenStreetMap contributors \u00a9 CARTO' }
  ];

  var EARTH_R = 6371000;
  var EMPTY = { type: 'FeatureCollection', features: [] };

  function global(name, fallback) {
    var v = window[name];
    return v === undefined || v === null ? fallback : v;
  }
  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function list(v) { return Array.isArray(v) ? v : []; }
  function collection(v) { return isObject(v) && Array.isArray(v.features) ? v : EMPTY; }
  function finitePair(c) {
    return Array.isArray(c) && c.length >= 2 && typeof c[0] === 'number' && typeof c[1] === 'number' &&
      isFinite(c[0]) && isFinite(c[1]);
  }

  var META = isObject(window.SURVEY_META) ? window.SURVEY_META : {};
  var TRACK = isObject(window.TRACK_GEOJSON) ? window.TRACK_GEOJSON : null;
  var PINGS = collection(global('PINGS_GEOJSON', EMPTY));
  var STRIPS = list(global('SONAR_OVERLAYS', []));
  var TILES = list(global('MOSAIC_TILES', []));
  var SEGMENTS = list(global('SEGMENTS', []));
  var DETECTIONS = collection(global('DETECTIONS_GEOJSON', EMPTY));
  var SURVEY = typeof META.name === 'string' ? META.name : '';

  // ---- storage ----
  function load(key, fallback) {
    try {
      var v = window.localStorage.getItem(key);
      return v === null ? fallback : JSON.parse(v);
    } catch (e) {
      return fallback;
    }
  }
  function save(key, value) {
    try { window.localStorage.setItem(key, JSON.stringify(value)); } catch (e) { /* ignored */ }
  }
  var PIN_KEY = 'ktv.pins:' + SURVEY;
  var units = load('ktv.units', META.units === 'metric' ? 'metric' : 'imperial');
  if (units !== 'metric' && units !== 'imperial') units = META.units === 'metric' ? 'metric' : 'imperial';
  var baseName = load('ktv.base', 'satellite');
  var chartTop = load('ktv.chartTop', false) === true;
  var pins = list(load(PIN_KEY, [])).filter(function (p) {
    return isObject(p) && finitePair(p.c);
  }).map(function (p) { return { c: [p.c[0], p.c[1]], name: typeof p.name === 'string' ? p.name : '' }; });

  // ---- formats ----
  function fmtLength(m) {
    if (units === 'metric') return m < 1000 ? m.toFixed(1) + ' m' : (m / 1000).toFixed(2) + ' km';
    return m < 1852 ? (m * 3.28084).toFixed(0) + ' ft' : (m / 1852).toFixed(2) + ' nm';
  }
  function fmtDepth(m) {
    return units === 'metric' ? m.toFixed(1) + ' m' : (m * 3.28084).toFixed(1) + ' ft';
  }
  function fmtSpeed(mps) {
    return units === 'metric' ? (mps * 3.6).toFixed(1) + ' km/h' : (mps * 1.94384).toFixed(1) + ' kt';
  }
  function fmtDetail(r) {
    return units === 'metric' ? (r * 100).toFixed(0) + ' cm' + '/px' : (r * 39.3701).toFixed(1) + ' in' + '/px';
  }
  function fmtDuration(s) {
    // Rounded before it is split, so that 59.6 s reads "1m 0s", never "0m 60s".
    var whole = Math.round(s);
    if (whole < 3600) return Math.floor(whole / 60) + 'm ' + (whole % 60) + 's';
    return Math.floor(s / 3600) + 'h ' + Math.floor((s % 3600) / 60) + 'm';
  }
  function fmtPos(lon, lat) {
    return Math.abs(lat).toFixed(6) + '\u00b0' + (lat >= 0 ? 'N' : 'S') + '  ' +
      Math.abs(lon).toFixed(6) + '\u00b0' + (lon >= 0 ? 'E' : 'W');
  }
  function escapeXml(t) {
    return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function rad(d) { return d * Math.PI / 180; }
  function haversine(a, b) {
    var dLat = rad(b[1] - a[1]);
    var dLon = rad(b[0] - a[0]);
    var h = Math.sin(dLat / 2) * Math.sin(dLat / 2) +
      Math.cos(rad(a[1])) * Math.cos(rad(b[1])) * Math.sin(dLon / 2) * Math.sin(dLon / 2);
    return 2 * EARTH_R * Math.asin(Math.min(1, Math.sqrt(h)));
  }
  function bearing(a, b) {
    var y = Math.sin(rad(b[0] - a[0])) * Math.cos(rad(b[1]));
    var x = Math.cos(rad(a[1])) * Math.sin(rad(b[1])) -
      Math.sin(rad(a[1])) * Math.cos(rad(b[1])) * Math.cos(rad(b[0] - a[0]));
    return (Math.atan2(y, x) * 180 / Math.PI + 360) % 360;
  }
  function num(v) { return typeof v === 'number' && isFinite(v) ? v : null; }

  // ---- sampled points and statistics ----
  var points = PINGS.features.filter(function (f) {
    return isObject(f) && isObject(f.geometry) && finitePair(f.geometry.coordinates);
  }).map(function (f) {
    return { c: [f.geometry.coordinates[0], f.geometry.coordinates[1]], p: isObject(f.properties) ? f.properties : {} };
  });
  points.sort(function (a, b) { return (num(a.p.timestamp_ms) || 0) - (num(b.p.timestamp_ms) || 0); });
  var cumulative = 0;
  points.forEach(function (pt, i) {
    if (i > 0) cumulative += haversine(points[i - 1].c, pt.c);
    pt.d = cumulative;
  });
  var trackLength = points.length ? points[points.length - 1].d : 0;
  var positiveDepths = points.map(function (pt) { return num(pt.p.depth_m); }).filter(function (d) { return d !== null && d > 0; });
  var hasDepth = positiveDepths.length > 0;
  var depthMin = hasDepth ? Math.min.apply(null, positiveDepths) : 0;
  var depthMax = hasDepth ? Math.max.apply(null, positiveDepths) : 10;
  var duration = points.length >= 2 ?
    ((num(points[points.length - 1].p.timestamp_ms) || 0) - (num(points[0].p.timestamp_ms) || 0)) / 1000 : null;

  var trackPoints = [];
  if (TRACK) {
    var first = collection(TRACK).features[0];
    var coords = first && isObject(first.geometry) ? list(first.geometry.coordinates) : [];
    trackPoints = coords.filter(finitePair);
  } else {
    trackPoints = points.map(function (pt) { return pt.c; });
  }

  var $ = function (id) { return document.getElementById(id); };
  function setText(id, text) { $(id).textContent = text; }

  // The run hands over the figures the survey report shows; the ping sample stands in for a
  // meta without them.
  function metaFigure(key, fallback) {
    return Object.prototype.hasOwnProperty.call(META, key) ? num(META[key]) : fallback;
  }
  var shownLength = metaFigure('distanceM', points.length ? trackLength : null);
  var shownDuration = metaFigure('durationS', duration);
  var shownSpeed = metaFigure('speedMeanMs', duration ? trackLength / duration : null);
  var shownDepthMin = metaFigure('depthMinM', hasDepth ? depthMin : null);
  var shownDepthMax = metaFigure('depthMaxM', hasDepth ? depthMax : null);

  function drawStats() {
    setText('survey-name', SURVEY || 'Survey');
    setText('st-length', shownLength !== null ? fmtLength(shownLength) : '\u2014');
    setText('st-duration', shownDuration ? fmtDuration(shownDuration) : '\u2014');
    setText('st-depth', shownDepthMin !== null && shownDepthMax !== null ?
      fmtDepth(shownDepthMin) + ' \u2013 ' + fmtDepth(shownDepthMax) : '\u2014');
    setText('st-speed', shownDuration && shownSpeed !== null ? fmtSpeed(shownSpeed) : '\u2014');
    var count = num(META.pingCount) !== null ? META.pingCount : points.length;
    setText('st-pings', count.toLocaleString());
    var r = num(META.resolutionM);
    if (r !== null) {
      setText('st-detail', fmtDetail(r));
      setText('st-detail-label', 'Mosaic detail');
    } else {
      setText('st-detail', typeof META.format === 'string' && META.format ? META.format : '\u2014');
      setText('st-detail-label', 'Format');
    }
  }
  drawStats();
  document.title = 'Kestrune Survey Viewer';

  // ---- map ----
  var map = new maplibregl.Map({
    container: 'map',
    style: {
      version: 8,
      sources: {},
      layers: [{ id: 'background', type: 'background', paint: { 'background-color': '#0a1220' } }]
    },
    center: trackPoints.length ? trackPoints[0] : [-90, 30],
    zoom: trackPoints.length ? 15 : 3,
    maxZoom: 24,
    preserveDrawingBuffer: true,
    attributionControl: { compact: true }
  });
  window.__ktMap = map;
  map.addControl(new maplibregl.NavigationControl({ visualizePitch: true }), 'top-right');
  var scale = new maplibregl.ScaleControl({ unit: units === 'metric' ? 'metric' : 'nautical' });
  map.addControl(scale, 'bottom-right');

  var groups = { mosaic: [], strips: [], passes: [] };
  var passMode = 'blended';

  function sonarBefore() {
    if (map.getLayer('chart-top')) return 'chart-top';
    if (map.getLayer('track-casing')) return 'track-casing';
    return undefined;
  }
  function imageUrl(url) {
    var img = window.KT_IMG;
    return img && typeof img[url] === 'string' ? img[url] : url;
  }
  function loadScript(src) {
    return new Promise(function (resolve) {
      var s = document.createElement('script');
      s.onload = s.onerror = function () { resolve(); };
      s.src = src;
      document.body.appendChild(s);
    });
  }
  function addImageLayer(id, entry, group, visible) {
    try {
      map.addSource(id, { type: 'image', url: imageUrl(entry.url), coordinates: entry.coordinates });
      var layer = {
        id: id, type: 'raster', source: id,
        layout: { visibility: visible ? 'visible' : 'none' },
        paint: { 'raster-fade-duration': 0, 'raster-resampling': 'linear' }
      };
      if (num(entry.minzoom) !== null) layer.minzoom = entry.minzoom;
      if (num(entry.maxzoom) !== null) layer.maxzoom = entry.maxzoom;
      map.addLayer(layer, sonarBefore());
      groups[group].push(id);
      return true;
    } catch (e) {
      console.warn('[viewer] overlay failed', entry && entry.url, e);
      return false;
    }
  }

  var look = { b: 0, c: 0, s: 0, h: 0 };
  function applyLook(id) {
    map.setPaintProperty(id, 'raster-brightness-min', Math.max(0, look.b / 100));
    map.setPaintProperty(id, 'raster-brightness-max', Math.min(1, 1 + look.b / 100));
    map.setPaintProperty(id, 'raster-contrast', Math.max(-1, Math.min(1, look.c / 100)));
    map.setPaintProperty(id, 'raster-saturation', Math.max(-1, Math.min(1, look.s / 100)));
    map.setPaintProperty(id, 'raster-hue-rotate', look.h);
  }
  function setGroup(ids, visible, opacity) {
    ids.forEach(function (id) {
      if (!map.getLayer(id)) return;
      map.setLayoutProperty(id, 'visibility', visible ? 'visible' : 'none');
      map.setPaintProperty(id, 'raster-opacity', opacity);
      applyLook(id);
    });
  }
  function refreshGroups() {
    setGroup(groups.mosaic, $('lyr-mosaic').checked && passMode !== 'passes', $('op-mosaic').value / 100);
    setGroup(groups.strips, $('lyr-strips').checked, $('op-strips').value / 100);
    applyPasses();
  }

  // ---- mosaic tiles ----
  function loadMosaic() {
    var ordered = TILES.filter(function (t) { return isObject(t) && num(t.maxzoom) !== null; })
      .concat(TILES.filter(function (t) { return !(isObject(t) && num(t.maxzoom) !== null); }));
    var chain = Promise.resolve();
    ordered.forEach(function (tile, i) {
      chain = chain.then(function () {
        if (!isObject(tile)) return;
        return (typeof tile.js === 'string' ? loadScript(tile.js) : Promise.resolve()).then(function () {
          addImageLayer('mosaic-' + i, tile, 'mosaic', true);
        });
      });
    });
    return chain.then(function () {
      refreshGroups();
      document.body.dataset.mosaic = '1';
    });
  }

  // ---- swath strips ----
  var stripsPromise = null;
  window.__ktLoadStrips = function () {
    if (!stripsPromise) {
      stripsPromise = (STRIPS.length ? loadScript('sonar/strips.js') : Promise.resolve()).then(function () {
        STRIPS.forEach(function (strip, i) {
          if (isObject(strip)) addImageLayer('strip-' + i, strip, 'strips', $('lyr-strips').checked);
        });
        refreshGroups();
      });
    }
    return stripsPromise;
  };

  // ---- passes ----
  var segs = SEGMENTS.filter(isObject).map(function (s) {
    return { seg: s, shown: s.kind === 'pass', port: true, starboard: true, layers: { port: [], starboard: [] } };
  });
  var drawOrder = segs.map(function (_, i) { return i; });
  var passesPromise = null;

  function sidesOf(s) { return isObject(s.seg.sides) ? s.seg.sides : {}; }
  function loadPasses() {
    if (!passesPromise) {
      var chain = Promise.resolve();
      segs.forEach(function (s) {
        ['port', 'starboard'].forEach(function (side) {
          list(sidesOf(s)[side]).forEach(function (tile, position) {
            chain = chain.then(function () {
              if (!isObject(tile)) return;
              return (typeof tile.js === 'string' ? loadScript(tile.js) : Promise.resolve()).then(function () {
                var id = 'pass-' + s.seg.index + '-' + side + '-' + position;
                if (addImageLayer(id, tile, 'passes', false)) s.layers[side].push(id);
              });
            });
          });
        });
      });
      passesPromise = chain.then(function () {
        document.body.dataset.passes = '1';
        applyPasses();
      });
    }
    return passesPromise;
  }
  function applyPasses() {
    var opacity = $('op-mosaic').value / 100;
    segs.forEach(function (s) {
      ['port', 'starboard'].forEach(function (side) {
        s.layers[side].forEach(function (id) {
          if (!map.getLayer(id)) return;
          var visible = passMode === 'passes' && s.shown && s[side];
          map.setLayoutProperty(id, 'visibility', visible ? 'visible' : 'none');
          map.setPaintProperty(id, 'raster-opacity', opacity);
          applyLook(id);
        });
      });
    });
    if (passMode === 'passes') {
      drawOrder.forEach(function (i) {
        var s = segs[i];
        s.layers.port.concat(s.layers.starboard).forEach(function (id) {
          if (map.getLayer(id)) map.moveLayer(id, sonarBefore());
        });
      });
    }
    setGroupVisibility();
    drawPassList();
  }
  function setGroupVisibility() {
    var visible = $('lyr-mosaic').checked && passMode !== 'passes';
    groups.mosaic.forEach(function (id) {
      if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', visible ? 'visible' : 'none');
    });
  }
  function fitSegment(s) {
    var pts = [];
    if (finitePair(s.seg.start)) pts.push(s.seg.start);
    if (finitePair(s.seg.end)) pts.push(s.seg.end);
    ['port', 'starboard'].forEach(function (side) {
      list(sidesOf(s)[side]).forEach(function (tile) {
        if (isObject(tile)) list(tile.coordinates).filter(finitePair).forEach(function (c) { pts.push(c); });
      });
    });
    fitPoints(pts, { top: 60, bottom: 190, left: 340, right: 60 }, 500);
  }
  function drawPassList() {
    var box = $('pass-list');
    if (!segs.length) return;
    $('pass-hint').textContent = passMode === 'passes' ?
      'Tick the passes to show. P and S switch each side. Top puts a pass above the ones it overlaps.' :
      'Blended averages overlapping passes. By pass shows each one separately.';
    while (box.firstChild) box.removeChild(box.firstChild);
    var topIndex = drawOrder.length ? drawOrder[drawOrder.length - 1] : -1;
    segs.forEach(function (s, i) {
      var row = document.createElement('div');
      row.className = 'pass-row' + (s.seg.kind === 'turn' ? ' turn' : '') +
        (passMode === 'passes' && i === topIndex ? ' top' : '');
      var check = document.createElement('input');
      check.type = 'checkbox';
      check.checked = s.shown;
      check.addEventListener('change', function () { s.shown = check.checked; applyPasses(); });
      row.appendChild(check);
      var name = document.createElement('span');
      name.className = 'pass-name';
      name.textContent = typeof s.seg.name === 'string' ? s.seg.name : '';
      var small = document.createElement('small');
      var heading = num(s.seg.headingDeg);
      small.textContent = fmtLength(num(s.seg.lengthM) || 0) + ' \u00b7 ' +
        String(Math.round(heading || 0)).padStart(3, '0') + '\u00b0';
      name.appendChild(small);
      name.addEventListener('click', function () { fitSegment(s); });
      row.appendChild(name);
      function button(text, on, action) {
        var b = document.createElement('button');
        b.type = 'button';
        b.textContent = text;
        b.className = on ? 'on' : '';
        b.addEventListener('click', function () { action(); applyPasses(); });
        row.appendChild(b);
      }
      function toTop() { drawOrder = drawOrder.filter(function (j) { return j !== i; }).concat([i]); }
      [['port', 'P'], ['starboard', 'S']].forEach(function (pair) {
        if (!Array.isArray(sidesOf(s)[pair[0]])) return;
        button(pair[1], s[pair[0]], function () {
          s[pair[0]] = !s[pair[0]];
          if (s[pair[0]]) s.shown = true;
        });
      });
      button('Top', false, function () { toTop(); s.shown = true; });
      button('Solo', false, function () {
        segs.forEach(function (o) { o.shown = o === s; });
        toTop();
      });
      box.appendChild(row);
    });
  }
  function setPassMode(mode) {
    passMode = mode === 'passes' ? 'passes' : 'blended';
    Array.prototype.forEach.call(document.querySelectorAll('#pass-mode button'), function (b) {
      b.classList.toggle('on', b.dataset.mode === passMode);
    });
    if (passMode === 'passes') return loadPasses().then(applyPasses);
    applyPasses();
    return Promise.resolve();
  }
  window.__ktSetPassMode = setPassMode;
  function setupPasses() {
    $('sec-passes').hidden = false;
    Array.prototype.forEach.call(document.querySelectorAll('#pass-mode button'), function (b) {
      b.addEventListener('click', function () { setPassMode(b.dataset.mode); });
    });
    function setAll(test) {
      return function (e) {
        e.preventDefault();
        segs.forEach(function (s) { s.shown = test(s); });
        applyPasses();
      };
    }
    $('pass-all').addEventListener('click', setAll(function () { return true; }));
    $('pass-none').addEventListener('click', setAll(function () { return false; }));
    $('pass-only').addEventListener('click', setAll(function (s) { return s.seg.kind === 'pass'; }));
    drawPassList();
  }

  // ---- fit ----
  // The paddings keep the survey clear of the panel and the profile strip; on a phone they
  // would fill the whole map and the fit would end far out, so they shrink to leave 40 %.
  function roomyPadding(padding) {
    var box = map.getContainer();
    var sx = Math.min(1, 0.6 * box.clientWidth / (padding.left + padding.right));
    var sy = Math.min(1, 0.6 * box.clientHeight / (padding.top + padding.bottom));
    return { top: padding.top * sy, bottom: padding.bottom * sy, left: padding.left * sx, right: padding.right * sx };
  }
  function fitPoints(pts, padding, duration) {
    if (!pts.length) return;
    var b = new maplibregl.LngLatBounds(pts[0], pts[0]);
    pts.forEach(function (p) { b.extend(p); });
    map.fitBounds(b, { padding: roomyPadding(padding), duration: duration });
  }
  function fitSurvey(duration) {
    var pts = trackPoints.slice();
    TILES.forEach(function (t) {
      if (isObject(t)) list(t.coordinates).filter(finitePair).forEach(function (c) { pts.push(c); });
    });
    fitPoints(pts, { top: 40, bottom: 170, left: 330, right: 40 }, duration);
  }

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
    baseName = name;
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
    showBase(baseName);
  }
  function addChartTop() {
    map.addSource('chart-top', { type: 'raster', tiles: [HOSTS.nautical + CHART_PATH], tileSize: 256, maxzoom: 22,
      attribution: 'NOAA Office of Coast Survey (not for navigation)' });
    map.addLayer({ id: 'chart-top', type: 'raster', source: 'chart-top',
      layout: { visibility: visibility(chartTop) },
      paint: { 'raster-opacity': $('op-chart').value / 100 } });
    $('lyr-chart').checked = chartTop;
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

  // ---- tools ----
  var mode = null;
  var measurePts = [];
  function drawMeasure() {
    var box = $('measure-box');
    box.hidden = mode !== 'measure';
    if (measurePts.length < 2) {
      box.textContent = 'Click points to measure \u00b7 double-click to finish';
    } else {
      var total = 0;
      for (var i = 1; i < measurePts.length; i++) total += haversine(measurePts[i - 1], measurePts[i]);
      var a = measurePts[measurePts.length - 2];
      var b = measurePts[measurePts.length - 1];
      box.textContent = 'Distance ' + fmtLength(total) + ' \u00b7 last leg ' + fmtLength(haversine(a, b)) +
        ' @ ' + bearing(a, b).toFixed(0) + '\u00b0';
    }
    var src = map.getSource('measure');
    if (src) {
      var feats = measurePts.map(function (c) { return { type: 'Feature', geometry: { type: 'Point', coordinates: c }, properties: {} }; });
      if (measurePts.length >= 2) feats.push({ type: 'Feature', geometry: { type: 'LineString', coordinates: measurePts }, properties: {} });
      src.setData({ type: 'FeatureCollection', features: feats });
    }
  }
  function setMode(next) {
    if (mode === next) next = null;
    if (mode === 'measure') measurePts = [];
    mode = next;
    $('tool-measure').classList.toggle('on', mode === 'measure');
    $('tool-pin').classList.toggle('on', mode === 'pin');
    map.getCanvas().style.cursor = mode ? 'crosshair' : '';
    if (mode === 'measure') map.doubleClickZoom.disable(); else map.doubleClickZoom.enable();
    drawMeasure();
  }
  function download(href, name) {
    var a = document.createElement('a');
    a.href = href;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    document.body.removeChild(a);
  }
  function exportGpx() {
    var lines = ['<?xml version="1.0" encoding="UTF-8"?>',
      '<gpx version="1.1" creator="Kestrune" xmlns="http://www.topografix.com/GPX/1/1">'];
    pins.forEach(function (p) {
      lines.push('  <wpt lat="' + p.c[1].toFixed(7) + '" lon="' + p.c[0].toFixed(7) + '"><name>' + escapeXml(p.name) + '</name></wpt>');
    });
    lines.push('  <trk><name>' + escapeXml(SURVEY || 'Survey') + '</name><trkseg>');
    points.forEach(function (pt) {
      var depth = num(pt.p.depth_m) || 0;
      var t = num(pt.p.timestamp_ms);
      lines.push('    <trkpt lat="' + pt.c[1].toFixed(7) + '" lon="' + pt.c[0].toFixed(7) + '"><ele>' + (-depth).toFixed(2) +
        '</ele>' + (t !== null ? '<time>' + new Date(t).toISOString() + '</time>' : '') + '</trkpt>');
    });
    lines.push('  </trkseg></trk>', '</gpx>');
    var url = URL.createObjectURL(new Blob([lines.join('\n') + '\n'], { type: 'application/gpx+xml' }));
    download(url, (SURVEY || 'survey') + '.gpx');
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
  }
  function snapshot() {
    map.once('render', function () {
      download(map.getCanvas().toDataURL('image/png'), (SURVEY || 'survey') + '_view.png');
    });
    map.triggerRepaint();
  }
  function tilt() {
    if (map.getPitch() < 10) map.easeTo({ pitch: 55, bearing: map.getBearing() });
    else map.easeTo({ pitch: 0, bearing: 0 });
  }

  // ---- pop-ups ----
  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function line() { return document.createElement('br'); }
  function popup(lngLat, node) {
    new maplibregl.Popup({ maxWidth: '280px' }).setLngLat(lngLat).setDOMContent(node).addTo(map);
  }
  function pinPopup(index, lngLat) {
    var p = pins[index];
    if (!p) return;
    var box = el('div');
    var input = el('input');
    input.type = 'text';
    input.value = p.name;
    input.addEventListener('change', function () { p.name = input.value; savePins(); });
    box.appendChild(input);
    box.appendChild(line());
    box.appendChild(document.createTextNode(fmtPos(p.c[0], p.c[1])));
    box.appendChild(line());
    var del = el('button', 'Delete waypoint');
    del.type = 'button';
    var pop = new maplibregl.Popup({ maxWidth: '280px' }).setLngLat(lngLat).setDOMContent(box).addTo(map);
    del.addEventListener('click', function () {
      pins.splice(index, 1);
      savePins();
      pop.remove();
    });
    box.appendChild(del);
  }
  function targetPopup(props, lngLat) {
    var box = el('div');
    var cls = typeof props.classification === 'string' ? props.classification : '';
    box.appendChild(el('b', cls));
    var extra = ' (' + (props.size_class || '') + (props.behavior ? ', ' + props.behavior : '') + ')';
    box.appendChild(document.createTextNode(extra));
    box.appendChild(line());
    var height = num(props.height_m);
    if (cls === 'fish' || cls === 'baitball') {
      box.appendChild(document.createTextNode('at ' + fmtDepth(num(props.range_m) || 0) + ', ' +
        fmtDepth(height || 0) + ' off the bottom'));
    } else {
      box.appendChild(document.createTextNode(fmtLength(num(props.length_m) || 0) + ' \u00d7 ' +
        fmtLength(num(props.width_m) || 0) + (height !== null ? ', about ' + fmtDepth(height) + ' high' : '')));
    }
    if (props.note) {
      box.appendChild(line());
      box.appendChild(document.createTextNode(String(props.note)));
    }
    box.appendChild(line());
    var sightings = num(props.sightings) || 0;
    box.appendChild(document.createTextNode('Confidence ' + Math.round((num(props.confidence) || 0) * 100) +
      '% \u00b7 water ' + fmtDepth(num(props.depth_m) || 0) + (sightings > 1 ? ' \u00b7 seen ' + sightings + '\u00d7' : '')));
    box.appendChild(line());
    box.appendChild(el('i', 'Experimental: a candidate, not an identification.'));
    popup(lngLat, box);
  }
  function nearestPopup(lngLat) {
    if (!points.length) return;
    var c = [lngLat.lng, lngLat.lat];
    var k = Math.cos(rad(c[1]));
    var best = null;
    var bestD = Infinity;
    points.forEach(function (pt) {
      var dx = (pt.c[0] - c[0]) * k;
      var dy = pt.c[1] - c[1];
      var d = dx * dx + dy * dy;
      if (d < bestD) { bestD = d; best = pt; }
    });
    var off = haversine(best.c, c);
    if (off > 150) return;
    var box = el('div');
    box.appendChild(el('b', fmtDepth(num(best.p.depth_m) || 0)));
    box.appendChild(document.createTextNode(' deep at nearest ping #' + best.p.sequence));
    box.appendChild(line());
    box.appendChild(document.createTextNode(fmtLength(off) + ' off track'));
    var hard = num(best.p.bottom_hardness);
    if (hard !== null) {
      box.appendChild(line());
      box.appendChild(document.createTextNode('Bottom ' + Math.round(hard * 100) + '% hard (' + best.p.bottom_type + ')'));
    }
    box.appendChild(line());
    box.appendChild(document.createTextNode(fmtPos(c[0], c[1])));
    popup(lngLat, box);
  }
  map.on('click', function (e) {
    var c = [e.lngLat.lng, e.lngLat.lat];
    if (mode === 'measure') {
      measurePts.push(c);
      drawMeasure();
      return;
    }
    if (mode === 'pin') {
      pins.push({ c: c, name: 'WPT ' + (pins.length + 1) });
      savePins();
      setMode(null);
      return;
    }
    var layers = ['pins', 'targets'].filter(function (id) { return map.getLayer(id); });
    var hits = layers.length ? map.queryRenderedFeatures(e.point, { layers: layers }) : [];
    var pin = hits.filter(function (f) { return f.layer.id === 'pins'; })[0];
    if (pin) return pinPopup(pin.properties.index, e.lngLat);
    var target = hits.filter(function (f) { return f.layer.id === 'targets'; })[0];
    if (target) return targetPopup(target.properties, e.lngLat);
    nearestPopup(e.lngLat);
  });
  map.on('dblclick', function (e) {
    if (mode === 'measure') {
      e.preventDefault();
      setMode(null);
    }
  });
  map.on('mousemove', function (e) {
    setText('readout', fmtPos(e.lngLat.lng, e.lngLat.lat) + '  z' + map.getZoom().toFixed(1));
  });

  // ---- depth profile and replay ----
  var canvas = $('profile-canvas');
  var current = 0;
  var timer = null;
  var profilePts = points.filter(function (pt) { var d = num(pt.p.depth_m); return d !== null && d > 0; });
  var M = { l: 44, t: 6, b: 4, r: 8 };
  function drawProfile() {
    var dpr = window.devicePixelRatio || 1;
    var w = canvas.clientWidth;
    var h = canvas.clientHeight;
    canvas.width = Math.max(1, Math.round(w * dpr));
    canvas.height = Math.max(1, Math.round(h * dpr));
    var g = canvas.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    if (profilePts.length < 2 || h <= M.t + M.b) return;
    var top = Math.max(0, depthMin - 0.15 * (depthMax - depthMin));
    var bottom = 1.05 * depthMax;
    if (!(bottom > top)) bottom = top + 1;
    var pw = w - M.l - M.r;
    var ph = h - M.t - M.b;
    var total = trackLength || 1;
    var x = function (d) { return M.l + d / total * pw; };
    var y = function (d) { return M.t + (d - top) / (bottom - top) * ph; };
    g.font = '10px system-ui, sans-serif';
    g.fillStyle = '#8fa1b5';
    g.strokeStyle = 'rgba(255,255,255,0.07)';
    g.lineWidth = 1;
    [top, (top + bottom) / 2, bottom].forEach(function (d, i) {
      var yy = y(d);
      g.beginPath();
      g.moveTo(M.l, yy);
      g.lineTo(w - M.r, yy);
      g.stroke();
      g.textBaseline = i === 0 ? 'top' : i === 1 ? 'middle' : 'bottom';
      g.fillText(fmtDepth(d), 2, yy);
    });
    var grad = g.createLinearGradient(0, M.t, 0, h - M.b);
    grad.addColorStop(0, 'rgba(47,212,196,0.55)');
    grad.addColorStop(1, 'rgba(47,212,196,0.05)');
    g.beginPath();
    g.moveTo(x(profilePts[0].d), y(bottom));
    profilePts.forEach(function (pt) { g.lineTo(x(pt.d), y(pt.p.depth_m)); });
    g.lineTo(x(profilePts[profilePts.length - 1].d), y(bottom));
    g.closePath();
    g.fillStyle = grad;
    g.fill();
    g.beginPath();
    profilePts.forEach(function (pt, i) {
      if (i === 0) g.moveTo(x(pt.d), y(pt.p.depth_m)); else g.lineTo(x(pt.d), y(pt.p.depth_m));
    });
    g.strokeStyle = '#2fd4c4';
    g.lineWidth = 1.5;
    g.stroke();
    if (points.length) {
      var mx = x(points[current].d);
      g.beginPath();
      g.moveTo(mx, M.t);
      g.lineTo(mx, h - M.b);
      g.strokeStyle = '#ff3366';
      g.lineWidth = 1;
      g.stroke();
    }
  }
  function drawInfo() {
    if (!points.length) {
      setText('profile-info', '');
      return;
    }
    var pt = points[current];
    var elapsed = ((num(pt.p.timestamp_ms) || 0) - (num(points[0].p.timestamp_ms) || 0)) / 1000;
    setText('profile-info', fmtDepth(num(pt.p.depth_m) || 0) + ' \u00b7 ' + fmtLength(pt.d) + ' \u00b7 ' + fmtDuration(Math.max(0, elapsed)));
  }
  function setCurrent(i) {
    if (!points.length) return;
    current = Math.max(0, Math.min(points.length - 1, i));
    $('scrub').value = points.length > 1 ? Math.round(current / (points.length - 1) * 1000) : 0;
    var src = map.getSource('boat');
    if (src) src.setData(pointCollection([points[current]]));
    drawInfo();
    drawProfile();
  }
  function stop() {
    if (timer) clearInterval(timer);
    timer = null;
    $('play').textContent = '\u25b6';
  }
  function play() {
    if (timer) return stop();
    if (points.length < 2) return;
    if (current >= points.length - 1) setCurrent(0);
    var step = Math.max(1, Math.round(points.length / 600));
    $('play').textContent = '\u23f8';
    timer = setInterval(function () {
      setCurrent(current + step);
      var c = points[current].c;
      if (!map.getBounds().contains(c)) map.easeTo({ center: c, duration: 300 });
      if (current >= points.length - 1) stop();
    }, 33);
  }
  $('scrub').addEventListener('input', function () {
    setCurrent(Math.round(this.value / 1000 * (points.length - 1)));
  });
  function pick(e) {
    if (!points.length) return;
    var r = canvas.getBoundingClientRect();
    var f = Math.max(0, Math.min(1, (e.clientX - r.left - M.l) / Math.max(1, r.width - M.l - M.r)));
    var target = f * trackLength;
    for (var i = 0; i < points.length; i++) {
      if (points[i].d >= target) return setCurrent(i);
    }
    setCurrent(points.length - 1);
  }
  var dragging = false;
  canvas.addEventListener('pointerdown', function (e) { dragging = true; pick(e); });
  window.addEventListener('pointermove', function (e) { if (dragging) pick(e); });
  window.addEventListener('pointerup', function () { dragging = false; });
  $('play').addEventListener('click', play);
  $('profile-toggle').addEventListener('click', function () {
    var min = $('profile').classList.toggle('min');
    this.textContent = min ? '\u25b4' : '\u25be';
    drawProfile();
  });
  window.addEventListener('resize', drawProfile);

  // ---- panel controls ----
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
    chartTop = this.checked;
    save('ktv.chartTop', chartTop);
    if (map.getLayer('chart-top')) map.setLayoutProperty('chart-top', 'visibility', visibility(chartTop));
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
    look = { b: 0, c: 0, s: 0, h: 0 };
    refreshGroups();
  });
  $('tool-measure').addEventListener('click', function () { setMode('measure'); });
  $('tool-pin').addEventListener('click', function () { setMode('pin'); });
  $('tool-gpx').addEventListener('click', exportGpx);
  $('tool-snap').addEventListener('click', snapshot);
  $('tool-tilt').addEventListener('click', tilt);
  $('tool-fit').addEventListener('click', function () { fitSurvey(600); });
  function setUnits(next) {
    units = next;
    save('ktv.units', units);
    scale.setUnit(units === 'metric' ? 'metric' : 'nautical');
    Array.prototype.forEach.call(document.querySelectorAll('#units button'), function (b) {
      b.classList.toggle('on', b.dataset.units === units);
    });
    drawStats();
    drawProfile();
    drawInfo();
    drawMeasure();
    drawPassList();
  }
  Array.prototype.forEach.call(document.querySelectorAll('#units button'), function (b) {
    b.classList.toggle('on', b.dataset.units === units);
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
  map.on('load', function () {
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
})();
