// Opens a written report folder in headless Chromium and reports, as one JSON line, what the
// page shows. Only files of the folder may load; every other request is refused.
// Usage: node report_page_check.mjs <report folder> <report folder without data script>
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeQuietly, finish, launchChromium, startWatchdog } from './page_check_support.mjs';

const [folder, bare] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [] };
const watchdog = startWatchdog(result, 240000);
let context;
try {
  context = await launchChromium(chromium, profile, { args: ['--disable-gpu'] });
  await context.route('**/*', (route) =>
    route.request().url().startsWith('file:') ? route.continue() : route.abort());
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => result.errors.push('page: ' + e.message));
  // closer-looks.js is optional and the bare folder has no data script.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource: net::ERR_FILE_NOT_FOUND')) {
      result.errors.push('console: ' + m.text());
    }
  });
  const texts = (selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
  const url = pathToFileURL(join(folder, 'index.html')).href;

  await page.goto(url + '#files');
  Object.assign(result, {
    title: await page.title(),
    heading: await page.textContent('#title'),
    activeTab: await page.getAttribute('.tabs button.active', 'data-tab'),
    figures: await texts('#figures .value'),
    fileGroups: await texts('#files .card:not(#files-unmade) h2'),
    unmade: await page.$$eval('#files-unmade tr', (rows) => rows.map((r) => [r.className, ...Array.from(r.children).map((c) => c.textContent)])),
    fileRows: (await page.$$('#files tr')).length,
    openLinks: await page.$$eval('#files a', (as) => as.map((a) => a.getAttribute('href'))),
    images: (await page.$$('#images .card')).length,
    video: await page.$eval('#video', (v) => ({
      src: v.querySelector('video') && v.querySelector('video').getAttribute('src'),
      links: Array.from(v.querySelectorAll('a')).map((a) => [a.textContent, a.getAttribute('href')]),
    })),
    detectionCards: (await page.$$('#det-list .card')).length,
    noPicture: await texts('#det-list p.note'),
    badge: await page.textContent('#det-badge'),
    injected: await page.$$eval('b.injected', (n) => n.length),
    factLabels: await texts('#facts dt'),
    readerNotes: await texts('#facts .reader-notes li'),
    globals: await page.evaluate(() => [typeof window.KTGeom?.wfRuler, typeof window.KTDisplay?.UI, typeof window.KTMeasure?.compute, typeof window.KTMeasureInit]),
  });
  // The display panel mounted on its own: every control goes through the setter.
  result.displayPanel = await page.evaluate(() => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const stored = [];
    let copied = null;
    let histogram = Array(256).fill(0);
    histogram[0] = 40;
    const gradients = KTDisplay.makePalettes(REPORT.palettes);
    const ui = KTDisplay.UI(host, {
      gradients, tone: null, defaultPalette: 'grayscale',
      settings: KTDisplay.balanced(null, 'grayscale'),
      set: (s) => stored.push(s), applyAll: (s) => { copied = s; }, histogram: () => histogram,
    });
    const out = { look: host.querySelector('.dp-look').value };
    host.querySelector('.dp-auto').click();
    out.autoOnEmpty = stored.length;
    histogram[0] = 0;
    histogram[100] = 50;
    host.querySelector('.dp-auto').click();
    const auto = stored[stored.length - 1];
    out.auto = [auto.preset, auto.gamma, +auto.black.toFixed(4)];
    const slider = host.querySelector('input[data-key="contrast"]');
    slider.value = '1.5';
    slider.dispatchEvent(new Event('input'));
    out.contrast = [stored[stored.length - 1].contrast, slider.parentNode.querySelector('.dp-value').textContent];
    host.querySelector('.dp-reset').click();
    out.reset = [stored[stored.length - 1].preset, host.querySelector('.dp-look').value];
    const look = host.querySelector('.dp-look');
    look.value = 'classic';
    look.dispatchEvent(new Event('change'));
    out.classic = stored[stored.length - 1].white;
    host.querySelector('.dp-copy').click();
    out.copy = [copied && copied.preset, host.querySelector('.dp-copy').textContent];
    out.gradients = Array.from(host.querySelectorAll('.dp-gradient option')).map((o) => o.textContent);
    ui.redraw();
    host.remove();
    return out;
  });
  await page.click('.tabs button[data-tab="detections"]');
  result.chips = await texts('#det-toolbar .chip[data-class]');
  const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#det-csv')]);
  result.csvName = csv.suggestedFilename();
  result.csv = readFileSync(await csv.path(), 'utf8');
  await page.click('#det-toolbar .chip[data-class="wreck"]');
  result.afterWreckOff = await texts('#det-list h2');
  await page.click('#det-toolbar .chip[data-class="wreck"]');
  await page.click('#det-view');
  result.tableRows = (await page.$$('#det-table tr')).length;
  await page.$eval('#det-min', (s) => { s.value = '95'; s.dispatchEvent(new Event('input')); });
  result.at95 = await page.textContent('#det-list');
  result.kmlDisabled = await page.$$eval('#det-toolbar a.disabled', (a) => a.map((n) => n.textContent));
  await page.click('.tabs button[data-tab="metrics"]');
  result.metricFigures = await texts('#metric-figures .value');
  result.charts = (await page.$$('#charts svg')).length;
  result.chartTitles = await texts('#charts h2');
  result.swathBars = await page.$$eval('#charts .card:nth-child(6) rect', (r) => r.length);
  await page.click('#units');
  result.speedNote = await page.textContent('#charts .card:first-child .note');
  result.unitsAfterClick = await page.textContent('#units');
  result.trackMetric = await page.textContent('#figures .figure .value');
  result.chartsAfterUnits = (await page.$$('#charts svg')).length;

  await page.goto('about:blank');
  await page.goto(url + '#nowhere');
  result.unknownTab = await page.getAttribute('.tabs button.active', 'data-tab');
  result.storedUnits = await page.textContent('#units');

  // A profile that peaks at 1: its ticks step by 0.2 and must print as such.
  await page.goto(url + '#overview');
  result.echoTicks = await page.evaluate(() => {
    REPORT.intensity = [{ side: 'port', profile: [0.2, 0.5, 1], histogram: [] }];
    document.querySelector('.tabs button[data-tab="metrics"]').click();
    const card = Array.from(document.querySelectorAll('#charts .card')).find((c) => c.querySelector('h2').textContent === 'Echo strength across the range');
    return Array.from(card.querySelectorAll('svg text[text-anchor="end"]')).map((t) => t.textContent);
  });

  await page.goto(pathToFileURL(join(bare, 'index.html')).href);
  result.bare = {
    heading: await page.textContent('#title'),
    figures: await texts('#figures .value'),
    detections: await page.textContent('#det-bars'),
    images: await page.textContent('#images'),
    video: await page.textContent('#video'),
  };
} catch (e) {
  result.errors.push('check: ' + e.message);
} finally {
  await closeQuietly(context);
  rmSync(profile, { recursive: true, force: true });
}
finish(watchdog, result);
