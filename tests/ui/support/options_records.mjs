// Prints, as one JSON array on standard output, the options records the page's own scripts build
// for three states of the side panel: no controls at all, every control as index.html sets it,
// and a panel changed by hand (a preset, flipped wings, an applied suggestion). The C++ tests
// read them with the program's request reader, so the page and the program cannot drift apart.
import { readFileSync } from 'node:fs';
import { fakePage } from './fake_page.mjs';
import { loadUiWith, UI_FOLDER } from './load_ui.mjs';

// The controls of index.html with their initial states: check boxes, sliders and selects.
function documentControls() {
  const html = readFileSync(new URL('index.html', UI_FOLDER), 'utf8');
  const controls = [];
  for (const m of html.matchAll(/<input id="([^"]+)" type="(checkbox|range|number)"([^>]*)>/g)) {
    const attr = (name) => (m[3].match(new RegExp('\\s' + name + '="([^"]*)"')) || [])[1];
    controls.push({ id: m[1], type: m[2], checked: /\schecked\b/.test(m[3]), value: attr('value') ?? '', min: attr('min'), max: attr('max') });
  }
  for (const m of html.matchAll(/<select id="([^"]+)"[^>]*>([\s\S]*?)<\/select>/g)) {
    const options = [...m[2].matchAll(/<option value="([^"]*)"( selected)?/g)];
    const chosen = options.find((o) => o[2]) || options[0];
    controls.push({ id: m[1], type: 'select', value: chosen ? chosen[1] : '' });
  }
  return controls;
}

function panel(withControls) {
  const controls = withControls ? documentControls() : [];
  const page = fakePage(controls.map((c) => c.id));
  for (const c of controls) {
    Object.assign(page.element(c.id), { type: c.type === 'select' ? 'select-one' : c.type, value: c.value, checked: Boolean(c.checked) });
    if (c.min !== undefined) page.element(c.id).min = c.min;
    if (c.max !== undefined) page.element(c.id).max = c.max;
  }
  const ui = loadUiWith(page.globals, 'app.js', 'tuning.js', 'options.js');
  return { el: page.element, ui, state: ui.get('state') };
}

const records = [];
records.push(panel(false).ui.get('buildPipelineOptions')(null));
records.push(panel(true).ui.get('buildPipelineOptions')('/tmp/kestrune-out'));

const changed = panel(true);
changed.ui.get('chooseWaterColumn')('remove');
changed.ui.get('choosePreset')('b:Shadow hunter');
changed.el('tuneDetail').value = '100';
changed.el('enableVideo').checked = false;
changed.el('enableDetection').checked = true;
changed.el('enableReport').checked = true;
changed.el('exportPreset').value = 'google_earth';
changed.el('segmentLength').value = '600';
changed.el('videoHeight').value = '1440';
changed.state.suggestedOptions = { mosaicMaxGridDim: 4096, curveletThreshold: 0.08, video: true };
changed.ui.get('rememberResolved')([3, 4], [{ channelId: 4, role: 'starboard_sidescan', generation: 'uhd2', flip: true, invert: false }], {});
changed.el('flipPortWing').checked = true;
changed.el('flipStarWing').checked = true;
records.push(changed.ui.get('buildPipelineOptions')(null, 'pair-3-4'));

process.stdout.write(JSON.stringify(records) + '\n');
