// Prints, as one JSON array on standard output, the options records the page's own scripts build
// for three states of the side panel: no controls at all, every control as index.html sets it,
// and a panel changed by hand (a preset, flipped wings, an applied suggestion). The C++ tests
// read them with the program's request reader, so the page and the program cannot drift apart.
import { sidePanel as panel } from './side_panel.mjs';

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
