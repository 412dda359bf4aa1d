// The Measure tab's core: views from the record, results recomputed from saved points, the
// exports and the closer-look regions. Pure, published as KTMeasure; the interactive tab
// (measure_tab.js) builds on it.
(function (root) {
  'use strict';

  var G = root.KTGeom || (typeof require === 'function' ? require('./geom.js') : null);
  var D = root.KTDisplay || (typeof require === 'function' ? require('./display.js') : null);
  var FT = 3.28084;

  var KIND_LABEL = { ruler: 'Ruler', shadow: 'Shadow height', path: 'Path', box: 'Box area', poly: 'Polygon area' };

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function fmtVal(v) {
    var a = Math.abs(v);
    return v.toFixed(a >= 100 ? 0 : a >= 10 ? 1 : 2);
  }

  // Both unit systems, always: "12.3 ± 0.45 m (40.4 ± 1.48 ft)".
  function fmtMeasure(v, sigma, area) {
    if (!finite(v)) return 'n/a';
    var f = area ? FT * FT : FT;
    var mu = area ? ' m²' : ' m';
    var fu = area ? ' ft²' : ' ft';
    var known = finite(sigma);
    return fmtVal(v) + (known ? ' ± ' + fmtVal(sigma) : '') + mu + ' (' + fmtVal(v * f) +
      (known ? ' ± ' + fmtVal(sigma * f) : '') + fu + ')';
  }

  function pickPx(zoom) {
    return Math.max(1, 1.5 / zoom);
  }

  function storageBase(meta) {
    var m = meta || {};
    return 'ktr.measure.' + (m.title || '') + '|' + (m.input_file || '') + '|' + (m.generated_utc || '');
  }

  function newId(now, random) {
    return 'm' + now.toString(36) + Math.floor(random * 100).toString(36);
  }

  function sideWord(side) {
    return { port: 'Port', starboard: 'Starboard', down: 'Down' }[side] || 'Channel';
  }

  function buildViews(report, hidePositions) {
    var r = report || {};
    var views = [];
    var port = null;
    var starboard = null;
    (r.pingsets || []).forEach(function (set) {
      if (!set || !set.width || !set.height || !set.pings) return;
      var view = {
        id: 'ps' + set.ch, kind: 'wf', label: sideWord(set.side) + ' waterfall (ch ' + set.ch + ')',
        W: set.width, H: set.height, image: set.image, intensity: set.intensity, tone: set.tone,
        cmap: 'grayscale', side: set.side, wf: G.Waterfall(set, set.width, set.height, hidePositions),
      };
      views.push(view);
      if (set.side === 'port' && set.intensity && !port) port = view;
      if (set.side === 'starboard' && set.intensity && !starboard) starboard = view;
    });
    if (port && starboard) {
      var wh = Math.max(port.W, starboard.W);
      views.splice(views.indexOf(starboard) + 1, 0, {
        id: 'stitch', kind: 'stitch', label: 'Stitched port | starboard (display only)', W: 2 * wh,
        H: Math.max(port.H, starboard.H), halfW: wh, intensity: port.intensity, tone: port.tone,
        cmap: 'grayscale', port: port, starboard: starboard,
      });
    }
    if (r.geo && !hidePositions) {
      views.push({
        id: 'mos', kind: 'mos', label: 'Georeferenced mosaic', W: r.geo.width, H: r.geo.height,
        image: r.geo.image, intensity: r.geo.intensity, tone: r.geo.tone, cmap: 'amber', mos: G.Mosaic(r.geo),
      });
    }
    return views;
  }

  function capitalised(text) {
    return text.charAt(0).toUpperCase() + text.slice(1);
  }

  function sourceLine(source, alt) {
    if (!source || source === 'none') return null;
    if (source === 'mixed') return 'sensor height source differs between the two points';
    var text = G.SRC_TEXT[source] || source;
    if (alt && alt.h > 0) text += ' (' + fmtVal(alt.h) + ' m ± ' + fmtVal(alt.sh) + ')';
    return text;
  }

  function handOf(hand) {
    return hand && hand.on && hand.h > 0 ? { h: hand.h, sh: hand.sh } : null;
  }

  function emptyValues() {
    return {
      distance_m: null, distance_unc_m: null, along_m: null, along_unc_m: null, across_m: null,
      across_unc_m: null, length_m: null, length_unc_m: null, area_m2: null, area_unc_m2: null,
      height_m: null, height_unc_m: null, fish_height_m: null, fish_height_unc_m: null,
      fish_height_source: null,
    };
  }

  function computeWaterfall(kind, view, pts, hand, px, out) {
    var wf = view.wf;
    var h = handOf(hand);
    var points = pts.map(function (q) { return wf.point(q.x, q.y, px, h); });
    var v = out.values;
    var res;
    var source = null;
    var alt = points.length ? points[0].alt : null;
    if (kind === 'ruler' && points.length >= 2) {
      res = G.wfRuler(wf, points[0], points[1]);
      source = res.source;
      if (finite(res.distance)) out.rows.push(['Distance', fmtMeasure(res.distance, res.sigma)]);
      if (finite(res.along)) out.rows.push(['Along track', fmtMeasure(res.along, res.sigmaAlong)]);
      if (finite(res.across)) {
        out.rows.push([res.acrossIsDepth ? 'Across (depth)' : 'Across track (ground)', fmtMeasure(res.across, res.sigmaAcross)]);
      }
      out.ok = finite(res.distance) || finite(res.along) || finite(res.across);
      out.rows.push(['Slant range', fmtVal(points[0].r) + ' m to ' + fmtVal(points[1].r) + ' m']);
      Object.assign(v, { distance_m: res.distance, distance_unc_m: res.sigma, along_m: res.along,
        along_unc_m: res.sigmaAlong, across_m: res.across, across_unc_m: res.sigmaAcross });
    } else if (kind === 'shadow' && points.length >= 2) {
      res = G.wfShadowHeight(wf, points[0], points[1], h);
      var inp = res.inputs;
      source = inp ? inp.source : null;
      if (inp) alt = { h: inp.H, sh: inp.sH };
      if (finite(res.h)) {
        out.rows.push(['Height above the bottom', fmtMeasure(res.h, res.sigma)]);
        out.rows.push(['Inputs', 'fish height H = ' + fmtVal(inp.H) + ' ± ' + fmtVal(inp.sH) +
          '; shadow starts at slant ' + fmtVal(inp.r1) + ' m (ground ' + fmtVal(res.g1) + ' m), ends at slant ' +
          fmtVal(inp.r2) + ' m (ground ' + fmtVal(res.g2) + ' m); marker ± ' + fmtVal(inp.sr) + ' m']);
        out.rows.push(['Shadow length on the bottom', fmtVal(res.g2 - res.g1) + ' m']);
        out.rows.push(['Rule', res.rule]);
        out.ok = true;
        Object.assign(v, { height_m: res.h, height_unc_m: res.sigma });
      } else {
        out.rows.push(['Height', 'cannot be computed']);
      }
      if (inp) Object.assign(v, { fish_height_m: inp.H, fish_height_unc_m: inp.sH });
      res.assumptions = ['flat bottom'];
    } else if (kind === 'path' && points.length >= 2) {
      res = G.wfPath(wf, points);
      source = res.source;
      if (finite(res.length)) {
        out.rows.push(['Path length', fmtMeasure(res.length, res.sigma)]);
        out.ok = true;
        Object.assign(v, { length_m: res.length, length_unc_m: res.sigma });
      }
      out.rows.push(['Points', String(points.length)]);
    } else if ((kind === 'box' || kind === 'poly') && points.length >= 3) {
      res = G.wfArea(wf, points);
      source = res.source;
      if (finite(res.area)) {
        out.rows.push(['Area', fmtMeasure(res.area, res.sigma, true)]);
        out.ok = true;
        Object.assign(v, { area_m2: res.area, area_unc_m2: res.sigma });
      }
    } else {
      return;
    }
    out.warnings = out.warnings.concat(res.warnings || []);
    out.assumptions = out.assumptions.concat(res.assumptions || []);
    if (kind !== 'shadow' && alt && alt.ok) Object.assign(v, { fish_height_m: alt.h, fish_height_unc_m: alt.sh });
    v.fish_height_source = h ? 'hand' : source;
    out.source = sourceLine(source, alt);
    if (out.source) {
      if (source === 'first_return' || source === 'hand') out.warnings.push(capitalised(out.source));
      else if (kind === 'shadow') out.assumptions.push(out.source);
    }
    out.positions = points.map(function (q) { return q.position; });
  }

  function computeMosaic(kind, view, pts, px, out) {
    var mos = view.mos;
    var res;
    var v = out.values;
    if (kind === 'ruler' && pts.length >= 2) {
      res = G.mosRuler(mos, pts[0], pts[1], px);
      out.rows.push(['Distance', fmtMeasure(res.distance, res.sigma)]);
      Object.assign(v, { distance_m: res.distance, distance_unc_m: res.sigma });
    } else if (kind === 'path' && pts.length >= 2) {
      res = G.mosPath(mos, pts, px);
      out.rows.push(['Path length', fmtMeasure(res.length, res.sigma)]);
      Object.assign(v, { length_m: res.length, length_unc_m: res.sigma });
    } else if ((kind === 'box' || kind === 'poly') && pts.length >= 3) {
      res = G.mosArea(mos, pts, px);
      out.rows.push(['Area', fmtMeasure(res.area, res.sigma, true)]);
      Object.assign(v, { area_m2: res.area, area_unc_m2: res.sigma });
    } else {
      return;
    }
    out.ok = true;
    out.warnings = out.warnings.concat(res.warnings);
    out.assumptions = out.assumptions.concat(res.assumptions);
    out.positions = pts.map(function (q) { return mos.toLatLon(q.x, q.y); });
  }

  // One measurement's rows, warnings and raw values, recomputed from its points.
  function compute(kind, view, pts, hand, px) {
    var out = { rows: [], warnings: [], assumptions: [], ok: false, values: emptyValues(), source: null, positions: [] };
    try {
      if (view.kind === 'wf') computeWaterfall(kind, view, pts || [], hand, px || 1, out);
      else if (view.kind === 'mos') computeMosaic(kind, view, pts || [], px || 1, out);
    } catch (e) {
      out.ok = false;
      out.warnings.push('could not compute: ' + (e && e.message ? e.message : String(e)));
    }
    return out;
  }

  var FIELDS = ['name', 'kind', 'view', 'distance_m', 'distance_unc_m', 'along_m', 'along_unc_m',
    'across_m', 'across_unc_m', 'length_m', 'length_unc_m', 'area_m2', 'area_unc_m2', 'height_m',
    'height_unc_m', 'fish_height_m', 'fish_height_unc_m', 'fish_height_source', 'lat', 'lon',
    'warnings', 'assumptions', 'recording', 'display_settings'];

  function placed(positions) {
    return (positions || []).filter(function (p) { return p && finite(p[0]) && finite(p[1]); });
  }

  function exportRows(saved, views, display, meta, hidePositions) {
    var byId = {};
    views.forEach(function (v) { byId[v.id] = v; });
    var rows = [];
    (saved || []).forEach(function (m) {
      var view = byId[m.view];
      if (!view) return;
      var res = compute(m.kind, view, m.pts, m.hand, 1);
      var pos = hidePositions ? [] : placed(res.positions);
      var row = { name: m.name, kind: m.kind, view: view.label };
      Object.assign(row, res.values);
      row.lat = pos.length ? (pos.reduce(function (s, p) { return s + p[0]; }, 0) / pos.length).toFixed(7) : '';
      row.lon = pos.length ? (pos.reduce(function (s, p) { return s + p[1]; }, 0) / pos.length).toFixed(7) : '';
      row.warnings = res.warnings.join(' | ');
      row.assumptions = res.assumptions.join(' | ');
      row.recording = (meta && meta.title) || '';
      var stored = display && display[view.id];
      row.display_settings = JSON.stringify(stored || (view.tone ? D.balanced(view.tone, view.cmap) : {}));
      rows.push({ row: row, positions: pos });
    });
    return rows;
  }

  function csvCell(v) {
    if (v === null || v === undefined) return '';
    var text = typeof v === 'number' ? (finite(v) ? String(Number(v.toFixed(5))) : '') : String(v);
    return /[",\n\r]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  function csvText(rows) {
    return [FIELDS.join(',')].concat(rows.map(function (r) {
      return FIELDS.map(function (f) { return csvCell(r.row[f]); }).join(',');
    })).join('\n');
  }

  function geojsonText(rows, display, hidePositions) {
    var features = rows.map(function (r) {
      var coords = r.positions.map(function (p) { return [Number(p[1].toFixed(7)), Number(p[0].toFixed(7))]; });
      var geometry = null;
      if ((r.row.kind === 'box' || r.row.kind === 'poly') && coords.length >= 3) {
        geometry = { type: 'Polygon', coordinates: [coords.concat([coords[0]])] };
      } else if (coords.length === 1) {
        geometry = { type: 'Point', coordinates: coords[0] };
      } else if (coords.length > 1) {
        geometry = { type: 'LineString', coordinates: coords };
      }
      var props = {};
      FIELDS.forEach(function (f) {
        var v = r.row[f];
        props[f] = typeof v === 'number' && !finite(v) ? null : v;
      });
      props.positions_note = hidePositions ? 'positions withheld' : coords.length
        ? 'waterfall points are placed from the ping position, GPS course and ground range; accuracy is that of the GPS and the flat-bottom assumption'
        : 'no positions';
      return { type: 'Feature', geometry: geometry, properties: props };
    });
    return JSON.stringify({ type: 'FeatureCollection', display_settings: display || {}, features: features }, null, 1);
  }

  function baseName(title) {
    return (title || 'survey').replace(/[^A-Za-z0-9._-]+/g, '_');
  }

  var TOOLS = [
    { key: 'pan', label: 'Move', need: 0, help: 'Drag to move, wheel or pinch to zoom. Pick a tool above to measure.' },
    { key: 'ruler', label: 'Ruler', need: 2, help: 'Tap or click two points.' },
    { key: 'path', label: 'Path', need: 2, more: true, help: 'Tap points along the path, as many as you like.' },
    { key: 'box', label: 'Box area', need: 4, help: 'Tap two opposite corners of the box.' },
    { key: 'poly', label: 'Polygon area', need: 3, more: true, help: 'Tap the corners of the area (3 or more).' },
    { key: 'shadow', label: 'Shadow height', need: 2, help: 'Tap where the shadow starts (right behind the object) and where it ends.' },
  ];
  var REGION_TOOLS = [
    { key: 'circle', label: 'Circle', help: 'Drag out a circle around what you want looked at.' },
    { key: 'rect', label: 'Box', help: 'Drag out a box around what you want looked at.' },
    { key: 'lasso', label: 'Lasso', help: 'Draw around it with your finger or mouse.' },
  ];
  function toolOf(key) {
    return TOOLS.filter(function (t) { return t.key === key; })[0] || TOOLS[0];
  }

  // The tool's help text, with the count of points short of what it needs.
  function readoutHead(key, count) {
    var t = toolOf(key);
    var text = t.help;
    if (t.need && key !== 'box' && count < t.need) {
      text += ' (' + count + ' of ' + t.need + (t.more ? '+' : '') + ' points)';
    }
    return text;
  }

  // Box corners from two taps: first, the second's x at the first's y, second, the first's x
  // at the second's y.
  function boxCorners(a, b) {
    return [a, { x: b.x, y: a.y }, b, { x: a.x, y: b.y }];
  }

  // Where a new tap goes: ruler and shadow start anew on a third tap, a box on its third.
  function addPoint(tool, pts, q) {
    if (tool === 'box') {
      if (pts.length === 1) return boxCorners(pts[0], q);
      return [q];
    }
    if ((tool === 'ruler' || tool === 'shadow') && pts.length >= 2) return [q];
    return pts.concat([q]);
  }

  function wcDefault(view, report) {
    var setting = { frac: 0, edge: true, gap: false, bal: false };
    if (view.kind === 'mos') {
      var geo = (report && report.geo) || {};
      var note = (report && report.meta && report.meta.water_column) || '';
      setting.frac = typeof geo.wc_default_pct === 'number' ? geo.wc_default_pct / 100
        : note.indexOf('water column: remove') >= 0 ? 1 : -1;
    }
    return setting;
  }
  function runRemoved(report) {
    return ((report && report.meta && report.meta.water_column) || '').indexOf('water column: remove') >= 0;
  }
  // The steps a view offers: [frac, enabled] for Keep, 25, 50, 75 and Remove.
  function wcSteps(view, report, usable) {
    return [0, 0.25, 0.5, 0.75, 1].map(function (f) {
      if (view.kind === 'mos') {
        var has = !!(report && report.geo && report.geo.wc_variants);
        return [f, has && (f < 1 || runRemoved(report))];
      }
      return [f, !!usable && (view.kind === 'stitch' || (view.kind === 'wf' && !view.wf.down))];
    });
  }
  // The mosaic's intensity picture for a step (-1: as the run left it).
  function mosaicIntensity(geo, frac) {
    if (frac === -1 || frac >= 1) return geo.intensity;
    var v = geo.wc_variants || {};
    return v[String(Math.round(frac * 100))] || geo.intensity;
  }
  function mosaicMeasurable(frac) {
    return frac === -1 || frac >= 1;
  }

  function rangeText(a, digits) {
    return a[0].toFixed(digits) + '..' + a[1].toFixed(digits);
  }

  // A drawn region (circle: centre and edge point; rect: two corners; lasso: vertices) as the
  // summary a closer-look request carries, plus its text.
  function regionSummary(view, shape, pts, views, hand, hidePositions) {
    var box = pts;
    if (shape === 'circle') {
      var r = Math.hypot(pts[1].x - pts[0].x, pts[1].y - pts[0].y);
      box = [{ x: pts[0].x - r, y: pts[0].y - r }, { x: pts[0].x + r, y: pts[0].y + r }];
    }
    var out = { shape: shape === 'rect' ? 'box' : shape };
    var text;
    if (view.kind === 'wf') {
      var wf = view.wf;
      var reg = G.wfRegion(wf, box);
      out.ch = reg.ch;
      out.side = reg.side;
      out.ping = reg.ping;
      out.sample = reg.sample;
      if (!hidePositions && reg.lat) { out.lat = reg.lat; out.lon = reg.lon; }
      text = view.label + ': pings ' + reg.ping[0] + '..' + reg.ping[1] + ', samples ' + reg.sample[0] + '..' + reg.sample[1];
      if (out.lat) text += ' (' + rangeText(out.lat, 5) + ', ' + rangeText(out.lon, 5) + ')';
      if (shape === 'lasso') {
        out.poly = pts.map(function (q) {
          var p = wf.ping(q.y);
          return [Number(p.toFixed(1)), Number(wf.sample(q.x, p).toFixed(1))];
        });
        var mid = Math.round((reg.ping[0] + reg.ping[1]) / 2);
        var alt = wf.altitude(mid, handOf(hand));
        out.alt_src = alt.source;
        out.alt_m = alt.h > 0 ? Number(alt.h.toFixed(2)) : null;
      }
    } else {
      var mos = view.mos;
      var corners = [mos.toLatLon(box[0].x, box[0].y), mos.toLatLon(box[1].x, box[1].y)];
      var lat = [Math.min(corners[0][0], corners[1][0]), Math.max(corners[0][0], corners[1][0])];
      var lon = [Math.min(corners[0][1], corners[1][1]), Math.max(corners[0][1], corners[1][1])];
      if (!hidePositions) { out.lat = lat; out.lon = lon; }
      out.side = 'mosaic';
      text = 'mosaic: ' + rangeText(lat, 5) + ', ' + rangeText(lon, 5);
      var wfs = views.filter(function (v) { return v.kind === 'wf'; }).map(function (v) { return v.wf; });
      var hit = G.mosaicToPing(wfs, (lat[0] + lat[1]) / 2, (lon[0] + lon[1]) / 2);
      if (hit) {
        var p0 = Math.round(hit.ping);
        var m = mos.mPerPx((box[0].y + box[1].y) / 2);
        var half = Math.max(Math.abs(box[1].x - box[0].x), Math.abs(box[1].y - box[0].y)) * m / hit.wf.sp(p0) / 2;
        out.ch = hit.wf.set.ch;
        out.side_of_track = hit.wf.side;
        out.ping = [Math.max(0, p0 - 20), p0 + 20];
        out.sample = [Math.max(0, Math.round(hit.sample - half)), Math.round(hit.sample + half)];
        text += ' (nearest pings ' + out.ping[0] + ' to ' + out.ping[1] + ', ' + hit.wf.side + ')';
      } else {
        text += ' (no ping covers this spot)';
      }
    }
    if (hidePositions) text = text.replace(/ \(.*\)$/, '');
    return { region: out, text: text };
  }

  var KTMeasure = {
    KIND_LABEL: KIND_LABEL, fmtVal: fmtVal, fmtMeasure: fmtMeasure, pickPx: pickPx,
    storageBase: storageBase, newId: newId, buildViews: buildViews, compute: compute,
    exportRows: exportRows, csvText: csvText, geojsonText: geojsonText, baseName: baseName,
    FIELDS: FIELDS, TOOLS: TOOLS, REGION_TOOLS: REGION_TOOLS, readoutHead: readoutHead,
    boxCorners: boxCorners, addPoint: addPoint, wcDefault: wcDefault, wcSteps: wcSteps,
    mosaicIntensity: mosaicIntensity, mosaicMeasurable: mosaicMeasurable, regionSummary: regionSummary,
    runRemoved: runRemoved, capitalised: capitalised,
  };
  if (typeof module === 'object' && module.exports) module.exports = KTMeasure;
  root.KTMeasure = KTMeasure;

})(typeof window !== 'undefined' ? window : globalThis);
