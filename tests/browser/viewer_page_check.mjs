// Opens a written viewer folder in headless Chromium and reports, as one JSON line, what the
// page drew. Every request that is not a file of the folder is refused before it leaves.
// Usage: node viewer_page_check.mjs <viewer folder> <screenshot.png> [<bare viewer folder>
//        [<viewer folder with strips and no mosaic>]]
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { GUARD_MS, closeQuietly, finish, launchOffline, startWatchdog, within } from './page_check_support.mjs';

const [folder, screenshot, bare, strips] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [], blocked: 0 };
const watchdog = startWatchdog(result, 240000);
let context;
try {
  context = await launchOffline(chromium, profile, () => { result.blocked += 1; });
  // Outside map services on loopback only: nothing may reach another host from a test.
  await context.addInitScript(() => {
    const host = 'https://127.0.0.1:9';
    window.KT_VIEWER_HOSTS = { satellite: host, nautical: host, bathy: host, streets: host, dark: host };
  });
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  // The refused outside requests show as failed loads, and so does the bare folder's missing
  // data.js; anything else is a fault of the page.
  let expectMissingFile = false;
  page.on('console', (m) => {
    const text = m.text();
    if (m.type() !== 'error' || text.startsWith('Failed to load resource: net::ERR_FAILED')) return;
    if (expectMissingFile && text.startsWith('Failed to load resource: net::ERR_FILE_NOT_FOUND')) return;
    result.errors.push('console: ' + text);
  });

  // One of the viewer's later scripts arrives late, as on a busy machine: the map is loaded by
  // the time the start runs, and the page must still start.
  await page.route('**/viewer_profile.js', async (route) => {
    await new Promise((resolve) => setTimeout(resolve, 1500));
    return route.continue();
  });
  await page.goto(pathToFileURL(join(folder, 'index.html')).href);
  await page.waitForSelector('body[data-ready="1"][data-mosaic="1"]');
  await page.unroute('**/viewer_profile.js');
  await page.check('#lyr-depth');
  // The idle event, or a poll of loaded() in case the event came before the listener.
  await within(page.evaluate(() => new Promise((resolve) => {
    const map = window.__ktMap;
    if (map.loaded()) return resolve();
    map.once('idle', resolve);
    const poll = setInterval(() => {
      if (map.loaded()) { clearInterval(poll); resolve(); }
    }, 250);
  })), GUARD_MS, 'map idle');
  await page.waitForFunction(() => !document.getElementById('offline-hint').hidden, null, { timeout: 10000 })
    .catch(() => {});
  Object.assign(result, await page.evaluate(() => {
    const map = window.__ktMap;
    const rendered = (id) => (map.getLayer(id) ? map.queryRenderedFeatures({ layers: [id] }).length : -1);
    const mosaic = map.getStyle().layers.filter((l) => l.id.startsWith('mosaic-'));
    return {
      title: document.title,
      survey: document.getElementById('survey-name').textContent,
      pings: document.getElementById('st-pings').textContent,
      stats: ['st-length', 'st-duration', 'st-depth', 'st-speed'].map((id) => document.getElementById(id).textContent),
      track: rendered('track-line'),
      depthDots: rendered('depth-dots'),
      targets: rendered('targets'),
      mosaicLayers: mosaic.length,
      mosaicLoaded: mosaic.every((l) => map.getSource(l.source).loaded()),
      mosaicImageIsData: mosaic.every((l) => String(map.getSource(l.source).url).startsWith('data:image/png')),
      passesHidden: document.getElementById('sec-passes').hidden,
      passRows: document.querySelectorAll('#pass-list .pass-row').length,
      offlineHint: !document.getElementById('offline-hint').hidden,
    };
  }));
  await page.screenshot({ path: screenshot });
  await page.evaluate(() => window.__ktSetPassMode('passes'));
  await page.waitForSelector('body[data-passes="1"]');
  const visiblePassLayers = () => page.evaluate(() =>
    window.__ktMap.getStyle().layers.filter((l) => l.id.startsWith('pass-') && l.layout && l.layout.visibility === 'visible').map((l) => l.id));
  const rows = page.locator('#pass-list .pass-row');
  const buttons = (i) => rows.nth(i).locator('button').allTextContents();
  result.passButtons = [await buttons(0), await buttons(1)];
  result.passLayers = await visiblePassLayers();
  await rows.nth(0).locator('button', { hasText: /^S$/ }).click();
  result.passLayersWithoutStarboard = await visiblePassLayers();
  await rows.nth(1).locator('button', { hasText: 'Solo' }).click();
  result.passLayersSolo = await visiblePassLayers();

  // The scale bar from harbour to coastal scale in both unit systems (the survey is metric).
  const scaleAt = (zoom) => page.evaluate((z) => {
    window.__ktMap.jumpTo({ zoom: z });
    return document.querySelector('.maplibregl-ctrl-scale').textContent.replace(/\u00a0/g, ' ');
  }, zoom);
  const zooms = [19, 16, 14, 10];
  result.scale = { metric: [], imperial: [] };
  for (const z of zooms) result.scale.metric.push(await scaleAt(z));
  await page.click('#units button[data-units="imperial"]');
  for (const z of zooms) result.scale.imperial.push(await scaleAt(z));
  await page.click('#units button[data-units="metric"]');
  result.scale.metricAgain = await scaleAt(19);

  // A phone-sized window: the survey still fills a good part of the map after the fit.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.goto(pathToFileURL(join(folder, 'index.html')).href);
  await page.waitForSelector('body[data-ready="1"]');
  result.phone = await page.evaluate(() => {
    const map = window.__ktMap;
    const xs = TRACK_GEOJSON.features[0].geometry.coordinates.map((c) => map.project(c).x);
    const width = map.getContainer().clientWidth;
    return { share: (Math.max(...xs) - Math.min(...xs)) / width, inside: Math.min(...xs) >= 0 && Math.max(...xs) <= width };
  });
  await page.setViewportSize({ width: 1280, height: 800 });

  if (bare) {
    // A folder whose data scripts are missing or empty: the page still opens on its defaults.
    expectMissingFile = true;
    await page.goto(pathToFileURL(join(bare, 'index.html')).href);
    await page.waitForSelector('body[data-ready="1"][data-mosaic="1"]');
    result.bare = await page.evaluate(() => {
      const map = window.__ktMap;
      const text = (id) => document.getElementById(id).textContent;
      return {
        center: map.getCenter().toArray(),
        zoom: map.getZoom(),
        survey: text('survey-name'),
        stats: [text('st-length'), text('st-duration'), text('st-depth'), text('st-speed'), text('st-detail')],
        mosaicRowHidden: document.getElementById('row-mosaic').hidden,
        passesHidden: document.getElementById('sec-passes').hidden,
      };
    });
  }
  if (strips) {
    expectMissingFile = false;
    // Stored choices win over the survey's own: this survey names no units (imperial).
    await page.evaluate(() => {
      localStorage.setItem('ktv.units', JSON.stringify('metric'));
      localStorage.setItem('ktv.base', JSON.stringify('none'));
    });
    await page.goto(pathToFileURL(join(strips, 'index.html')).href);
    await page.waitForSelector('body[data-ready="1"]');
    await page.evaluate(() => window.__ktLoadStrips());
    result.strips = await page.evaluate(() => {
      const map = window.__ktMap;
      const layers = map.getStyle().layers.filter((l) => l.id.startsWith('strip-'));
      return {
        stripsTicked: document.getElementById('lyr-strips').checked,
        mosaicRowHidden: document.getElementById('row-mosaic').hidden,
        stripsRowHidden: document.getElementById('row-strips').hidden,
        stripLayers: layers.map((l) => l.id),
        stripImagesAreData: layers.every((l) => String(map.getSource(l.source).url).startsWith('data:image/webp')),
        trackLength: document.getElementById('st-length').textContent,
        duration: document.getElementById('st-duration').textContent,
        visibleBaseLayers: map.getStyle().layers
          .filter((l) => l.id.startsWith('base-') && (!l.layout || l.layout.visibility !== 'none')).length,
      };
    });
  }
} catch (e) {
  result.errors.push('check: ' + (e && e.message ? e.message : String(e)));
} finally {
  await closeQuietly(context);
  rmSync(profile, { recursive: true, force: true });
}
finish(watchdog, result);
