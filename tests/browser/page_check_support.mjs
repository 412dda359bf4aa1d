// Shared guards of the page checks: a page or browser that stops answering must fail the check
// with a JSON line, never hang the test run.

// How long one action or wait may take. CTest runs these checks beside the rest of the suite,
// and a loaded machine has held Chromium's main thread for over 30 s (Playwright's own limit);
// a page that never gets there still fails, by this limit or the watchdog.
const PATIENCE_MS = 120000;
// The guard around a wait, for a browser that stops answering.
export const GUARD_MS = PATIENCE_MS + 5000;

// What every check turns off: the sandbox (the run may be root) and Chromium's own traffic.
const QUIET_ARGS = ['--headless', '--no-sandbox', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];
// WebGL painted by SwiftShader, for the map pages.
export const WEBGL_ARGS = ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'];

// Headless Chromium on the profile folder `profile`, with `args` besides the quiet ones; every
// action and wait of its pages gets the patience above.
export async function launchChromium(chromium, profile, { viewport = { width: 1280, height: 800 }, args = [] } = {}) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, viewport, args: [...QUIET_ARGS, ...args],
  });
  context.setDefaultTimeout(PATIENCE_MS);
  context.setDefaultNavigationTimeout(PATIENCE_MS);
  return context;
}

// Ends the process with the result and a time-out error after `ms`; clear it when done.
export function startWatchdog(result, ms) {
  return setTimeout(() => {
    result.errors.push('check: timed out');
    process.stdout.write(JSON.stringify(result) + '\n');
    process.exit(2);
  }, ms);
}

// The promise, or a rejection naming `what` after `ms`.
export function within(promise, ms, what) {
  return Promise.race([promise, new Promise((_, reject) =>
    setTimeout(() => reject(new Error(what + ' did not finish in ' + ms + ' ms')), ms).unref())]);
}

// Closes the browser context without letting a stuck close hold the check.
export async function closeQuietly(context) {
  if (context) await within(context.close(), 15000, 'browser close').catch(() => {});
}

// Writes the result line and ends the process (a browser child must not keep it alive).
export function finish(watchdog, result) {
  clearTimeout(watchdog);
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(0);
}

// Headless Chromium on the profile folder `profile` that may load only local files: any request
// that would leave them is refused (and handed to `onBlocked`), so no check reaches another host.
export async function launchOffline(chromium, profile, onBlocked = () => {}) {
  const context = await launchChromium(chromium, profile,
    { args: ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'] });
  await context.route('**/*', (route) => {
    if (route.request().url().startsWith('file:')) return route.continue();
    onBlocked(route.request().url());
    return route.abort();
  });
  return context;
}
