// Opens written pages (viewer, report) in headless Chromium as their users would and reports,
// as one JSON line, every script error and console error they raise. Requests that leave the
// folder are refused (no test reaches another host); their failed loads are not the page's
// fault.
// Usage: node page_errors_check.mjs <page.html>...
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeQuietly, finish, launchOffline, startWatchdog } from '../browser/page_check_support.mjs';

const pages = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'kestrune-chromium-'));
const result = { errors: [], opened: 0 };
const watchdog = startWatchdog(result, 240000);
let context;
try {
  context = await launchOffline(chromium, profile);
  for (const file of pages) {
    const page = await context.newPage();
    page.on('pageerror', (e) => result.errors.push(file + ': page: ' + e.message));
    page.on('console', (m) => {
      const text = m.text();
      if (m.type() !== 'error' || text.startsWith('Failed to load resource: net::ERR_FAILED')) return;
      // The report's closer-looks.js is optional: the program never writes it.
      const where = (m.location() && m.location().url) || '';
      if (where.endsWith('/report/closer-looks.js')) return;
      result.errors.push(file + ': console: ' + text);
    });
    await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: 60000 });
    // Scripts that start after load (maps, charts) get a moment to fail.
    await page.waitForTimeout(4000);
    result.opened += 1;
    await page.close();
  }
} catch (e) {
  result.errors.push('check: ' + e.message);
}
await closeQuietly(context);
rmSync(profile, { recursive: true, force: true });
finish(watchdog, result);
