// Measuring geometry of the report: picked picture points to distances, areas and heights with
// a one-sigma uncertainty. Pure functions, no page access; "none" is null throughout.
(function (root) {
  'use strict';

  var EARTH_R = root.KTShared.EARTH_R;
  var DEG = Math.PI / 180;
  var MERC_HALF = 20037508.34;
  var MERC_R = 6378137;

  var SRC_TEXT = {
    altimeter: 'fish height from an altimeter',
    first_return: 'fish height estimated from the first bottom return, no altimeter',
    depth_sounder: 'sensor height = echo-sounder depth below the transducer',
    none: 'no height value in this recording',
    hand: 'fish height entered by hand',
  };

  var W_DOWN = 'down-looking channel: across the picture is depth below the transducer, not distance on the bottom';
  var W_NADIR = 'a point is within 1.3 x the sensor height of the nadir: ground range there is very uncertain';
  var W_NO_ACROSS = 'across-track distance cannot be computed: ';
  var W_IN_WATER = 'a point is inside the water column (closer than the bottom)';
  var W_NO_POS = 'no positions in this recording: along-track distance unknown';
  var W_OFF = 'a point is past the end of the recorded range';
  var W_SLOW = 'boat nearly stopped or GPS speed unreliable here: along-track distance is uncertain';
  var W_SLOW_ANY = 'boat nearly stopped or GPS speed unreliable: along-track distance is uncertain';
  var A_SLANT = 'image is slant range (columns = distance from the transducer through the water, not along the bottom)';
  var A_FLAT = 'flat bottom: ground range = sqrt(slant^2 - height^2) at each ping';
  var A_ALONG = 'along track from the GPS fixes against the ping clock (speed smoothed over 5 s); the GPS position error itself is not included';
  var A_ALONG_SOG = 'along track from the recorded speed over ground against the ping clock; the error of that speed itself is not included';
  var SHADOW_RULE = 'height = H x (1 - g_start / g_end); g = sqrt(r^2 - H^2); start and end where the brightness crosses the level midway between shadow and background';

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function per(v, i) {
    if (Array.isArray(v)) return v[clamp(i, 0, v.length - 1)];
    return v;
  }

  function lerp(a, p) {
    if (!a || a.length === 0) return NaN;
    var q = clamp(p, 0, a.length - 1);
    var i = Math.floor(q);
    var j = Math.min(i + 1, a.length - 1);
    return a[i] + (a[j] - a[i]) * (q - i);
  }

  function mean(a, b) {
    return (a + b) / 2;
  }

  // Median as the element at count / 2 of the sorted values (upper median).
  function median(values) {
    if (values.length === 0) return 0;
    var sorted = values.slice().sort(function (a, b) { return a - b; });
    return sorted[Math.floor(sorted.length / 2)];
  }

  // Metres between two [lat, lon] pairs.
  function haversine(a, b) {
    return root.KTShared.distanceM(a[0], a[1], b[0], b[1]);
  }

  function offset(ll, bearingDeg, d) {
    var b = bearingDeg * DEG;
    var lat = ll[0] + (d * Math.cos(b) / EARTH_R) / DEG;
    var lon = ll[1] + (d * Math.sin(b) / (EARTH_R * Math.max(Math.cos(ll[0] * DEG), 1e-6))) / DEG;
    return [lat, lon];
  }

  var merc = {
    toLatLon: function (x, y) {
      return [(2 * Math.atan(Math.exp(y * Math.PI / MERC_HALF)) - Math.PI / 2) / DEG,
        x * 180 / MERC_HALF];
    },
    fromLatLon: function (lat, lon) {
      return [lon * MERC_HALF / 180, Math.log(Math.tan((90 + lat) * Math.PI / 360)) / Math.PI * MERC_HALF];
    },
  };

  function groundRange(r, h) {
    return r > h && h >= 0 ? Math.sqrt(r * r - h * h) : null;
  }

  function groundSigma(r, h, sr, sh) {
    var g = groundRange(r, h);
    if (g === null || g === 0) return null;
    return Math.hypot((r / g) * sr, (h / g) * sh);
  }

  function shadowRatio(H, r1, r2) {
    var g1 = groundRange(r1, H);
    var g2 = groundRange(r2, H);
    if (g1 === null || g2 === null || g2 <= g1) return null;
    return { h: H * (1 - g1 / g2), g1: g1, g2: g2 };
  }

  function shadowHeight(H, r1, r2, sH, sr1, sr2) {
    var base = shadowRatio(H, r1, r2);
    if (base === null) return null;
    var step = 1e-4;
    function derivative(f) {
      var up = f(step);
      var down = f(-step);
      return up === null || down === null ? 0 : (up.h - down.h) / (2 * step);
    }
    var dH = derivative(function (e) { return shadowRatio(H + e, r1, r2); });
    var d1 = derivative(function (e) { return shadowRatio(H, r1 + e, r2); });
    var d2 = derivative(function (e) { return shadowRatio(H, r1, r2 + e); });
    return { h: base.h, sigma: Math.hypot(dH * sH, d1 * sr1, d2 * sr2), g1: base.g1, g2: base.g2 };
  }

  function signedSum(points) {
    var sum = 0;
    for (var i = 0; i < points.length; i++) {
      var a = points[i];
      var b = points[(i + 1) % points.length];
      sum += a.x * b.y - b.x * a.y;
    }
    return sum;
  }

  function polyArea(points) {
    return Math.abs(signedSum(points)) / 2;
  }

  function polyAreaSigma(points, sigmas) {
    var n = points.length;
    if (n === 0) return 0;
    var s = signedSum(points) >= 0 ? 1 : -1;
    var total = 0;
    for (var i = 0; i < n; i++) {
      var p = points[(i - 1 + n) % n];
      var q = points[(i + 1) % n];
      var dx = s * (q.y - p.y) / 2;
      var dy = -s * (q.x - p.x) / 2;
      total += Math.pow(dx * sigmas[i].x, 2) + Math.pow(dy * sigmas[i].y, 2);
    }
    return Math.sqrt(total);
  }

  function dispD(r, h, frac) {
    if (frac >= 1) return r < h ? -1 : Math.sqrt(r * r - h * h);
    return r - frac * h;
  }

  function dispR(D, h, frac) {
    return frac >= 1 ? Math.sqrt(D * D + h * h) : D + frac * h;
  }

  // Heights for drawing: gaps filled from the last earlier (then next later) height and
  // smoothed by a running median over 31 pings, so the drawn edge does not jump.
  function drawingHeights(set, n) {
    var alt = set.alt || [];
    var raw = new Array(n);
    var last = 0;
    for (var i = 0; i < n; i++) {
      var a = alt[i];
      if (a > 0) last = a;
      raw[i] = last;
    }
    var next = 0;
    for (var k = n - 1; k >= 0; k--) {
      if (alt[k] > 0) next = alt[k];
      if (raw[k] === 0) raw[k] = next;
    }
    var out = new Array(n);
    var filled = new Array(n);
    var bads = set.alt_bads || [];
    for (var j = 0; j < n; j++) {
      out[j] = median(raw.slice(Math.max(0, j - 15), Math.min(n, j + 16)));
      filled[j] = !(alt[j] > 0) || !!bads[j];
    }
    return { h: out, filled: filled };
  }

  function Waterfall(set, width, height, hidePositions) {
    if (!(this instanceof Waterfall)) return new Waterfall(set, width, height, hidePositions);
    this.set = set || {};
    this.W = width || this.set.width || 1;
    this.H = height || this.set.height || 1;
    this.n = this.set.pings || 0;
    this.reversed = !!this.set.reversed;
    this.side = this.set.side || 'other';
    this.down = this.side === 'down' || this.side === 'other';
    this.lat = null;
    this.lon = null;
    if (this.set.has_positions && !hidePositions) {
      var dlat = this.set.dlat || [];
      var dlon = this.set.dlon || [];
      var a = Math.round(this.set.lat0 * 1e7);
      var o = Math.round(this.set.lon0 * 1e7);
      this.lat = new Array(this.n);
      this.lon = new Array(this.n);
      for (var i = 0; i < this.n; i++) {
        a += dlat[i] || 0;
        o += dlon[i] || 0;
        this.lat[i] = a / 1e7;
        this.lon[i] = o / 1e7;
      }
    }
    this._draw = null;
  }

  Waterfall.prototype = {
    ns: function (p) { return per(this.set.ns, Math.round(p)); },
    sp: function (p) { return per(this.set.sp, Math.round(p)); },
    ping: function (y) { return clamp(y * this.n / this.H - 0.5, 0, Math.max(0, this.n - 1)); },
    row: function (p) { return (p + 0.5) * this.H / this.n; },
    sample: function (x, p) { return (x - 0.5) * (this.ns(p) - 1) / Math.max(1, this.W - 1); },
    col: function (sample, p) { return sample * Math.max(1, this.W - 1) / (this.ns(p) - 1) + 0.5; },
    spacing: function (p) { return this.sp(p); },
    colM: function (p) { return this.sp(p) * (this.ns(p) - 1) / Math.max(1, this.W - 1); },
    slant: function (x, p) {
      var s = this.sample(x, p);
      return (this.reversed ? this.ns(p) - 1 - s : s) * this.sp(p);
    },
    xOfSlant: function (r, p) {
      var s = r / this.sp(p);
      return this.col(this.reversed ? this.ns(p) - 1 - s : s, p);
    },
    dataEdgeX: function (p) {
      var vl = per(this.set.vl, Math.round(p));
      return this.col(this.reversed ? this.ns(p) - vl : vl - 1, p);
    },
    altitude: function (p, hand) {
      if (hand && hand.h > 0) {
        return { h: hand.h, sh: hand.sh > 0 ? hand.sh : Math.max(0.1, 0.1 * hand.h), source: 'hand', ok: true };
      }
      var set = this.set;
      var i = Math.round(p);
      var h = per(set.alt || [], i);
      if (!(h > 0)) {
        return { h: 0, sh: 0, source: 'none', ok: false, reason: 'no height value at this ping' };
      }
      var source = set.alt_src || 'none';
      if (per(set.alt_bads || [], i)) {
        return {
          h: h, sh: 0, source: source, ok: false,
          reason: source === 'first_return'
            ? 'the first-return pick is lost or unstable here, so the fish height cannot be computed (type a height if you know it)'
            : 'the height value is unstable here',
        };
      }
      var hl = lerp(set.alt, p);
      var sh = per(set.alt_sigma || [], i);
      return { h: hl, sh: sh > 0 ? sh : Math.max(0.05, 0.03 * hl), source: source, ok: true };
    },
    along: function (p) {
      var s = this.set.s;
      if (!s || s.length === 0) return null;
      var last = this.n - 1;
      return {
        s: lerp(s, p),
        u: lerp(this.set.u || [], p),
        stepM: Math.abs(lerp(s, Math.min(p + 1, last)) - lerp(s, Math.max(p - 1, 0))) / 2,
      };
    },
    course: function (p) {
      var i = Math.round(p);
      var c = per(this.set.crs || [], i);
      if (c >= 0) return c;
      var h = per(this.set.hdg || [], i);
      return h >= 0 ? h : null;
    },
    position: function (p) {
      return this.lat ? [lerp(this.lat, p), lerp(this.lon, p)] : null;
    },
    point: function (x, y, pickPx, hand) {
      var p = this.ping(y);
      var r = this.slant(x, p);
      var sp = this.sp(p);
      var pt = {
        x: x, y: y, p: p, r: r,
        sr: Math.max(Math.max(1, pickPx || 0) * this.colM(p), 4 * sp, 0.15),
        alt: this.altitude(p, hand),
        side: this.side,
        offData: this.reversed ? x < this.dataEdgeX(p) - 0.5 : x > this.dataEdgeX(p) + 0.5,
        g: null, sg: null, nearNadir: false, s: null, u: null, stepM: null,
        t: lerp(this.set.t || [], p), position: null,
      };
      if (!this.down && pt.alt.ok) {
        pt.g = groundRange(r, pt.alt.h);
        pt.sg = groundSigma(r, pt.alt.h, pt.sr, pt.alt.sh);
        pt.nearNadir = pt.g === null || r < 1.3 * pt.alt.h;
      }
      var al = this.along(p);
      if (al) {
        pt.s = al.s;
        pt.u = al.u;
        pt.stepM = al.stepM;
      }
      var c = this.course(p);
      if (!this.down && pt.g !== null && this.lat && c !== null) {
        pt.position = offset(this.position(p), this.side === 'starboard' ? c + 90 : c - 90, pt.g);
      } else if (this.down && this.lat) {
        pt.position = this.position(p);
      }
      return pt;
    },
    heights: function () {
      if (!this._draw) this._draw = drawingHeights(this.set, this.n);
      return this._draw;
    },
    drawHeight: function (p) {
      var d = this.heights().h;
      return d.length ? d[clamp(Math.round(p), 0, d.length - 1)] : 0;
    },
    drawnX: function (D, p) {
      var cm = this.colM(p);
      return this.reversed ? this.W - 0.5 - D / cm : 0.5 + D / cm;
    },
    toDisplayX: function (x, y, frac) {
      var p = this.ping(y);
      var D = dispD(this.slant(x, p), this.drawHeight(p), frac);
      return D < 0 ? null : this.drawnX(D, p);
    },
    fromDisplayX: function (xd, y, frac) {
      var p = this.ping(y);
      var cm = this.colM(p);
      var D = this.reversed ? (this.W - 0.5 - xd) * cm : (xd - 0.5) * cm;
      if (D < 0) return null;
      return this.xOfSlant(dispR(D, this.drawHeight(p), frac), p);
    },
    edgeX: function (y, frac) {
      var p = this.ping(y);
      return this.drawnX(frac >= 1 ? 0 : this.drawHeight(p) * (1 - frac), p);
    },
  };

  function commonSource(points) {
    var src = points[0].alt.source;
    for (var i = 1; i < points.length; i++) {
      if (points[i].alt.source !== src) return 'mixed';
    }
    return src;
  }

  function sourceNotes(source, warnings) {
    if (source === 'first_return') {
      warnings.push('fish height estimated from the first bottom return, no altimeter (it changes with tow speed and cable out)');
    } else if (source === 'hand') {
      warnings.push('fish height entered by hand');
    }
  }

  function wfRuler(wf, a, b) {
    var warnings = [];
    var source = commonSource([a, b]);
    var assumptions = [A_SLANT];
    if (SRC_TEXT[source]) assumptions.push(SRC_TEXT[source]);
    var out = { a: a, b: b, source: source, warnings: warnings, assumptions: assumptions,
      across: null, sigmaAcross: null, acrossIsDepth: false, along: null, sigmaAlong: null,
      distance: null, sigma: null };
    if (wf.down) {
      warnings.push(W_DOWN);
      out.across = Math.abs(b.r - a.r);
      out.sigmaAcross = Math.hypot(a.sr, b.sr);
      out.acrossIsDepth = true;
    } else if (a.g !== null && b.g !== null) {
      out.across = Math.abs(b.g - a.g);
      out.sigmaAcross = Math.hypot(a.sg, b.sg);
      assumptions.push(A_FLAT);
      sourceNotes(source, warnings);
      if (a.nearNadir || b.nearNadir) warnings.push(W_NADIR);
    } else {
      var bad = !a.alt.ok ? a.alt : !b.alt.ok ? b.alt : null;
      warnings.push(bad ? W_NO_ACROSS + bad.reason : W_IN_WATER);
    }
    if (a.s !== null && b.s !== null) {
      out.along = Math.abs(b.s - a.s);
      out.sigmaAlong = Math.hypot(mean(a.u, b.u) * out.along, mean(a.stepM, b.stepM));
      assumptions.push(wf.set.speed_basis === 'recorded' ? A_ALONG_SOG : A_ALONG);
      if (a.u >= 0.9 || b.u >= 0.9) warnings.push(W_SLOW);
    } else {
      warnings.push(W_NO_POS);
    }
    if (a.offData || b.offData) warnings.push(W_OFF);
    if (out.across !== null && out.along !== null) {
      out.distance = Math.hypot(out.across, out.along);
      out.sigma = out.distance === 0
        ? Math.hypot(out.sigmaAlong, out.sigmaAcross)
        : Math.sqrt(Math.pow(out.along * out.sigmaAlong, 2) +
            Math.pow(out.across * out.sigmaAcross, 2)) / out.distance;
    }
    return out;
  }

  function wfShadowHeight(wf, a, b, hand) {
    var warnings = [];
    var out = { warnings: warnings, h: null, sigma: null, rule: SHADOW_RULE, inputs: null };
    var pm = mean(a.p, b.p);
    var alt = wf.altitude(pm, hand);
    if (wf.down) {
      warnings.push('shadow height needs a side-scan channel');
      return out;
    }
    if (!alt.ok) {
      warnings.push(alt.reason || 'no sensor height');
      return out;
    }
    if (Math.abs(a.p - b.p) > 30) {
      warnings.push('the two points are more than 30 pings apart: pick them on the same shadow');
    }
    var near = a.r <= b.r ? a : b;
    var far = near === a ? b : a;
    var ms = Math.max(a.sr, b.sr);
    out.inputs = { H: alt.h, sH: alt.sh, r1: near.r, r2: far.r, sr: ms, source: alt.source, ping: pm };
    sourceNotes(alt.source, warnings);
    if (alt.source === 'none') warnings.push('no altitude lock');
    var res = shadowHeight(alt.h, near.r, far.r, alt.sh, ms, ms);
    if (res === null) {
      warnings.push('no height: the far end must be farther out than the start and both outside the water column');
      return out;
    }
    out.h = res.h;
    out.sigma = res.sigma;
    out.g1 = res.g1;
    out.g2 = res.g2;
    if (a.offData || b.offData) {
      warnings.push('the shadow runs off the recorded range: its far end is not the shadow end, so the height is wrong');
    }
    if (Math.abs(far.x - wf.dataEdgeX(far.p)) <= 4) {
      warnings.push('the far end is at the edge of the image: the shadow probably runs off the image');
    }
    if (near.r < 1.3 * alt.h) {
      warnings.push('object at the nadir (closer than 1.3 x the height): the rule is unreliable');
    }
    if (res.g2 - res.g1 < 3 * wf.sp(pm)) warnings.push('shadow shorter than 3 samples: too short to measure');
    if (res.sigma > res.h / 2) warnings.push('the uncertainty is more than half the height');
    return out;
  }

  // Points as (s along track, g ground range) metres with per-vertex sigmas.
  function wfMetric(wf, points) {
    var warnings = [];
    var out = { warnings: warnings, assumptions: [], verts: null, sigmas: null, source: null };
    if (points.some(function (q) { return q.s === null; })) {
      warnings.push(W_NO_POS);
      return out;
    }
    if (points.some(function (q) { return q.g === null || q.sg === null; })) {
      warnings.push('across-track distance cannot be computed at a point (inside the water column, or no usable sensor height)');
      return out;
    }
    var s0 = points[0].s;
    out.verts = points.map(function (q) { return { x: q.s, y: q.g }; });
    out.sigmas = points.map(function (q) {
      return { x: Math.hypot(q.stepM, q.u * Math.abs(q.s - s0)), y: q.sg };
    });
    out.u = points.map(function (q) { return q.u; });
    out.stepM = points.map(function (q) { return q.stepM; });
    if (points.some(function (q) { return q.nearNadir; })) warnings.push(W_NADIR);
    if (points.some(function (q) { return q.offData; })) warnings.push(W_OFF);
    if (points.some(function (q) { return q.u >= 0.9; })) warnings.push(W_SLOW_ANY);
    out.source = commonSource(points);
    sourceNotes(out.source, warnings);
    out.assumptions.push('image is slant range; flat bottom ground range at each ping');
    if (SRC_TEXT[out.source]) out.assumptions.push(SRC_TEXT[out.source]);
    out.assumptions.push(wf.set.speed_basis === 'recorded' ?
      'along track from the recorded speed over ground against the ping clock' :
      'along track from the GPS fixes against the ping clock');
    return out;
  }

  function wfPath(wf, points) {
    var m = wfMetric(wf, points);
    if (!m.verts) return m;
    var length = 0;
    var variance = 0;
    for (var i = 1; i < m.verts.length; i++) {
      var ds = Math.abs(m.verts[i].x - m.verts[i - 1].x);
      var dg = Math.abs(m.verts[i].y - m.verts[i - 1].y);
      var d = Math.hypot(ds, dg);
      var sa = Math.hypot(mean(m.u[i], m.u[i - 1]) * ds, mean(m.stepM[i], m.stepM[i - 1]));
      var sg = Math.hypot(m.sigmas[i].y, m.sigmas[i - 1].y);
      length += d;
      variance += d === 0 ? sa * sa + sg * sg : (Math.pow(ds * sa, 2) + Math.pow(dg * sg, 2)) / (d * d);
    }
    m.length = length;
    m.sigma = Math.sqrt(variance);
    return m;
  }

  function wfArea(wf, points) {
    var m = wfMetric(wf, points);
    if (!m.verts) return m;
    m.area = polyArea(m.verts);
    m.sigma = polyAreaSigma(m.verts, m.sigmas);
    return m;
  }

  function Mosaic(geo) {
    if (!(this instanceof Mosaic)) return new Mosaic(geo);
    this.geo = geo || {};
  }

  Mosaic.prototype = {
    toMerc: function (x, y) {
      var g = this.geo;
      return [g.min_x + x * g.res, g.min_y + (g.height - y) * g.res];
    },
    toLatLon: function (x, y) {
      var m = this.toMerc(x, y);
      return merc.toLatLon(m[0], m[1]);
    },
    fromLatLon: function (lat, lon) {
      var g = this.geo;
      var m = merc.fromLatLon(lat, lon);
      return [(m[0] - g.min_x) / g.res, g.height - (m[1] - g.min_y) / g.res];
    },
    mPerPx: function (y) {
      var lat = this.toLatLon(0, y)[0];
      return this.geo.res * Math.cos(lat * DEG) * (EARTH_R / MERC_R);
    },
    dist: function (a, b) {
      return Math.hypot(b.x - a.x, b.y - a.y) * this.mPerPx(mean(a.y, b.y));
    },
  };

  function mosaicWarnings(mos) {
    var d = mos.geo.heading_vs_course_deg;
    if (typeof d === 'number' && d >= 10) {
      return ['the mosaic is built with the file\'s heading, which differs from the GPS course by ' +
        d.toFixed(0) + ' deg (median): objects can be shifted or sheared; check against the waterfall'];
    }
    return [];
  }

  function mosRuler(mos, a, b, pickPx) {
    var m = mos.mPerPx(mean(a.y, b.y));
    var sp = Math.max(1, pickPx || 0) * m;
    var d = mos.dist(a, b);
    return {
      distance: d,
      sigma: Math.sqrt(2 * sp * sp + Math.pow(0.02 * d, 2)),
      warnings: mosaicWarnings(mos),
      assumptions: ['georeferenced mosaic (flat bottom ground range; positions and heading from the file)',
        'uncertainty: pick placement (at least 1 pixel = ' + m.toFixed(2) + ' m) at both points plus 2 % for the projection'],
    };
  }

  function mosPath(mos, points, pickPx) {
    var sp = points.length ? Math.max(1, pickPx || 0) * mos.mPerPx(points[0].y) : 0;
    var length = 0;
    var variance = 0;
    for (var i = 1; i < points.length; i++) {
      var d = mos.dist(points[i - 1], points[i]);
      length += d;
      variance += 2 * sp * sp + Math.pow(0.02 * d, 2);
    }
    return {
      length: length, sigma: Math.sqrt(variance), warnings: mosaicWarnings(mos),
      assumptions: ['georeferenced mosaic', 'uncertainty: pick placement (at least 1 pixel) at each point plus 2 %'],
    };
  }

  function mosArea(mos, points, pickPx) {
    var out = { area: 0, sigma: 0, warnings: mosaicWarnings(mos),
      assumptions: ['georeferenced mosaic', 'uncertainty: pick placement at each corner plus 4 % for the projection'] };
    if (points.length === 0) return out;
    var m = mos.mPerPx(points[0].y);
    var k = m / mos.geo.res;
    var sp = Math.max(1, pickPx || 0) * m;
    var corners = points.map(function (q) {
      var c = mos.toMerc(q.x, q.y);
      return { x: c[0] * k, y: c[1] * k };
    });
    var sigmas = corners.map(function () { return { x: sp, y: sp }; });
    out.area = polyArea(corners);
    var s = polyAreaSigma(corners, sigmas);
    out.sigma = Math.sqrt(s * s + Math.pow(0.04 * out.area, 2));
    return out;
  }

  function range2(a, b) {
    return a <= b ? [a, b] : [b, a];
  }

  function wfRegion(wf, points) {
    var xs = points.map(function (q) { return q.x; });
    var ys = points.map(function (q) { return q.y; });
    var left = Math.min.apply(null, xs), right = Math.max.apply(null, xs);
    var top = Math.min.apply(null, ys), bottom = Math.max.apply(null, ys);
    var p0 = Math.floor(wf.ping(top));
    var p1 = Math.ceil(wf.ping(bottom));
    var pm = Math.round(mean(p0, p1));
    var samples = range2(Math.floor(wf.sample(left, pm)), Math.ceil(wf.sample(right, pm)));
    var lats = [];
    var lons = [];
    [[left, top], [right, top], [right, bottom], [left, bottom]].forEach(function (c) {
      var pos = wf.point(c[0], c[1], 1).position;
      if (pos) {
        lats.push(pos[0]);
        lons.push(pos[1]);
      }
    });
    return {
      ch: wf.set.ch, side: wf.side, ping: [p0, p1], sample: samples,
      lat: lats.length ? [Math.min.apply(null, lats), Math.max.apply(null, lats)] : null,
      lon: lons.length ? [Math.min.apply(null, lons), Math.max.apply(null, lons)] : null,
    };
  }

  function mosaicToPing(waterfalls, lat, lon) {
    var best = null;
    var coslat = Math.cos(lat * DEG);
    waterfalls.forEach(function (wf) {
      if (wf.down || !wf.lat) return;
      for (var i = 0; i < wf.n; i++) {
        var dy = (lat - wf.lat[i]) * DEG * EARTH_R;
        var dx = (lon - wf.lon[i]) * DEG * EARTH_R * coslat;
        if (Math.abs(dx) > 200 || Math.abs(dy) > 200) continue;
        var c = wf.course(i);
        if (c === null) continue;
        var cr = c * DEG;
        var along = dx * Math.sin(cr) + dy * Math.cos(cr);
        var cross = dx * Math.cos(cr) - dy * Math.sin(cr);
        if (Math.abs(along) > 1.5) continue;
        if ((cross > 0) !== (wf.side === 'starboard')) continue;
        var alt = wf.altitude(i);
        if (!alt.ok) continue;
        if (best && Math.abs(along) >= Math.abs(best.along)) continue;
        var g = Math.abs(cross);
        var r = Math.hypot(g, alt.h);
        var sp = wf.sp(i);
        best = { wf: wf, ping: i, sample: wf.reversed ? wf.ns(i) - 1 - r / sp : r / sp, g: g, along: along };
      }
    });
    return best;
  }

  function chordDistance(q, a, b) {
    var len = Math.hypot(b.x - a.x, b.y - a.y) || 1;
    return Math.abs((b.x - a.x) * (a.y - q.y) - (a.x - q.x) * (b.y - a.y)) / len;
  }

  function rdp(points, eps) {
    if (points.length < 3) return points.slice();
    var a = points[0];
    var b = points[points.length - 1];
    var worst = 0;
    var at = 0;
    for (var i = 1; i < points.length - 1; i++) {
      var d = chordDistance(points[i], a, b);
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    if (worst <= eps) return [a, b];
    var head = rdp(points.slice(0, at + 1), eps);
    return head.slice(0, -1).concat(rdp(points.slice(at), eps));
  }

  function rdpClosed(points, eps) {
    if (points.length < 4) return points.slice();
    var first = points[0];
    var far = 0;
    var at = 0;
    for (var i = 1; i < points.length; i++) {
      var d = Math.hypot(points[i].x - first.x, points[i].y - first.y);
      if (d > far) {
        far = d;
        at = i;
      }
    }
    var one = rdp(points.slice(0, at + 1), eps);
    var two = rdp(points.slice(at).concat([first]), eps);
    return one.slice(0, -1).concat(two.slice(0, -1));
  }

  // Nadir gap from the intensity rows (linear levels): where the echo rises after the first
  // return gives the inner beam angle, and the uncovered half width at any height.
  function estimateGap(wf, rows, step) {
    step = step || 7;
    var sums = [];
    var counts = [];
    var heights = wf.heights().h;
    for (var i = 0; i < wf.n; i += step) {
      var h = heights[i];
      var row = typeof rows === 'function' ? rows(i) : rows[i];
      if (!(h > 0.3) || !row) continue;
      var sp = wf.sp(i);
      var b = Math.round(h / sp);
      var count = Math.min(400, Math.round(6 * h / sp));
      for (var k = 0; k < count; k++) {
        var idx = b + k;
        if (idx >= row.length) break;
        var v = row[wf.reversed ? row.length - 1 - idx : idx];
        sums[k] = (sums[k] || 0) + v;
        counts[k] = (counts[k] || 0) + 1;
      }
    }
    var m = sums.length;
    if (m < 30) return null;
    var prof = sums.map(function (s, k) { return s / counts[k]; });
    var w = Math.max(1, Math.round(m / 40));
    var smooth = prof.map(function (_, k) {
      var lo = Math.max(0, k - w), hi = Math.min(m - 1, k + w), t = 0;
      for (var j = lo; j <= hi; j++) t += prof[j];
      return t / (hi - lo + 1);
    });
    var plateau = median(smooth.slice(Math.floor(0.6 * m)));
    var low = Infinity;
    var kLo = 0;
    for (var q = 0; q < Math.floor(0.5 * m); q++) {
      if (smooth[q] < low) {
        low = smooth[q];
        kLo = q;
      }
    }
    if (!(plateau > 1.15 * low)) return { seen: false, theta: 0, half: function () { return 0; } };
    var kOn = kLo;
    while (kOn < m - 1 && smooth[kOn] < (low + plateau) / 2) kOn++;
    var withHeight = [];
    for (var z = 0; z < wf.n; z += 11) if (heights[z] > 0) withHeight.push(heights[z]);
    var hMed = withHeight.length ? median(withHeight) : 1;
    var rOn = hMed + kOn * wf.sp(0);
    var halfGap = Math.sqrt(Math.max(0, rOn * rOn - hMed * hMed));
    var theta = Math.atan(halfGap / hMed);
    return { seen: true, theta: theta, half: function (hh) { return hh * Math.tan(theta); } };
  }

  var KTGeom = {
    dispD: dispD, dispR: dispR, estimateGap: estimateGap, rdpClosed: rdpClosed, EARTH_R: EARTH_R,
    haversine: haversine, offset: offset, merc: merc, groundRange: groundRange,
    groundSigma: groundSigma, shadowHeight: shadowHeight, Waterfall: Waterfall, wfRuler: wfRuler,
    wfShadowHeight: wfShadowHeight, wfPath: wfPath, wfArea: wfArea, wfMetric: wfMetric,
    polyArea: polyArea, polyAreaSigma: polyAreaSigma, Mosaic: Mosaic, mosRuler: mosRuler,
    mosPath: mosPath, mosArea: mosArea, wfRegion: wfRegion, mosaicToPing: mosaicToPing, rdp: rdp,
    SRC_TEXT: SRC_TEXT, per: per, lerp: lerp,
  };
  if (typeof module === 'object' && module.exports) module.exports = KTGeom;
  root.KTGeom = KTGeom;
})(typeof window !== 'undefined' ? window : globalThis);
