// Helpers that the survey viewer and the survey report both load before their own scripts.
// Pure functions, no page access; published as the global KTShared (and as a module outside a
// browser).
(function (root) {
  'use strict';

  var EARTH_R = 6371000;
  var DEG = Math.PI / 180;

  // Great-circle distance in metres between two positions in degrees. The arguments name the
  // order because the viewer holds [lon, lat] pairs and the report [lat, lon].
  function distanceM(lat0, lon0, lat1, lon1) {
    var s1 = Math.sin((lat1 - lat0) * DEG / 2);
    var s2 = Math.sin((lon1 - lon0) * DEG / 2);
    var h = s1 * s1 + Math.cos(lat0 * DEG) * Math.cos(lat1 * DEG) * s2 * s2;
    return 2 * EARTH_R * Math.asin(Math.sqrt(Math.min(1, h)));
  }

  // The bytes of Base64 text, or null when the text is not Base64.
  function base64Bytes(text) {
    var chars;
    try {
      chars = atob(text);
    } catch (e) {
      return null;
    }
    var bytes = new Uint8Array(chars.length);
    for (var i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
    return bytes;
  }

  // The unit of a map's scale bar that spans `spanM` metres. Imperial reads in feet until the
  // bar spans a tenth of a nautical mile: "0.01 nm" is no figure a surveyor reads at harbour
  // scale.
  var FEET_BELOW_M = 185.2;
  function scaleBarUnit(units, spanM) {
    if (units === 'metric') return 'metric';
    return spanM < FEET_BELOW_M ? 'imperial' : 'nautical';
  }

  // The scale bar's unit for a map library map whose bar is `widthPx` wide.
  function mapScaleUnit(map, units, widthPx) {
    if (units === 'metric') return 'metric';
    var y = map.getContainer().clientHeight / 2;
    return scaleBarUnit(units, map.unproject([0, y]).distanceTo(map.unproject([widthPx, y])));
  }

  // Lengths, speeds and durations as both pages write them. A value is rounded to the figure
  // it shows before its unit is chosen, so that 999.7 m reads "1.00 km", never "1000 m", and
  // 3599.6 s "1h 0m", never "0m 0s" or "59m 60s".
  var DASH = '\u2014';
  var FEET_PER_M = 3.28084;
  var M_PER_NM = 1852;

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }
  // `v` rounded to `d` decimals, as a number (halves away from zero).
  function rounded(v, d) {
    var f = Math.pow(10, d);
    return Math.sign(v) * Math.round(Math.abs(v) * f) / f;
  }

  // Metric: metres with one decimal below 10 m, whole metres below 1 km, then kilometres with two
  // decimals. Imperial: feet with one decimal below 3 m, whole feet below a nautical mile, then
  // nautical miles with two decimals.
  function fmtLength(m, units) {
    if (!finite(m)) return DASH;
    if (units === 'metric') {
      var short = rounded(m, 1);
      if (Math.abs(short) < 10) return short.toFixed(1) + ' m';
      var whole = Math.round(m);
      if (Math.abs(whole) < 1000) return whole + ' m';
      return (m / 1000).toFixed(2) + ' km';
    }
    if (Math.abs(m) >= M_PER_NM) return (m / M_PER_NM).toFixed(2) + ' nm';
    var ft = m * FEET_PER_M;
    return Math.abs(m) < 3 ? rounded(ft, 1).toFixed(1) + ' ft' : Math.round(ft) + ' ft';
  }

  // From metres per second: km/h or knots, one decimal.
  function fmtSpeed(mps, units) {
    if (!finite(mps)) return DASH;
    return units === 'metric' ? (mps * 3.6).toFixed(1) + ' km/h' : (mps * 1.94384).toFixed(1) + ' kt';
  }

  // Under an hour minutes and seconds ("5m 7s"), from an hour on hours and minutes ("1h 5m");
  // none, zero or a negative time is a dash.
  function fmtDuration(s) {
    if (!finite(s) || s <= 0) return DASH;
    var seconds = Math.round(s);
    if (seconds < 3600) return Math.floor(seconds / 60) + 'm ' + (seconds % 60) + 's';
    var minutes = Math.round(s / 60);
    return Math.floor(minutes / 60) + 'h ' + (minutes % 60) + 'm';
  }

  var KTShared = {
    EARTH_R: EARTH_R, distanceM: distanceM, base64Bytes: base64Bytes, scaleBarUnit: scaleBarUnit,
    mapScaleUnit: mapScaleUnit, fmtLength: fmtLength, fmtSpeed: fmtSpeed, fmtDuration: fmtDuration,
  };
  if (typeof module === 'object' && module.exports) module.exports = KTShared;
  root.KTShared = KTShared;
})(typeof window !== 'undefined' ? window : globalThis);
