// Opens a run's survey viewer and survey report in headless Chromium and reports, as one JSON
// line, what each page's copy of the shared helper script answers: distances through the
// helper and through the page's own coordinate order, decoded Base64 texts, and the length,
// speed and duration texts each page writes with its own formatters (and the figures it shows).
// Usage: node viewer_shared_check.mjs <viewer index.html> <report index.html> <cases JSON>
//   cases: {"pairs": [[lat0, lon0, lat1, lon1], ...], "texts": ["AAEC", ...],
//           "lengths": [metres, ...], "speeds": [m/s, ...], "durations": [seconds, ...]}
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeQuietly, finish, launchOffline, startWatchdog } from './page_check_support.mjs';

const [viewer, report, casesText] = process.argv.slice(2);
const cases = JSON.parse(casesText);
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [] };
const watchdog = startWatchdog(result, 180000);
let context;

// The page's own distance: the viewer holds [lon, lat] pairs, the report's geometry [lat, lon].
async function answers(page, url, ready, kind) {
  await page.goto(pathToFileURL(url).href, { waitUntil: 'commit' });
  await page.waitForFunction(ready);
  return page.evaluate(([c, k]) => {
    const pageDistance = k === 'viewer'
      ? (p) => window.KTViewer.metresBetween([p[1], p[0]], [p[3], p[2]])
      : (p) => window.KTGeom.haversine([p[0], p[1]], [p[2], p[3]]);
    const bytes = (t) => {
      const b = window.KTShared.base64Bytes(t);
      return b === null ? null : Array.from(b);
    };
    const own = k === 'viewer' ? window.KTViewer : window.KTReport;
    // The survey's track length and duration as the page shows them.
    const figure = (label) => {
      const found = [...document.querySelectorAll('#figures .figure')].find((f) => f.querySelector('.label').textContent === label);
      return found ? found.querySelector('.value').textContent : null;
    };
    const figures = k === 'viewer'
      ? [document.getElementById('st-length').textContent, document.getElementById('st-duration').textContent]
      : [figure('Track length'), figure('Duration')];
    return {
      shared: c.pairs.map((p) => window.KTShared.distanceM(p[0], p[1], p[2], p[3])),
      page: c.pairs.map((p) => pageDistance(p)),
      bytes: c.texts.map(bytes),
      lengths: c.lengths.map((m) => own.fmtLength(m)),
      speeds: c.speeds.map((v) => own.fmtSpeed(v)),
      durations: c.durations.map((s) => own.fmtDuration(s)),
      figures,
    };
  }, [cases, kind]);
}

try {
  context = await launchOffline(chromium, profile);
  await context.addInitScript(() => {
    const host = 'https://127.0.0.1:9';
    window.KT_VIEWER_HOSTS = { satellite: host, nautical: host, bathy: host, streets: host, dark: host };
  });
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  result.viewer = await answers(page, viewer, () => !!window.KTViewer, 'viewer');
  result.report = await answers(page, report, () => !!window.KTGeom && !!window.KTDisplay, 'report');
} catch (e) {
  result.errors.push('check: ' + (e && e.message ? e.message : String(e)));
} finally {
  await closeQuietly(context);
  rmSync(profile, { recursive: true, force: true });
}
finish(watchdog, result);
