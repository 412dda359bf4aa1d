// Opens a processed report offline in headless Chromium, goes through every tab, draws on the
// Map tab, measures on the Measure tab with real pointer input and reloads the page. Prints
// what it saw as one JSON line. With KESTRUNE_SCREENSHOTS set, a PNG of each tab lands there.
// Usage: node report_tabs_check.mjs <report folder>
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { GUARD_MS, WEBGL_ARGS, closeQuietly, finish, launchChromium, startWatchdog, within } from './page_check_support.mjs';

const [folder] = process.argv.slice(2);
const shots = process.env.KESTRUNE_SCREENSHOTS || '';
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [], tabs: {} };
const watchdog = startWatchdog(result, 420000);
let context;
try {
  context = await launchChromium(chromium, profile, { viewport: { width: 1400, height: 900 }, args: WEBGL_ARGS });
  await context.setOffline(true);
  await context.route('**/*', (route) => (route.request().url().startsWith('file:') ? route.continue() : route.abort()));
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  page.on('console', (m) => {
    // closer-looks.js is optional.
    if (m.type() === 'error' && !/closer-looks\.js|ERR_FILE_NOT_FOUND/.test(m.text() + (m.location().url || ''))) {
      result.errors.push('console: ' + m.text());
    }
  });
  const url = pathToFileURL(join(folder, 'index.html')).href;
  await page.goto(url);
  const tabs = await page.$$eval('.tabs button[data-tab]', (b) => b.map((n) => n.getAttribute('data-tab')));
  result.tabNames = tabs;
  for (const tab of tabs) {
    await page.click(`.tabs button[data-tab="${tab}"]`);
    await page.waitForTimeout(tab === 'map' || tab === 'charts' || tab === 'measure' ? 2500 : 300);
    result.tabs[tab] = await page.$eval(`[data-panel="${tab}"]`, (p) => p.classList.contains('active') && p.textContent.trim().length > 0);
    if (shots) await page.screenshot({ path: join(shots, `tab-${tab}.png`) });
  }

  // Map tab: the sonar tiles, the track and the detections on the canvas.
  await page.click('.tabs button[data-tab="map"]');
  await within(page.waitForFunction(() => {
    const s = window.KTReportMaps && KTReportMaps.gis();
    const tiles = Array.isArray(window.MOSAIC_TILES) ? MOSAIC_TILES.length : 0;
    return s && s.ready && (s.sonarIds.length > 0 || !tiles) && s.map.loaded() && s.map.areTilesLoaded();
  }), GUARD_MS, 'map');
  await page.waitForTimeout(800);
  result.map = await page.evaluate(() => {
    const s = KTReportMaps.gis();
    const gl = s.map.getCanvas();
    const c = document.createElement('canvas');
    c.width = gl.width;
    c.height = gl.height;
    const x = c.getContext('2d');
    x.drawImage(gl, 0, 0);
    const d = x.getImageData(0, 0, c.width, c.height).data;
    let painted = 0;
    let opaque = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] > 0) opaque++;
      if (Math.abs(d[i] - 10) + Math.abs(d[i + 1] - 18) + Math.abs(d[i + 2] - 32) > 30) painted++;
    }
    return {
      sonarLayers: s.sonarIds.length, paintedShare: painted / (d.length / 4), opaqueShare: opaque / (d.length / 4),
      track: s.map.queryRenderedFeatures({ layers: ['track'] }).length,
      detections: s.map.queryRenderedFeatures({ layers: ['dets'] }).length,
      note: Array.from(document.querySelectorAll('[data-panel="map"] .map-note div')).map((d) => d.textContent),
      message: document.querySelector('[data-panel="map"] .map-msg').textContent,
      noaa: Array.from(document.querySelectorAll('[data-panel="map"] .map-bases option')).filter((o) => o.disabled).map((o) => o.textContent),
    };
  });
  if (shots) await page.screenshot({ path: join(shots, 'map-ready.png') });
  // A detection card's "Show on map" flies there and opens its pop-up.
  if (await page.$('#det-list .card button.link')) {
    await page.click('.tabs button[data-tab="detections"]');
    await page.click('#det-list .card button.link');
    await within(page.waitForSelector('.maplibregl-popup'), GUARD_MS, 'popup');
    result.focus = await page.evaluate(() => ({ tab: document.querySelector('.tabs button.active').getAttribute('data-tab'),
      zoom: Math.round(KTReportMaps.gis().map.getZoom()), popup: document.querySelector('.maplibregl-popup').textContent }));
    if (shots) await page.screenshot({ path: join(shots, 'map-focus.png') });
  }
  await page.click('.tabs button[data-tab="charts"]');
  await page.waitForTimeout(500);
  result.charts = await page.evaluate(() => ({
    noaaDisabled: document.querySelector('[data-panel="charts"] input[value="noaa"]').disabled,
    base: document.querySelector('[data-panel="charts"] input[name="chart-base"]:checked').value,
    note: Array.from(document.querySelectorAll('[data-panel="charts"] .map-note div')).map((d) => d.textContent),
  }));
  await page.click('.tabs button[data-tab="earth"]');
  await page.click('#globe-open');
  result.globe = await page.textContent('.globe-status');
  result.earthButtons = await page.$$eval('#earth .btns > *', (n) => n.map((b) => b.textContent));

  // Measure tab: a ruler by pointer input, read against KTMeasure's own numbers.
  await page.click('.tabs button[data-tab="measure"]');
  await within(page.waitForFunction(() => KTMeasure.state.source && KTMeasure.state.source.view === KTMeasure.state.view), GUARD_MS, 'measure picture');
  const box = await page.$eval('.ms-canvas', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  const taps = [[0.55, 0.3], [0.8, 0.6]].map(([fx, fy]) => ({ x: box.x + box.w * fx, y: box.y + box.h * fy }));
  await page.click('.ms-tools button[data-tool="ruler"]');
  for (const t of taps) {
    await page.mouse.move(t.x, t.y);
    await page.mouse.down();
    await page.mouse.up();
  }
  result.ruler = await page.evaluate((screen) => {
    const M = KTMeasure, S = M.state;
    const r = document.querySelector('.ms-canvas').getBoundingClientRect();
    const expected = screen.map((p) => ({ x: (p.x - r.left - S.ox) / S.zoom, y: (p.y - r.top - S.oy) / S.zoom }));
    const want = M.compute('ruler', S.view, expected, null, M.pickPx(S.zoom));
    return {
      view: S.view.label, placed: S.pts.map((q, i) => Math.hypot(q.x - expected[i].x, q.y - expected[i].y) < 0.01),
      shown: Array.from(document.querySelectorAll('.ms-result > div')).map((d) => d.textContent),
      want: want.rows.map((row) => row[0] + ': ' + row[1]), ok: want.ok, saveEnabled: !document.querySelector('#ms-save').disabled,
    };
  }, taps);
  await page.fill('#ms-name', 'Test ruler');
  await page.click('#ms-save');
  await page.click('.ms-tools button[data-tool="box"]');
  for (const [fx, fy] of [[0.6, 0.35], [0.75, 0.55]]) {
    await page.mouse.click(box.x + box.w * fx, box.y + box.h * fy);
  }
  result.area = await page.$$eval('.ms-result > div', (d) => d.map((n) => n.textContent).filter((t) => t.startsWith('Area')));
  // An area needs ground ranges, which a down-looking channel has not.
  if (await page.$('#ms-save:not([disabled])')) await page.click('#ms-save');
  result.savedCount = await page.textContent('#measure-badge');
  if (shots) await page.screenshot({ path: join(shots, 'measure-box.png') });
  // The water-column steps redraw the waterfall.
  const remove = await page.$('.ms-wc button[data-frac="1"]:not([disabled])');
  if (remove) {
    await remove.click();
    await page.waitForTimeout(800);
    result.removeDrawn = await page.evaluate(() => KTMeasure.state.histogram.reduce((a, b) => a + b, 0) > 0);
    if (shots) await page.screenshot({ path: join(shots, 'measure-remove.png') });
  }
  // Every view draws, also with the balance and the uncovered strip switched on.
  result.viewsDrawn = {};
  for (const id of await page.$$eval('#ms-view option', (o) => o.map((n) => n.value))) {
    await page.selectOption('#ms-view', id);
    await within(page.waitForFunction(() => KTMeasure.state.source && KTMeasure.state.source.view === KTMeasure.state.view),
      GUARD_MS, 'view ' + id);
    for (const i of [0, 2]) {
      const box = (await page.$$('.ms-wc input[type=checkbox]:not([disabled])'))[i];
      if (box) { await box.click(); await page.waitForTimeout(300); }
    }
    result.viewsDrawn[id] = await page.evaluate(() => KTMeasure.state.histogram.reduce((a, b) => a + b, 0) > 0);
    if (shots) await page.screenshot({ path: join(shots, `measure-${id}.png`) });
  }
  await page.reload();
  await page.click('.tabs button[data-tab="measure"]');
  await page.waitForTimeout(500);
  result.afterReload = await page.$$eval('#ms-saved .ms-name', (n) => n.map((i) => i.value));

  // The positions-withheld mode: no map tabs, no map actions, no mosaic to measure on.
  const hidden = await context.newPage();
  hidden.on('pageerror', (e) => result.errors.push('withheld page: ' + e.message));
  await hidden.addInitScript(() => {
    let record;
    Object.defineProperty(window, 'REPORT', { configurable: true,
      get() { return record; }, set(v) { record = v; if (v && v.meta) v.meta.hide_positions = true; } });
  });
  await hidden.goto(url + '#map');
  await hidden.click('.tabs button[data-tab="measure"]');
  await hidden.waitForTimeout(300);
  result.withheld = await hidden.evaluate(() => ({
    tabs: Array.from(document.querySelectorAll('.tabs button[data-tab]')).map((b) => b.getAttribute('data-tab')),
    panels: document.querySelectorAll('[data-panel="map"], [data-panel="charts"], [data-panel="earth"]').length,
    mapActions: Array.from(document.querySelectorAll('#det-list .card button, #det-list .card a')).map((b) => b.textContent),
    views: Array.from(document.querySelectorAll('#ms-view option')).map((o) => o.value),
  }));
} catch (e) {
  result.errors.push('check: ' + e.message);
} finally {
  await closeQuietly(context);
  rmSync(profile, { recursive: true, force: true });
}
finish(watchdog, result);
