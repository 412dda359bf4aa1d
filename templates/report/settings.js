// Outside addresses of the report page: map and chart hosts, the content-delivery copies of the
// map and globe libraries with their integrity hashes, the Google Earth addresses and the
// operator's review site. A page may set window.KT_REPORT_SETTINGS before its scripts to use
// other values; only https addresses (or loopback ones, for tests) are taken.
(function (root) {
  'use strict';

  var DEFAULTS = {
    // Domains of the operator's review site; the page counts as on the site when loaded over
    // http(s) from one of them or a subdomain. Empty: every copy is off site.
    reviewDomains: [],
    // The last two path segments of the site's base, before "reports".
    reviewPrefix: ['kestrune', 'review'],
    mapLibrary: {
      js: { url: 'https://cdn.jsdelivr.net/npm/maplibre-gl@4.7.1/dist/maplibre-gl.js',
        integrity: 'sha384-SYKAG6cglRMN0RVvhNeBY0r3FYKNOJtznwA0v7B5Vp9tr31xAHsZC0DqkQ/pZDmj' },
      css: { url: 'https://cdn.jsdelivr.net/npm/maplibre-gl@4.7.1/dist/maplibre-gl.css',
        integrity: 'sha384-MinO0mNliZ3vwppuPOUnGa+iq619pfMhLVUXfC4LHwSCvF9H+6P/KO4Q7qBOYV5V' },
    },
    glyphs: 'https://demotiles.maplibre.org',
    hosts: {
      bathy: 'https://gis.ngdc.noaa.gov',
      gebco: 'https://wms.gebco.net',
      usgsTopo: 'https://basemap.nationalmap.gov',
      usgsImg: 'https://basemap.nationalmap.gov',
      osm: 'https://tile.openstreetmap.org',
      topo: 'https://tile.opentopomap.org',
      esri: 'https://server.arcgisonline.com',
      seamark: 'https://tiles.openseamap.org',
      streets: 'https://tile.openstreetmap.org',
    },
    // CesiumJS 1.120.0 as published on npm; the hashes are those of its Build/Cesium files.
    globe: {
      base: 'https://cdn.jsdelivr.net/npm/cesium@1.120.0/Build/Cesium/',
      js: { path: 'Cesium.js',
        integrity: 'sha384-u6lI9nKeZ0sgcSQty6qC4XQHU/ZG7JJ8PfRvtUQTH83OstsiEivIu3F9k012EB3W' },
      css: { path: 'Widgets/widgets.css',
        integrity: 'sha384-ghEeMdcWWzRv/BPeUcX835vcKDGrxvROXisl/Btpv3GeekBUXTSPVcFJpI1Tcrgp' },
    },
    earthWeb: 'https://earth.google.com',
    earthDownload: 'https://www.google.com',
  };

  var LOOPBACK = /^http:\/\/(127\.\d+\.\d+\.\d+|localhost|\[::1\])(:\d+)?(\/|$)/;

  function address(v) {
    return typeof v === 'string' && (/^https:\/\/[^\s"'<>]+$/.test(v) || LOOPBACK.test(v)) &&
      !/[\s"'<>]/.test(v);
  }
  function trimmed(v) {
    return v.replace(/\/+$/, '');
  }
  function domain(v) {
    return typeof v === 'string' && /^[a-z0-9.-]+$/i.test(v) && !/^\.|\.$/.test(v);
  }

  // Defaults with the acceptable values of `over` laid on top.
  function merge(over) {
    var s = JSON.parse(JSON.stringify(DEFAULTS));
    if (!over || typeof over !== 'object') return s;
    if (Array.isArray(over.reviewDomains)) s.reviewDomains = over.reviewDomains.filter(domain).map(function (d) { return d.toLowerCase(); });
    if (Array.isArray(over.reviewPrefix) && over.reviewPrefix.length === 2 &&
        over.reviewPrefix.every(function (p) { return typeof p === 'string' && p && p.indexOf('/') < 0; })) {
      s.reviewPrefix = over.reviewPrefix.slice();
    }
    ['glyphs', 'earthWeb', 'earthDownload'].forEach(function (k) { if (address(over[k])) s[k] = trimmed(over[k]); });
    if (over.hosts && typeof over.hosts === 'object') {
      Object.keys(s.hosts).forEach(function (k) { if (address(over.hosts[k])) s.hosts[k] = trimmed(over.hosts[k]); });
    }
    ['js', 'css'].forEach(function (k) {
      var m = over.mapLibrary && over.mapLibrary[k];
      if (m && address(m.url) && typeof m.integrity === 'string') s.mapLibrary[k] = { url: m.url, integrity: m.integrity };
      var g = over.globe && over.globe[k];
      if (g && typeof g.path === 'string' && typeof g.integrity === 'string') s.globe[k] = { path: g.path, integrity: g.integrity };
    });
    if (over.globe && address(over.globe.base)) s.globe.base = trimmed(over.globe.base) + '/';
    return s;
  }

  // On the review site: loaded over http(s) from a configured domain or one of its subdomains.
  function onReviewSite(loc, settings) {
    if (!loc || !/^https?:$/.test(loc.protocol)) return false;
    var host = String(loc.hostname || '').toLowerCase();
    return settings.reviewDomains.some(function (d) {
      return host === d || host.slice(-(d.length + 1)) === '.' + d;
    });
  }

  function decoded(segment) {
    try { return decodeURIComponent(segment); } catch (e) { return segment; }
  }

  // Site context from the page's path: <base ending in prefix>/reports/<user>/<survey>
  // [/<recording>]/report/<file>; null when the path has another form.
  function siteContext(pathname, prefix) {
    var parts = String(pathname || '').split('/');
    var n = parts.length;
    if (n < 7 || parts[0] !== '' || parts[n - 2] !== 'report') return null;
    // "reports" stands before user and survey, or before user, survey and recording.
    for (var k = n - 5; k >= n - 6 && k >= 3; k--) {
      if (parts[k] !== 'reports' || parts[k - 2] !== prefix[0] || parts[k - 1] !== prefix[1]) continue;
      if (parts.slice(1, n - 1).some(function (m) { return m === ''; })) return null;
      var recording = k === n - 6 ? decoded(parts[n - 3]) : '';
      return {
        base: parts.slice(0, k).join('/'), user: decoded(parts[k + 1]), survey: decoded(parts[k + 2]),
        recording: recording === 'report' ? '' : recording,
      };
    }
    return null;
  }

  var current = merge(root.KT_REPORT_SETTINGS);
  var KTSettings = {
    value: current, merge: merge, onReviewSite: onReviewSite, siteContext: siteContext,
    // The site record of this page: null off site.
    site: function () {
      if (typeof location === 'undefined' || !onReviewSite(location, current)) return null;
      return siteContext(location.pathname, current.reviewPrefix);
    },
    // The page's own address for the chart tiles, or null from a file.
    origin: function () {
      return typeof location !== 'undefined' && /^https?:$/.test(location.protocol) ? location.origin : null;
    },
  };
  if (typeof module === 'object' && module.exports) module.exports = KTSettings;
  root.KTSettings = KTSettings;
})(typeof window !== 'undefined' ? window : globalThis);
