/* Kestrune survey viewer: the data scripts of its folder, the stored choices, the formats and
   the survey's figures, shared with the viewer's other scripts through the global KTViewer. */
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
  // Why nothing of the survey can be placed on a map, when the run says so.
  var NO_POSITIONS = typeof META.noPositions === 'string' && META.noPositions ? META.noPositions : null;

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
  // The choices the panel changes, read by every part of the page.
  var state = {
    units: load('ktv.units', META.units === 'metric' ? 'metric' : 'imperial'),
    baseName: load('ktv.base', 'satellite'),
    chartTop: load('ktv.chartTop', false) === true
  };
  if (state.units !== 'metric' && state.units !== 'imperial') state.units = META.units === 'metric' ? 'metric' : 'imperial';
  var pins = list(load(PIN_KEY, [])).filter(function (p) {
    return isObject(p) && finitePair(p.c);
  }).map(function (p) { return { c: [p.c[0], p.c[1]], name: typeof p.name === 'string' ? p.name : '' }; });

  // ---- formats ----
  // Lengths, speeds and durations read as the survey report writes them.
  function fmtLength(m) {
    return KTShared.fmtLength(m, state.units);
  }
  function fmtDepth(m) {
    return state.units === 'metric' ? m.toFixed(1) + ' m' : (m * 3.28084).toFixed(1) + ' ft';
  }
  function fmtSpeed(mps) {
    return KTShared.fmtSpeed(mps, state.units);
  }
  function fmtDetail(r) {
    return state.units === 'metric' ? (r * 100).toFixed(0) + ' cm' + '/px' : (r * 39.3701).toFixed(1) + ' in' + '/px';
  }
  function fmtDuration(s) {
    return KTShared.fmtDuration(s);
  }
  function fmtPos(lon, lat) {
    return Math.abs(lat).toFixed(6) + '\u00b0' + (lat >= 0 ? 'N' : 'S') + '  ' +
      Math.abs(lon).toFixed(6) + '\u00b0' + (lon >= 0 ? 'E' : 'W');
  }
  function escapeXml(t) {
    return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function rad(d) { return d * Math.PI / 180; }
  // Metres between two [lon, lat] pairs.
  function metresBetween(a, b) { return KTShared.distanceM(a[1], a[0], b[1], b[0]); }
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
    if (i > 0) cumulative += metresBetween(points[i - 1].c, pt.c);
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
  // An empty world map would say nothing: the page says why there is none and keeps the figures.
  if (NO_POSITIONS) {
    document.body.classList.add('no-positions');
    setText('no-positions', 'No map: the recording has no geographic positions (' + NO_POSITIONS +
      '). The survey figures are in the panel.');
    $('no-positions').hidden = false;
  }

  window.KTViewer = {
    $: $, BASES: BASES, CHART_PATH: CHART_PATH, DETECTIONS: DETECTIONS, EMPTY: EMPTY, HOSTS: HOSTS,
    NO_POSITIONS: NO_POSITIONS, PIN_KEY: PIN_KEY, SEGMENTS: SEGMENTS, STRIPS: STRIPS, SURVEY: SURVEY, TILES: TILES,
    TRACK: TRACK, bearing: bearing, collection: collection, depthMax: depthMax, depthMin: depthMin,
    drawStats: drawStats, escapeXml: escapeXml, finitePair: finitePair, fmtDepth: fmtDepth,
    fmtDuration: fmtDuration, fmtLength: fmtLength, fmtPos: fmtPos, fmtSpeed: fmtSpeed, isObject: isObject, list: list,
    metresBetween: metresBetween, num: num, pins: pins, points: points, rad: rad, save: save,
    setText: setText, state: state, trackLength: trackLength, trackPoints: trackPoints
  };
})();
