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

  var KTShared = {
    EARTH_R: EARTH_R, distanceM: distanceM, base64Bytes: base64Bytes, scaleBarUnit: scaleBarUnit,
    mapScaleUnit: mapScaleUnit,
  };
  if (typeof module === 'object' && module.exports) module.exports = KTShared;
  root.KTShared = KTShared;
})(typeof window !== 'undefined' ? window : globalThis);
