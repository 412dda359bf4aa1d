// The side panel of index.html over a fake page, for the scripts that print what the page's own
// code builds from it: every check box, slider and select with its initial state, and the
// colour swatches.
import { readFileSync } from 'node:fs';
import { FakeElement, fakePage } from './fake_page.mjs';
import { loadUiWith, UI_FOLDER } from './load_ui.mjs';

const html = () => readFileSync(new URL('index.html', UI_FOLDER), 'utf8');

// The controls of index.html with their initial states: check boxes, sliders and selects.
export function documentControls() {
  const controls = [];
  for (const m of html().matchAll(/<input id="([^"]+)" type="(checkbox|range|number)"([^>]*)>/g)) {
    const attr = (name) => (m[3].match(new RegExp('\\s' + name + '="([^"]*)"')) || [])[1];
    controls.push({ id: m[1], type: m[2], checked: /\schecked\b/.test(m[3]), value: attr('value') ?? '', min: attr('min'), max: attr('max') });
  }
  for (const m of html().matchAll(/<select id="([^"]+)"[^>]*>([\s\S]*?)<\/select>/g)) {
    const options = [...m[2].matchAll(/<option value="([^"]*)"( selected)?/g)];
    const chosen = options.find((o) => o[2]) || options[0];
    controls.push({ id: m[1], type: 'select', value: chosen ? chosen[1] : '' });
  }
  return controls;
}

// The colour swatches, the one index.html marks selected among them.
function documentSwatches() {
  return [...html().matchAll(/<button class="swatch( selected)?" type="button" data-map="([^"]+)"/g)].map((m) => {
    const swatch = new FakeElement('button');
    swatch.dataset.map = m[2];
    if (m[1]) swatch.classList.add('selected');
    return swatch;
  });
}

// The panel with the page files that build the options record; without controls, an empty one.
export function sidePanel(withControls) {
  const controls = withControls ? documentControls() : [];
  const page = fakePage(controls.map((c) => c.id));
  for (const c of controls) {
    Object.assign(page.element(c.id), { type: c.type === 'select' ? 'select-one' : c.type, value: c.value, checked: Boolean(c.checked) });
    if (c.min !== undefined) page.element(c.id).min = c.min;
    if (c.max !== undefined) page.element(c.id).max = c.max;
  }
  const swatches = withControls ? documentSwatches() : [];
  page.globals.document.querySelectorAll = (selector) => (selector === '.swatch' ? swatches : []);
  page.globals.document.querySelector = (selector) =>
    selector === '.swatch.selected' ? swatches.find((s) => s.classList.contains('selected')) || null : null;
  // The preview's recolouring is not part of the panel.
  const ui = loadUiWith({ ...page.globals, recolourAll: () => {} }, 'app.js', 'tuning.js', 'options.js');
  return { el: page.element, ui, state: ui.get('state'), controls };
}
