// Prints, as one JSON array on standard output, what the page's export presets do to the options
// record it sends: for each preset of EXPORT_PRESETS (ui/options.js) and each of two panels (every
// box ticked, every box unticked; the selects, the colour map and the water column on choices no
// preset makes), the record before the preset is chosen and after the page has applied it. The
// C++ test applies the program's own preset to the first and wants the second, so that the page's
// table cannot drift from apply_export_preset.
import { sidePanel } from './side_panel.mjs';

const names = Object.keys(sidePanel(true).ui.get('EXPORT_PRESETS'));
const records = [];
for (const name of names) {
  for (const ticked of [true, false]) {
    const panel = sidePanel(true);
    for (const c of panel.controls) if (c.type === 'checkbox') panel.el(c.id).checked = ticked;
    panel.el('nadirMode').value = 'raw';
    panel.el('videoSpeedMode').value = 'survey';
    panel.ui.get('selectColormap')('magma');
    panel.ui.get('chooseWaterColumn')('keep');
    const build = panel.ui.get('buildPipelineOptions');
    const before = build(null);
    panel.el('exportPreset').value = name;
    panel.ui.get('applyExportPreset')();
    records.push({ preset: name, ticked, before, after: build(null) });
  }
}
process.stdout.write(JSON.stringify(records) + '\n');
