// The window paints a moment after the page changes: pictures are decoded and two frames drawn
// before the screenshot, so it shows what the user sees.
export async function settledScreenshot(app, file) {
  await app.runAsync(
    'await Promise.all([...document.images].map((i) => i.decode().catch(() => {}))); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;',
  );
  await new Promise((r) => setTimeout(r, 300));
  return app.screenshot(file);
}
