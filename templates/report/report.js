// The report page: header, tabs, Overview, Metrics, Detections, Imagery, Video and Files, the picture
// viewer and the footer. Every text from REPORT reaches the page through textContent or
// setAttribute, never as markup. The map tabs (maps.js) and the ask box (ask.js) use the helpers
// published here as KTReport.
(function () {
  'use strict';
  var R = (typeof REPORT === 'object' && REPORT) ? REPORT : {};
  var meta = R.meta || {};
  var survey = R.survey || {};
  var links = R.links || {};
  var detections = Array.isArray(R.detections) ? R.detections : [];
  var counts = R.detection_counts || null;
  // Why the recording cannot be placed on a map (no geographic positions), else null. Nothing
  // is placed then: the page goes as with positions withheld and shows no 0 for the track.
  var noPositions = typeof survey.no_positions === 'string' && survey.no_positions ? survey.no_positions : null;
  var hidePositions = meta.hide_positions === true || noPositions !== null;

  var CLASSES = {
    wreck: ['Wreck', '#ff5a5a'], structure: ['Structure', '#40c4ff'], debris: ['Debris', '#7be27b'],
    fish: ['Fish', '#c38bff'], baitball: ['Bait ball', '#e7a6ff']
  };
  var CLASS_ORDER = ['wreck', 'structure', 'debris', 'fish', 'baitball'];
  function classLabel(c) { return CLASSES[c] ? CLASSES[c][0] : String(c); }
  function classColour(c) { return CLASSES[c] ? CLASSES[c][1] : '#cccccc'; }

  function load(key, fallback) {
    try { var v = localStorage.getItem(key); return v === null ? fallback : JSON.parse(v); }
    catch (e) { return fallback; }
  }
  function save(key, value) {
    try { localStorage.setItem(key, JSON.stringify(value)); } catch (e) { /* storage blocked */ }
  }
  var units = load('ktr.units', 'imperial') === 'metric' ? 'metric' : 'imperial';

  function num(v) { return typeof v === 'number' && isFinite(v); }
  function fixed(v, d) { return Number(v).toFixed(d); }
  var DASH = '—';

  // Lengths, speeds and durations read as the survey viewer writes them.
  function fmtLength(m) { return KTShared.fmtLength(m, units); }
  // One decimal, but a value under one unit keeps two significant digits: a sample spacing
  // of 0.012 m is not "0.0".
  function shortNumber(v) {
    return Math.abs(v) < 1 && v !== 0 ? String(Number(v.toPrecision(2))) : fixed(v, 1);
  }
  function fmtShort(m) {
    if (!num(m)) return DASH;
    return units === 'metric' ? shortNumber(m) + ' m' : shortNumber(m * 3.28084) + ' ft';
  }
  function fmtSpeed(ms) { return KTShared.fmtSpeed(ms, units); }
  function fmtArea(km2) {
    if (!num(km2)) return DASH;
    return units === 'metric' ? fixed(km2, 2) + ' km²' : fixed(km2 * 247.105, 0) + ' acres';
  }
  function fmtDuration(s) { return KTShared.fmtDuration(s); }
  function fmtClock(s) {
    if (!num(s)) return DASH;
    var total = Math.round(s);
    var h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), sec = total % 60;
    var ss = (sec < 10 ? '0' : '') + sec;
    if (h > 0) return h + ':' + (m < 10 ? '0' : '') + m + ':' + ss;
    return m + ':' + ss;
  }
  function fmtBytes(b) {
    if (!num(b)) return DASH;
    if (b >= 1e9) return fixed(b / 1e9, 2) + ' GB';
    if (b >= 1e6) return fixed(b / 1e6, 1) + ' MB';
    if (b >= 1e3) return fixed(b / 1e3, 0) + ' KB';
    return b + ' B';
  }
  function fmtPosition(p) {
    if (!Array.isArray(p) || !num(p[0]) || !num(p[1])) return DASH;
    var lon = p[0], lat = p[1];
    return fixed(Math.abs(lat), 6) + '°' + (lat < 0 ? 'S' : 'N') + ' ' +
      fixed(Math.abs(lon), 6) + '°' + (lon < 0 ? 'W' : 'E');
  }
  function dms(v, pos, neg) {
    var a = Math.abs(v), d = Math.floor(a), mf = (a - d) * 60, m = Math.floor(mf), sec = (mf - m) * 60;
    if (Number(sec.toFixed(2)) >= 60) { sec = 0; m += 1; }
    if (m >= 60) { m = 0; d += 1; }
    var ss = sec.toFixed(2);
    while (ss.length < 5) ss = '0' + ss;
    return d + '°' + (m < 10 ? '0' : '') + m + "'" + ss + '"' + (v < 0 ? neg : pos);
  }
  // [lon, lat] in degrees-minutes-seconds.
  function fmtDms(p) {
    if (!Array.isArray(p) || !num(p[0]) || !num(p[1])) return DASH;
    return dms(p[1], 'N', 'S') + ' ' + dms(p[0], 'E', 'W');
  }
  function fmtPercent(f) { return num(f) ? Math.round(f * 100) + '%' : DASH; }
  function thousands(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }

  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (k) {
        if (k === 'text') node.textContent = attrs[k];
        else if (k === 'class') node.className = attrs[k];
        else if (k === 'style') node.setAttribute('style', attrs[k]);
        else if (k === 'onclick') node.addEventListener('click', attrs[k]);
        else node.setAttribute(k, attrs[k]);
      });
    }
    (children || []).forEach(function (c) {
      if (c === null || c === undefined) return;
      node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return node;
  }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); return node; }
  function $(id) { return document.getElementById(id); }
  // Only relative or http(s) addresses become links.
  function safeHref(href) {
    if (typeof href !== 'string') return null;
    var m = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(href);
    if (m && !/^https?$/i.test(m[1])) return null;
    return href;
  }
  function newTabLink(href, text) {
    var ok = safeHref(href);
    if (!ok) return document.createTextNode(text);
    return el('a', { href: ok, target: '_blank', rel: 'noopener noreferrer', text: text });
  }

  // Picture viewer.
  var box = $('lightbox'), boxImg = box.querySelector('img'), stage = box.querySelector('.stage');
  var view = { s: 1, x: 0, y: 0 };
  function applyView() {
    boxImg.style.transform = 'translate(' + view.x + 'px,' + view.y + 'px) scale(' + view.s + ')';
    boxImg.style.imageRendering = view.s > 2 ? 'pixelated' : 'auto';
  }
  function openViewer(src, caption, fullHref) {
    var cap = clear(box.querySelector('.caption'));
    cap.appendChild(document.createTextNode(caption + ' · Scroll or pinch to zoom, drag to move'));
    if (fullHref) { cap.appendChild(document.createTextNode(' · ')); cap.appendChild(newTabLink(fullHref, 'full resolution')); }
    box.hidden = false;
    boxImg.onload = function () {
      var w = stage.clientWidth, h = stage.clientHeight, iw = boxImg.naturalWidth, ih = boxImg.naturalHeight;
      view.s = Math.min(w / iw, h / ih, iw < 600 ? 3 : 1);
      view.x = (w - iw * view.s) / 2; view.y = (h - ih * view.s) / 2;
      applyView();
    };
    boxImg.setAttribute('src', src);
  }
  function closeViewer() { box.hidden = true; boxImg.removeAttribute('src'); }
  box.querySelector('.close').addEventListener('click', closeViewer);
  box.addEventListener('click', function (e) { if (e.target === box || e.target === stage) closeViewer(); });
  document.addEventListener('keydown', function (e) { if (e.key === 'Escape' && !box.hidden) closeViewer(); });
  stage.addEventListener('wheel', function (e) {
    e.preventDefault();
    var r = stage.getBoundingClientRect(), px = e.clientX - r.left, py = e.clientY - r.top;
    var s = Math.max(0.05, Math.min(40, view.s * Math.exp(-e.deltaY * 0.0015)));
    view.x = px - (px - view.x) * s / view.s; view.y = py - (py - view.y) * s / view.s; view.s = s;
    applyView();
  }, { passive: false });
  var drag = null, pinch = null;
  stage.addEventListener('pointerdown', function (e) { drag = { x: e.clientX, y: e.clientY }; });
  window.addEventListener('pointermove', function (e) {
    if (!drag) return;
    view.x += e.clientX - drag.x; view.y += e.clientY - drag.y; drag = { x: e.clientX, y: e.clientY }; applyView();
  });
  window.addEventListener('pointerup', function () { drag = null; });
  stage.addEventListener('touchmove', function (e) {
    if (e.touches.length !== 2) { pinch = null; return; }
    var d = Math.hypot(e.touches[0].clientX - e.touches[1].clientX, e.touches[0].clientY - e.touches[1].clientY);
    if (pinch) { view.s = Math.max(0.05, Math.min(40, view.s * d / pinch)); applyView(); }
    pinch = d; e.preventDefault();
  }, { passive: false });

  // Header and footer.
  function renderHeader() {
    var title = meta.title || 'Survey';
    $('title').textContent = title;
    document.title = title + ' · Survey report';
    var top = clear($('topline'));
    [['File', meta.input_file || DASH], ['Format', meta.format || DASH],
     ['Duration', fmtDuration(survey.duration_s)], ['Track', trackLength()],
     ['Detections', String(counts ? counts.total : 0)]].forEach(function (p) {
      top.appendChild(el('span', null, [p[0] + ' ', el('b', { text: p[1] })]));
    });
    $('units').textContent = units === 'imperial' ? 'ft · kt' : 'm · km/h';
    $('det-badge').textContent = detections.length ? String(detections.length) : '';
    var foot = clear($('footer'));
    var line = 'Kestrune ' + (meta.version || '') + ' · generated ' + (meta.generated_utc || '');
    if (num(meta.processing_seconds) && meta.processing_seconds !== 0) line += ' · processed in ' + fmtDuration(meta.processing_seconds);
    foot.appendChild(el('div', { text: line }));
    foot.appendChild(el('div', { text: 'Charts and basemaps are for reference only, not for navigation. Detections are experimental candidates.' }));
  }

  function figure(label, value, small) {
    return el('div', { class: 'figure' }, [el('div', { class: 'label', text: label }),
      el('div', { class: 'value', text: value }), el('div', { class: 'small', text: small || '' })]);
  }

  // Without a mosaic picture the coverage box still shows where the survey went: the track of
  // the web viewer's data, drawn north up.
  function trackLines(geojson) {
    var lines = [];
    (geojson && Array.isArray(geojson.features) ? geojson.features : []).forEach(function (f) {
      var g = f && f.geometry;
      if (!g) return;
      if (g.type === 'LineString') lines.push(g.coordinates);
      else if (g.type === 'MultiLineString') lines = lines.concat(g.coordinates);
    });
    return lines.filter(function (l) { return Array.isArray(l) && l.length > 1; });
  }
  function drawCoverageTrack(box) {
    if (hidePositions || !links.track_js) return;
    var svgEl = function (tag, attrs) {
      var n = document.createElementNS('http://www.w3.org/2000/svg', tag);
      Object.keys(attrs).forEach(function (a) { n.setAttribute(a, attrs[a]); });
      return n;
    };
    var draw = function () {
      var lines = trackLines(window.TRACK_GEOJSON);
      if (!lines.length) return;
      var pts = [].concat.apply([], lines);
      var lons = pts.map(function (p) { return p[0]; }), lats = pts.map(function (p) { return p[1]; });
      var w0 = Math.min.apply(null, lons), e0 = Math.max.apply(null, lons);
      var s0 = Math.min.apply(null, lats), n0 = Math.max.apply(null, lats);
      var k = Math.cos((s0 + n0) / 2 * Math.PI / 180);
      var spanX = Math.max((e0 - w0) * k, 1e-9), spanY = Math.max(n0 - s0, 1e-9);
      var w = 320, h = Math.max(80, Math.min(320, Math.round(w * spanY / spanX)));
      var scale = Math.min((w - 16) / spanX, (h - 16) / spanY);
      var svg = svgEl('svg', { viewBox: '0 0 ' + w + ' ' + h, width: w, height: h, class: 'coverage-track' });
      lines.forEach(function (l) {
        svg.appendChild(svgEl('polyline', { fill: 'none', stroke: '#ffd166', 'stroke-width': 1.6,
          points: l.map(function (p) {
            return (8 + (p[0] - w0) * k * scale).toFixed(1) + ',' + (h - 8 - (p[1] - s0) * scale).toFixed(1);
          }).join(' ') }));
      });
      box.appendChild(svg);
      box.appendChild(el('p', { class: 'note', text: 'track · north up' }));
    };
    if (window.TRACK_GEOJSON) return draw();
    var s = document.createElement('script');
    s.onload = draw;
    s.onerror = function () {};
    s.src = links.track_js;
    document.head.appendChild(s);
  }

  function sidesText(sides, wings) {
    var list = Array.isArray(survey.channel_list) ? survey.channel_list : [];
    if (wings.length || !list.length) return sides.map(function (p) { return p[0] + ' ' + p[1]; }).join(', ') || DASH;
    return 'no side scan · ' + list.map(function (c) {
      var name = String(c.name || ('channel ' + c.id));
      return (name === 'channel ' + c.id ? name : name + ' (ch ' + c.id + ')') + ' ' + thousands(num(c.pings) ? c.pings : 0);
    }).join(', ');
  }

  // The order statistics (and the mean) are the recording's own speed over ground where it
  // carries one; otherwise they come from positions, over an interval long enough that GPS
  // wander does not read as speed (the mean is then track length / duration).
  function speedBasis() {
    if (survey.speed_basis === 'recorded') return ' · from the recorded speed over ground';
    return num(survey.speed_window_s) && survey.speed_window_s > 0 ?
      ' · from positions ' + Math.round(survey.speed_window_s) + ' s apart' : '';
  }
  function trackLength() { return noPositions ? DASH : fmtLength(survey.distance_m); }
  // The mean speed; from positions it is unknown without any.
  function meanSpeed() {
    return noPositions && survey.speed_basis !== 'recorded' ? DASH : fmtSpeed(survey.speed_mean_ms);
  }
  // A recording that is no file on disk (the built-in demo) has no size to show.
  function inputSize() {
    return num(meta.input_bytes) && meta.input_bytes > 0 ? fmtBytes(meta.input_bytes) : DASH;
  }

  function renderOverview() {
    var sides = Array.isArray(survey.pings_per_side) ? survey.pings_per_side : [];
    var pings = sides.reduce(function (a, p) { return a + (num(p[1]) ? p[1] : 0); }, 0);
    // The busiest channel stands in for the wings in the figures, but it is no side.
    var wings = sides.filter(function (p) { return p && (p[0] === 'port' || p[0] === 'starboard'); });
    var figs = clear($('figures'));
    figs.appendChild(figure('Track length', trackLength(), noPositions ? 'no geographic positions' : ''));
    figs.appendChild(figure('Area covered', num(survey.area_km2) && survey.area_km2 > 0 ? '~' + fmtArea(survey.area_km2) : DASH, 'swath × track, approximate'));
    figs.appendChild(figure('Duration', fmtDuration(survey.duration_s), survey.has_clock_time === false ? 'from the recording\'s timestamps' : ''));
    var swath = num(survey.swath_m) && survey.swath_m > 0;
    figs.appendChild(figure('Swath', swath ? fmtLength(survey.swath_m) : DASH, swath && num(survey.range_m) ? fmtLength(survey.range_m) + ' per side' : ''));
    // The survey viewer shows the mean: the headline is the same figure, the order statistics
    // stand beside it.
    figs.appendChild(figure('Avg speed', meanSpeed(), meanSpeed() === DASH ? 'no geographic positions' :
      'median ' + fmtSpeed(survey.speed_median_ms) + ' · 95th ' + fmtSpeed(survey.speed_p95_ms) + speedBasis()));
    var total = num(survey.pings_total) && survey.pings_total > 0 ? survey.pings_total : pings;
    var channels = num(survey.channels) && survey.channels > 0 ? survey.channels + (survey.channels === 1 ? ' channel · ' : ' channels · ') : '';
    figs.appendChild(figure('Pings', thousands(total), channels +
      (wings.length ? wings.length + (wings.length === 1 ? ' side' : ' sides') : 'no side scan')));
    figs.appendChild(figure('Candidates', String(counts ? counts.total : 0), counts ? counts.wreck + ' wreck · ' + counts.structure + ' structure' : ''));

    var cov = clear($('coverage'));
    if (noPositions) cov.appendChild(el('p', { class: 'note no-positions', text: 'No map: the recording has no geographic positions (' + noPositions + ').' }));
    var images = Array.isArray(R.images) ? R.images : [];
    if (R.overview && R.overview.image) {
      var img = el('img', { src: R.overview.image, alt: 'Coverage' });
      img.addEventListener('click', function () { openViewer(R.overview.image, 'Geographic mosaic · detections ringed', '../mosaic_geographic.png'); });
      cov.appendChild(img);
      cov.appendChild(el('p', { class: 'note', text: 'geographic mosaic · rings mark detections' }));
    } else if (images.length) {
      // Without the overview no picture shows where the survey went: the track goes above it.
      var track = el('div', { class: 'coverage-track-box' });
      if (!hidePositions) cov.appendChild(track);
      var first = el('img', { src: images[0].preview, alt: images[0].title || '' });
      var caption = images[0].title || 'Geographic mosaic';
      first.addEventListener('click', function () { openViewer(images[0].preview, caption); });
      cov.appendChild(first);
      cov.appendChild(el('p', { class: 'note', text: caption }));
      drawCoverageTrack(track);
    } else {
      cov.appendChild(el('p', { class: 'note', text: 'No mosaic image in this run.' }));
      drawCoverageTrack(cov);
    }

    var bars = clear($('det-bars'));
    if (!counts) bars.appendChild(el('p', { text: 'Detection was not run for this survey.' }));
    else if (!counts.total) bars.appendChild(el('p', { text: 'The detector found no candidates.' }));
    else {
      var largest = Math.max.apply(null, CLASS_ORDER.map(function (c) { return counts[c] || 0; }));
      CLASS_ORDER.forEach(function (c) {
        if (!counts[c]) return;
        bars.appendChild(el('div', { class: 'bar' }, [el('span', { style: 'width:90px', text: classLabel(c) }),
          el('span', { class: 'fill', style: 'width:' + Math.round(counts[c] / largest * 160) + 'px;background:' + classColour(c) }),
          el('span', { text: String(counts[c]) })]));
      });
    }
    var top = clear($('top-candidates'));
    var withCrop = detections.filter(function (d) { return d && d.crop; }).slice(0, 6);
    if (!withCrop.length) top.appendChild(el('p', { text: 'None.' }));
    withCrop.forEach(function (d) {
      top.appendChild(el('div', { class: 'thumb', onclick: function () { focusDetection(d.id); } }, [
        el('img', { src: d.crop, alt: d.id }),
        el('div', null, [el('span', { class: 'dot', style: 'background:' + classColour(d['class']) }), d.id + ' · ' + fmtPercent(d.confidence)])]));
    });

    var facts = clear($('facts'));
    function fact(label, value) { facts.appendChild(el('dt', { text: label })); facts.appendChild(el('dd', { text: value })); }
    fact('File', (meta.input_file || DASH) + (inputSize() !== DASH ? ' (' + inputSize() + ')' : ''));
    fact('Format', meta.format || DASH);
    // The stored text starts with its own label ("water column: remove (...)"); show it once.
    if (typeof meta.water_column === 'string') fact('Water column', meta.water_column.replace(/^water column:\s*/i, ''));
    fact('Sides', sidesText(sides, wings));
    fact('Samples', (num(survey.samples_per_ping) ? survey.samples_per_ping : 0) + ' per ping' +
      (num(survey.metres_per_sample) ? ' · ' + fmtShort(survey.metres_per_sample) + ' each' : ''));
    if (!hidePositions) { fact('Start', fmtPosition(survey.start)); fact('End', fmtPosition(survey.end)); }
    fact('Time', survey.has_clock_time ? 'from the recorder clock' : 'no clock in the file: times count from the start');
    fact('Height above bottom', num(survey.depth_median_m) ? fmtShort(survey.depth_median_m) + ' median' : DASH);
    readerNoteFacts(facts);
  }

  // What the reader noticed about the file (damage, padding, skipped bytes, a misleading name),
  // one line each, shown as text.
  function readerNoteFacts(facts) {
    var notes = (Array.isArray(meta.notes) ? meta.notes : []).filter(function (n) { return typeof n === 'string' && n; });
    if (!notes.length) return;
    facts.appendChild(el('dt', { text: notes.length === 1 ? 'Reader note' : 'Reader notes' }));
    facts.appendChild(el('dd', null, [el('ul', { class: 'reader-notes' }, notes.map(function (n) { return el('li', { text: n }); }))]));
  }

  function dimensionText(d) {
    if (d['class'] === 'fish' || d['class'] === 'baitball') return fmtShort(num(d.height_m) ? d.height_m : 0) + ' off the bottom';
    return fmtShort(d.length_m) + ' × ' + fmtShort(d.width_m) + (num(d.height_m) ? ', ~' + fmtShort(d.height_m) + ' high' : '');
  }
  var detState = { off: {}, min: 0, sort: 'conf', view: 'cards' };
  function shownDetections() {
    var list = detections.filter(function (d) {
      return d && !detState.off[d['class']] && (num(d.confidence) ? d.confidence : 0) * 100 >= detState.min;
    });
    var key = { conf: function (d) { return -d.confidence; }, size: function (d) { return -d.length_m; }, time: function (d) { return d.time_s; } }[detState.sort];
    return list.map(function (d, i) { return [d, i]; }).sort(function (a, b) {
      var ka = key(a[0]), kb = key(b[0]);
      ka = num(ka) ? ka : Infinity; kb = num(kb) ? kb : Infinity;
      return ka - kb || a[1] - b[1];
    }).map(function (p) { return p[0]; });
  }
  function csvCell(v) {
    if (v === null || v === undefined) return '';
    var text = String(v);
    return /[",\n\r]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }
  function detectionsCsv(list) {
    var cols = ['id', 'class', 'size', 'confidence', 'lat', 'lon', 'length_m', 'width_m', 'height_m', 'shadow_m', 'range_m', 'side', 'depth_m', 'time_s', 'note'];
    if (hidePositions) cols = cols.filter(function (c) { return c !== 'lat' && c !== 'lon'; });
    return [cols.join(',')].concat(list.map(function (d) { return cols.map(function (c) { return csvCell(d[c]); }).join(','); })).join('\n');
  }
  function download(name, text, type) {
    var a = el('a', { href: URL.createObjectURL(new Blob([text], { type: type })), download: name });
    document.body.appendChild(a); a.click(); a.remove();
  }
  function renderDetToolbar() {
    var bar = clear($('det-toolbar'));
    CLASS_ORDER.concat(detections.map(function (d) { return d['class']; })).filter(function (c, i, all) {
      return all.indexOf(c) === i && detections.some(function (d) { return d['class'] === c; });
    }).forEach(function (c) {
      var n = detections.filter(function (d) { return d['class'] === c; }).length;
      bar.appendChild(el('button', { type: 'button', class: 'chip' + (detState.off[c] ? ' off' : ''), 'data-class': c,
        onclick: function () { detState.off[c] = !detState.off[c]; renderDetections(); } },
        [el('span', { class: 'dot', style: 'background:' + classColour(c) }), classLabel(c) + ' ' + n]));
    });
    var slider = el('input', { type: 'range', min: '0', max: '95', step: '5', value: String(detState.min), id: 'det-min' });
    slider.addEventListener('input', function () { detState.min = Number(slider.value); renderDetList(); });
    bar.appendChild(el('label', null, ['Min confidence ', slider]));
    var sort = el('select', { id: 'det-sort' });
    [['conf', 'Most confident'], ['size', 'Largest'], ['time', 'Along the survey']].forEach(function (o) {
      var opt = el('option', { value: o[0], text: o[1] }); if (o[0] === detState.sort) opt.selected = true; sort.appendChild(opt);
    });
    sort.addEventListener('change', function () { detState.sort = sort.value; renderDetList(); });
    bar.appendChild(sort);
    bar.appendChild(el('button', { type: 'button', class: 'chip', id: 'det-view', text: detState.view === 'cards' ? 'Table' : 'Cards',
      onclick: function () { detState.view = detState.view === 'cards' ? 'table' : 'cards'; renderDetections(); } }));
    bar.appendChild(el('button', { type: 'button', class: 'chip', id: 'det-csv', text: 'CSV', onclick: function () {
      download((meta.title || 'survey') + '_detections.csv', detectionsCsv(shownDetections()), 'text/csv');
    } }));
    if (!hidePositions) {
      [['GeoJSON', links.detections_geojson], ['KML', links.detections_kml]].forEach(function (l) {
        var href = safeHref(l[1]);
        bar.appendChild(href ? el('a', { href: href, download: '', text: l[0] }) : el('a', { class: 'disabled', 'aria-disabled': 'true', text: l[0] }));
      });
    }
  }
  function detectionCard(d) {
    var picture;
    if (d.crop) {
      picture = el('img', { src: d.crop, alt: d.id });
      var caption = [d.id, classLabel(d['class']), dimensionText(d), fmtPercent(d.confidence)].join(' · ');
      var scale = Array.isArray(d.crop_scale) ? d.crop_scale : [0, 0];
      if (scale[0]) caption += ' · picture ' + fmtShort(scale[1] * d.crop_w) + ' across × ' + fmtShort(scale[0] * d.crop_h) + ' along track';
      picture.addEventListener('click', function () { openViewer(d.crop, caption); });
    } else {
      picture = el('p', { class: 'note', text: 'No picture' });
    }
    function row(label, value) { return el('div', null, [el('span', { class: 'note', text: label + ' ' }), value]); }
    var note = (d.note || '') + (d.sightings > 1 ? ' · seen ' + d.sightings + '×' : '');
    return el('div', { class: 'card', id: 'det-' + d.id }, [picture,
      el('h2', null, [el('span', { class: 'dot', style: 'background:' + classColour(d['class']) }), d.id + ' · ' +
        ((d.size ? d.size + ' ' : '') + classLabel(d['class'])).toLowerCase() + ' · ' + fmtPercent(d.confidence)]),
      el('div', { class: 'conf-bar', style: 'width:' + Math.round((num(d.confidence) ? d.confidence : 0) * 100) + '%' }),
      row('Size', dimensionText(d)),
      row('Off track', fmtShort(d.range_m) + ' ' + (d.side || '')),
      row('Bottom', num(d.depth_m) ? fmtShort(d.depth_m) + ' below the sonar' : DASH),
      num(d.shadow_m) ? row('Shadow', fmtShort(d.shadow_m)) : null,
      row('Time', fmtClock(d.time_s) + ' into the run'),
      hidePositions ? null : row('Position', fmtPosition([d.lon, d.lat])),
      note ? el('p', { class: 'note', text: note }) : null,
      hidePositions ? null : el('div', { class: 'card-actions' }, [
      el('button', { type: 'button', class: 'link', text: 'Show on map', onclick: function () { focusDetection(d.id); } }),
      el('button', { type: 'button', class: 'link', text: 'Copy position', onclick: function (e) {
        var text = fixed(d.lat, 6) + ', ' + fixed(d.lon, 6), button = e.target;
        var done = function () { button.textContent = 'Copied'; setTimeout(function () { button.textContent = 'Copy position'; }, 1200); };
        if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).then(done, function () { window.prompt('Position', text); });
        else window.prompt('Position', text);
      } }),
      num(d.lat) && num(d.lon) ? newTabLink(earthLink(d.lat, d.lon, 400), 'Google Earth') : null])]);
  }
  function detectionTable(list) {
    var heads = ['ID', 'Class', 'Conf.', 'Length', 'Width', 'Height', 'Off track', 'Side', 'Time'].concat(hidePositions ? [] : ['Latitude', 'Longitude']);
    var table = el('table', { id: 'det-table' }, [el('tr', null, heads.map(function (h) { return el('th', { text: h }); }))]);
    list.forEach(function (d) {
      var cells = [d.id, classLabel(d['class']), fmtPercent(d.confidence), fmtShort(d.length_m), fmtShort(d.width_m),
        num(d.height_m) ? fmtShort(d.height_m) : DASH, fmtShort(d.range_m), d.side || '', fmtClock(d.time_s)];
      if (!hidePositions) cells.push(fixed(d.lat, 6), fixed(d.lon, 6));
      table.appendChild(el('tr', { onclick: function () { focusDetection(d.id); } }, cells.map(function (c) { return el('td', { text: c }); })));
    });
    return table;
  }
  function renderDetList() {
    var list = clear($('det-list'));
    if (!detections.length) {
      list.appendChild(el('p', { text: counts ? 'The detector found no candidates in this survey.' : 'Detection was not run for this survey (turn on Targets / --detect).' }));
      return;
    }
    var shown = shownDetections();
    if (!shown.length) { list.appendChild(el('p', { text: 'No detections match.' })); return; }
    if (detState.view === 'table') list.appendChild(detectionTable(shown));
    else shown.forEach(function (d) { list.appendChild(detectionCard(d)); });
  }
  function renderDetections() { renderDetToolbar(); renderDetList(); }
  function earthLink(lat, lon, altitude) {
    var base = window.KTSettings ? KTSettings.value.earthWeb : 'https://earth.google.com';
    return base + '/web/@' + fixed(lat, 6) + ',' + fixed(lon, 6) + ',0a,' + (altitude || 400) + 'd,35y,0h,0t,0r';
  }
  function focusDetection(id) {
    if (!hidePositions && window.KTReportMaps && KTReportMaps.focus) { KTReportMaps.focus(id); return; }
    if (detState.view !== 'cards') { detState.view = 'cards'; renderDetections(); }
    showTab('detections');
    var card = document.getElementById('det-' + id);
    if (card) card.scrollIntoView({ block: 'center' });
  }

  function imageCard(title, preview, full, note) {
    var img = el('img', { src: preview, alt: title, loading: 'lazy' });
    img.addEventListener('click', function () { openViewer(preview, title + ' · ' + note, full); });
    return el('div', { class: 'card' }, [el('h2', { text: title }), img,
      el('p', { class: 'note' }, [note + ' · ', newTabLink(full, 'Full size')])]);
  }
  function renderImagery() {
    var grid = clear($('images'));
    var images = Array.isArray(R.images) ? R.images : [];
    if (R.overview && R.overview.image) grid.appendChild(imageCard('Coverage with detections', R.overview.image, '../mosaic_geographic.png', 'geographic mosaic · rings mark detections'));
    images.forEach(function (i) { grid.appendChild(imageCard(i.title || '', i.preview, i.source, i.width + ' × ' + i.height + ' px')); });
    if (!grid.firstChild) grid.appendChild(el('p', { text: 'No images in this run.' }));
  }

  function renderVideo() {
    var v = clear($('video'));
    // A run writes one video: the shareable AV1 one, or the lossless one when the scientific
    // switch is on; either is the run's video.
    var src = links.video || links.video_lossless;
    if (!src) { v.appendChild(el('p', { text: 'No video in this run.' })); return; }
    var player = el('video', { controls: '', preload: 'metadata', src: src, style: 'max-width:100%' });
    v.appendChild(player);
    v.appendChild(el('p', null, [links.video ? newTabLink(links.video, 'Download (AV1, shareable)') : null,
      links.video && links.video_lossless ? ' · ' : null, links.video_lossless ? newTabLink(links.video_lossless, 'Scientific video (lossless H.264)') : null]));
    v.appendChild(el('p', { class: 'note', text: 'scrolling waterfall' }));
    if (links.video && (!player.canPlayType || !player.canPlayType('video/mp4; codecs="av01.0.05M.08"'))) {
      v.appendChild(el('p', { class: 'note', text: 'This browser may not play AV1. VLC, Chrome, Edge and Firefox do; older Safari does not.' }));
    }
  }

  function renderFiles() {
    var files = Array.isArray(R.files) ? R.files : [];
    var total = files.reduce(function (a, f) { return a + (num(f.bytes) ? f.bytes : 0); }, 0);
    $('files-head').textContent = files.length + ' items · ' + fmtBytes(total);
    var host = clear($('files'));
    ['Viewers', 'Imagery', 'Video', 'Detections', 'Google Earth', 'GIS', 'Data', 'Other'].forEach(function (g) {
      var rows = files.filter(function (f) { return f.group === g; });
      if (!rows.length) return;
      var table = el('table', null, [el('tr', null, ['Name', 'Type', 'Size', 'About', ''].map(function (h) { return el('th', { text: h }); }))]);
      rows.forEach(function (f) {
        var href = f.name === 'viewer' ? f.path + 'index.html' : f.path;
        table.appendChild(el('tr', null, [el('td', { text: f.name + (f.is_dir ? '/' : '') }), el('td', { text: f.kind || '' }),
          el('td', { text: fmtBytes(f.bytes) }), el('td', { text: f.details || '' }), el('td', null, [newTabLink(href, 'Open')])]));
      });
      host.appendChild(el('div', { class: 'card' }, [el('h2', { text: g }), table]));
    });
    // Ticked products the run did not write, as the program's results list shows them: no file,
    // so nothing to open.
    var unmade = Array.isArray(R.unmade) ? R.unmade : [];
    if (!unmade.length) return;
    var table = el('table', null, [el('tr', null, ['Product', 'Name', 'Status', 'About'].map(function (h) { return el('th', { text: h }); }))]);
    unmade.forEach(function (u) {
      var status = u.status === 'failed' ? 'Failed' : 'Skipped';
      table.appendChild(el('tr', { class: u.status === 'failed' ? 'failed' : 'skipped' }, [el('td', { text: u.label || u.product || '' }),
        el('td', { text: u.name || '' }), el('td', { class: 'status', text: status }), el('td', { text: u.details || '' })]));
    });
    host.appendChild(el('div', { class: 'card', id: 'files-unmade' }, [el('h2', { text: 'Not written' }), table]));
  }


  // Metrics tab: key figures and SVG charts, drawn when first shown and on every units switch.
  var SVG = 'http://www.w3.org/2000/svg';
  function svgEl(tag, attrs, text) {
    var n = document.createElementNS(SVG, tag);
    Object.keys(attrs || {}).forEach(function (k) { n.setAttribute(k, attrs[k]); });
    if (text !== undefined) n.textContent = text;
    return n;
  }
  function niceStep(range, wanted) {
    var raw = range / wanted;
    if (!(raw > 0) || !isFinite(raw)) return 1;
    var p = Math.pow(10, Math.floor(Math.log10(raw))), f = raw / p;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * p;
  }
  function ticks(lo, hi, wanted) {
    var step = niceStep(hi - lo, wanted), out = [];
    // Each tick from its own multiple, rounded to the step's decimals: summed steps print as 0.6000000000000001.
    var decimals = Math.max(0, Math.min(20, -Math.floor(Math.log10(step))));
    for (var k = Math.ceil(lo / step); k * step <= hi + step * 1e-9 && out.length < 50; k++) out.push(Number((k * step).toFixed(decimals)));
    return out;
  }
  var MARGIN = { l: 46, r: 12, t: 10, b: 28 };
  function chartFrame(box) {
    var w = box.clientWidth || 500, h = box.clientHeight || 220;
    var svg = svgEl('svg', { viewBox: '0 0 ' + w + ' ' + h, width: w, height: h });
    box.appendChild(svg);
    return { svg: svg, w: w, h: h, pw: w - MARGIN.l - MARGIN.r, ph: h - MARGIN.t - MARGIN.b };
  }
  function noData(box, text) { box.appendChild(el('p', { class: 'note', text: text || 'No data' })); }
  function legend(f, series) {
    if (series.length < 2) return;
    series.forEach(function (s, i) {
      var y = MARGIN.t + 4 + i * 14, x = f.w - MARGIN.r - 90;
      f.svg.appendChild(svgEl('rect', { x: x, y: y, width: 9, height: 9, fill: s.color }));
      f.svg.appendChild(svgEl('text', { x: x + 13, y: y + 8 }, s.name));
    });
  }
  // series: [{name, color, xs, ys}]; opts: {dots, y: [lo, hi], x: [lo, hi], xFmt, yFmt}
  function lineChart(box, series, opts) {
    var xs = [], ys = [];
    series.forEach(function (s) {
      (s.ys || []).forEach(function (y, i) { var x = s.xs[i]; if (num(x) && num(y)) { xs.push(x); ys.push(y); } });
    });
    if (!ys.length) { noData(box); return; }
    var f = chartFrame(box);
    var xlo = opts.x ? opts.x[0] : Math.min.apply(null, xs), xhi = opts.x ? opts.x[1] : Math.max.apply(null, xs);
    var ymax = Math.max.apply(null, ys);
    var ylo = opts.y ? opts.y[0] : Math.min(0, Math.min.apply(null, ys));
    var yhi = opts.y ? opts.y[1] : (ymax === 0 ? 1 : 1.08 * ymax);
    if (xhi === xlo) xhi = xlo + 1;
    if (yhi === ylo) yhi = ylo + 1;
    var X = function (v) { return MARGIN.l + (v - xlo) / (xhi - xlo) * f.pw; };
    var Y = function (v) { return MARGIN.t + f.ph - (v - ylo) / (yhi - ylo) * f.ph; };
    ticks(ylo, yhi, 4).forEach(function (v) {
      f.svg.appendChild(svgEl('line', { x1: MARGIN.l, x2: f.w - MARGIN.r, y1: Y(v), y2: Y(v), stroke: '#22314a' }));
      f.svg.appendChild(svgEl('text', { x: MARGIN.l - 4, y: Y(v) + 4, 'text-anchor': 'end' }, (opts.yFmt || String)(v)));
    });
    ticks(xlo, xhi, 6).forEach(function (v) {
      f.svg.appendChild(svgEl('text', { x: X(v), y: f.h - 8, 'text-anchor': 'middle' }, (opts.xFmt || String)(v)));
    });
    series.forEach(function (s) {
      var d = '', pen = false;
      (s.ys || []).forEach(function (y, i) {
        var x = s.xs[i];
        if (!num(x) || !num(y)) { pen = false; return; }
        if (opts.dots) { f.svg.appendChild(svgEl('circle', { cx: X(x), cy: Y(y), r: 1.6, fill: s.color })); return; }
        d += (pen ? 'L' : 'M') + X(x).toFixed(1) + ' ' + Y(y).toFixed(1);
        pen = true;
      });
      if (d) f.svg.appendChild(svgEl('path', { d: d, fill: 'none', stroke: s.color, 'stroke-width': 1.5 }));
    });
    legend(f, series);
  }
  // Shortens a label to its slot so that neighbours do not run into each other; the whole text
  // stays as the label's tooltip.
  function fitLabel(node, text, width) {
    if (typeof node.getComputedTextLength !== 'function') return;
    var title = svgEl('title', {}, text);
    var keep = text.length;
    // A hidden chart has no layout: its text is taken at the chart font's average width.
    var length = function () { return node.getComputedTextLength() || node.textContent.length * 8; };
    while (keep > 1 && length() > width) {
      keep -= 1;
      node.textContent = text.slice(0, keep) + '…';
    }
    node.appendChild(title);
  }
  function barChart(box, bars, emptyText) {
    if (!bars.length) { noData(box, emptyText); return; }
    var f = chartFrame(box);
    var max = Math.max.apply(null, bars.map(function (b) { return b.value; }));
    var yhi = max === 0 ? 1 : 1.08 * max;
    var slot = f.pw / bars.length, bw = slot * 0.72;
    var Y = function (v) { return MARGIN.t + f.ph - v / yhi * f.ph; };
    ticks(0, yhi, 4).forEach(function (v) {
      f.svg.appendChild(svgEl('text', { x: MARGIN.l - 4, y: Y(v) + 4, 'text-anchor': 'end' }, String(Math.round(v * 100) / 100)));
    });
    bars.forEach(function (b, i) {
      var x = MARGIN.l + i * slot + (slot - bw) / 2, y = Y(b.value);
      f.svg.appendChild(svgEl('rect', { x: x, y: y, width: bw, height: Math.max(0, MARGIN.t + f.ph - y), rx: 3, fill: b.color || '#f5a524' }));
      if (bars.length <= 14) fitLabel(f.svg.appendChild(svgEl('text', { x: x + bw / 2, y: f.h - 8, 'text-anchor': 'middle' }, b.label)), b.label, slot - 4);
    });
  }
  // Cuts a label in the middle to its room, so that names that share their start ("mosaic_…")
  // keep the ends that tell them apart; the whole text stays as the label's tooltip.
  function fitMiddle(node, text, width) {
    if (typeof node.getComputedTextLength !== 'function') return;
    var length = function () { return node.getComputedTextLength() || node.textContent.length * 6.5; };
    for (var keep = text.length - 1; keep > 2 && length() > width; keep -= 1) {
      var head = Math.ceil(keep / 2);
      node.textContent = text.slice(0, head) + '…' + text.slice(text.length - (keep - head));
    }
    node.appendChild(svgEl('title', {}, text));
  }
  // One row per file, largest first: its name, a bar to its size and the size.
  function sizeChart(box, files, emptyText) {
    if (!files.length) { noData(box, emptyText); return; }
    var f = chartFrame(box);
    var nameW = Math.min(230, Math.round(f.w * 0.45)), sizeW = 70;
    var rowH = Math.min(24, (f.h - 8) / files.length);
    var most = Math.max.apply(null, files.map(function (file) { return file.bytes; })) || 1;
    files.forEach(function (file, i) {
      var y = 4 + i * rowH, base = y + rowH / 2 + 4;
      fitMiddle(f.svg.appendChild(svgEl('text', { x: 0, y: base }, file.name)), file.name, nameW - 8);
      var bw = Math.max(1, (f.w - nameW - sizeW) * file.bytes / most);
      f.svg.appendChild(svgEl('rect', { x: nameW, y: y + rowH * 0.18, width: bw, height: rowH * 0.64, rx: 3, fill: '#f5a524' }));
      f.svg.appendChild(svgEl('text', { x: nameW + bw + 6, y: base }, fmtBytes(file.bytes)));
    });
  }
  function sideColour(name) { return name === 'port' ? '#ff8a5c' : name === 'starboard' ? '#5cc8ff' : '#ccc'; }
  var metricsShown = false;
  function chartCard(host, title, note) {
    var box = el('div', { class: 'chart-box' });
    host.appendChild(el('div', { class: 'card' }, [el('h2', { text: title }), box, note ? el('p', { class: 'note', text: note }) : null]));
    return box;
  }
  function renderMetrics() {
    var files = Array.isArray(R.files) ? R.files : [];
    var total = files.reduce(function (a, f) { return a + (num(f.bytes) ? f.bytes : 0); }, 0);
    var sides = Array.isArray(survey.pings_per_side) ? survey.pings_per_side : [];
    var figs = clear($('metric-figures'));
    figs.appendChild(figure('Processing', fmtDuration(meta.processing_seconds), 'whole pipeline'));
    figs.appendChild(figure('Input', inputSize(), inputSize() === DASH ? 'not read from a file' : ''));
    figs.appendChild(figure('Outputs', fmtBytes(total), files.length + ' items'));
    figs.appendChild(figure('Range resolution', fmtShort(survey.metres_per_sample), 'per sample'));
    var rate = sides.length && num(survey.duration_s) && survey.duration_s > 0 ? fixed(sides[0][1] / survey.duration_s, 2) + ' /s' : DASH;
    figs.appendChild(figure('Ping rate', rate));
    figs.appendChild(figure('Height above bottom', fmtShort(survey.depth_median_m), 'median'));
    // The figures the survey viewer shows, from the same computation.
    // Track length adds up GPS wander: where the recording carries its speed, the mean is of that.
    var mean = survey.speed_basis === 'recorded' ? 'mean over time' : 'track ÷ duration';
    figs.appendChild(figure('Avg speed', meanSpeed(), meanSpeed() === DASH ? 'no geographic positions' :
      mean + ' · max ' + fmtSpeed(survey.speed_max_ms) + speedBasis()));
    figs.appendChild(figure('Depth range', num(survey.depth_min_m) && num(survey.depth_max_m) ?
      fmtShort(survey.depth_min_m) + ' – ' + fmtShort(survey.depth_max_m) : DASH));

    var host = clear($('charts'));
    var series = R.series || {};
    var t = Array.isArray(series.t) ? series.t : [];
    var metric = units === 'metric';
    lineChart(chartCard(host, 'Boat speed', metric ? 'km/h' : 'knots'),
      [{ name: 'speed', color: '#f5a524', xs: t, ys: (series.speed_kn || []).map(function (v) { return num(v) && metric ? v * 1.852 : v; }) }],
      { xFmt: fmtClock });
    lineChart(chartCard(host, 'Heading'), [{ name: 'heading', color: '#f5a524', xs: t, ys: series.heading_deg || [] }],
      { dots: true, y: [0, 360], xFmt: fmtClock, yFmt: function (v) { return v + '°'; } });
    var intensity = Array.isArray(R.intensity) ? R.intensity : [];
    // The profile's bins span each ping's samples: at their spacing that is the range every
    // row covers (after range normalisation the longest one), else the first ping's recorded
    // range. Without either no length is known, and the axis says how far along the samples.
    var span = num(survey.metres_per_sample) && survey.metres_per_sample > 0 && survey.samples_per_ping > 0 ?
      survey.metres_per_sample * survey.samples_per_ping : num(survey.range_m) && survey.range_m > 0 ? survey.range_m : null;
    lineChart(chartCard(host, 'Echo strength across the range', span ? null : 'range not recorded: per cent of each ping\'s samples'), intensity.map(function (e) {
      var p = e.profile || [];
      return { name: e.side, color: sideColour(e.side), xs: p.map(function (_, i) { return (i + 0.5) / p.length * (span || 100); }), ys: p };
    }), { xFmt: span ? fmtLength : function (v) { return v + ' %'; } });
    lineChart(chartCard(host, 'Intensity histogram'), intensity.map(function (e) {
      var h = e.histogram || [], sum = h.reduce(function (a, v) { return a + v; }, 0);
      return { name: e.side, color: sideColour(e.side), xs: h.map(function (_, i) { return 4 * i + 2; }),
        ys: h.map(function (v) { return sum ? v / sum * 100 : null; }) };
    }), { x: [0, 255] });
    var classBars = counts ? CLASS_ORDER.filter(function (c) { return counts[c]; }).map(function (c) {
      return { label: classLabel(c), value: counts[c], color: classColour(c) };
    }) : [];
    barChart(chartCard(host, 'Detections by class'), classBars, counts ? 'No candidates' : 'Detection not run');
    var bottom = detections.filter(function (d) { return d && d['class'] !== 'fish' && d['class'] !== 'baitball' && num(d.range_m); });
    var swathBars = [];
    if (bottom.length) {
      var far = num(survey.range_m) ? survey.range_m : Math.max(10, Math.max.apply(null, bottom.map(function (d) { return d.range_m; })));
      var bins = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
      bottom.forEach(function (d) { bins[Math.max(0, Math.min(9, Math.floor(d.range_m / far * 10)))] += 1; });
      swathBars = bins.map(function (v, i) { return { label: fmtLength(far * (i + 1) / 10).replace(/ (ft|m)$/, ''), value: v }; });
    }
    barChart(chartCard(host, 'Detections across the swath'), swathBars, 'No bottom targets');
    if (Array.isArray(series.depth_m) && series.depth_m.length) {
      lineChart(chartCard(host, 'Depth', metric ? 'metres' : 'feet'), [{ name: 'depth', color: '#5cc8ff', xs: t,
        ys: series.depth_m.map(function (v) { return num(v) && !metric ? v * 3.28084 : v; }) }], { xFmt: fmtClock });
    }
    var largest = files.filter(function (f) { return num(f.bytes); }).sort(function (a, b) { return b.bytes - a.bytes; }).slice(0, 10);
    sizeChart(chartCard(host, 'Outputs by size'), largest.map(function (f) {
      return { name: String(f.name || ''), bytes: f.bytes };
    }), 'No data');
  }
  var resizeTimer = null;
  window.addEventListener('resize', function () {
    if (!metricsShown || !document.querySelector('[data-panel="metrics"].active')) return;
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(renderMetrics, 150);
  });

  // Tabs. Map, Charts and Google Earth register from maps.js; their panels go in the
  // positions-withheld mode.
  if (hidePositions) {
    ['map', 'charts', 'earth'].forEach(function (t) {
      document.querySelectorAll('[data-tab="' + t + '"], [data-panel="' + t + '"]').forEach(function (n) { n.remove(); });
    });
  }
  var tabHooks = {
    metrics: { init: function () { metricsShown = true; renderMetrics(); } },
    measure: { init: function () { if (typeof window.KTMeasureInit === 'function') window.KTMeasureInit(); } },
  };
  var initialised = {};
  var currentTab = null;
  function tabNames() {
    return Array.prototype.map.call(document.querySelectorAll('.tabs button[data-tab]'), function (b) { return b.getAttribute('data-tab'); });
  }
  function showTab(name) {
    if (tabNames().indexOf(name) < 0) name = 'overview';
    currentTab = name;
    document.querySelectorAll('.tabs button').forEach(function (b) { b.classList.toggle('active', b.getAttribute('data-tab') === name); });
    document.querySelectorAll('.panel').forEach(function (p) { p.classList.toggle('active', p.getAttribute('data-panel') === name); });
    try { history.replaceState(null, '', '#' + name); } catch (e) { /* file addresses may refuse */ }
    var hook = tabHooks[name];
    if (hook && hook.init && !initialised[name]) { initialised[name] = true; hook.init(); }
    if (hook && hook.shown) setTimeout(hook.shown, 30);
  }
  document.querySelectorAll('[data-tab]').forEach(function (b) { b.addEventListener('click', function () { showTab(b.getAttribute('data-tab')); }); });
  document.querySelectorAll('[data-goto]').forEach(function (b) { b.addEventListener('click', function () { showTab(b.getAttribute('data-goto')); }); });

  function renderAll() {
    renderHeader(); renderOverview(); renderDetections(); renderImagery(); renderVideo(); renderFiles();
    if (metricsShown) renderMetrics();
  }
  $('units').addEventListener('click', function () {
    units = units === 'imperial' ? 'metric' : 'imperial';
    save('ktr.units', units);
    renderAll();
    unitHooks.forEach(function (fn) { fn(units); });
  });
  var unitHooks = [];
  window.KTReport = {
    R: R, meta: meta, survey: survey, links: links, detections: detections, counts: counts,
    hidePositions: hidePositions, CLASS_ORDER: CLASS_ORDER, classLabel: classLabel, classColour: classColour,
    units: function () { return units; }, fmtLength: fmtLength, fmtShort: fmtShort, fmtSpeed: fmtSpeed,
    fmtDuration: fmtDuration, fmtClock: fmtClock,
    fmtBytes: fmtBytes, fmtPosition: fmtPosition, fmtDms: fmtDms, fmtPercent: fmtPercent, num: num,
    el: el, clear: clear, safeHref: safeHref, newTabLink: newTabLink, openViewer: openViewer,
    dimensionText: dimensionText, earthLink: earthLink, load: load, save: save, download: download,
    showTab: showTab, currentTab: function () { return currentTab; },
    // hooks: {init (first showing), shown (every showing, 30 ms later)}
    addTab: function (name, hooks) { tabHooks[name] = hooks; },
    onUnits: function (fn) { unitHooks.push(fn); },
  };
  renderAll();
  // The tab scripts after this one register first.
  document.addEventListener('DOMContentLoaded', function () {
    showTab((location.hash || '').replace(/^#/, '') || 'overview');
  });
})();
