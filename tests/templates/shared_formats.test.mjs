// The length, speed and duration texts of the survey viewer and the survey report, from the
// one helper script both load: each value is rounded to the figure it shows before its unit is
// chosen, so no text reads "1000 m", "0m 0s" or "59m 60s" at a unit's edge.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const KTShared = createRequire(import.meta.url)('../../templates/shared/shared.js');

test('lengths in metric and imperial units, at the edges of each unit', () => {
  const cases = [
    // metres, metric, imperial
    [0, '0.0 m', '0.0 ft'],
    [2.99, '3.0 m', '9.8 ft'],
    [3, '3.0 m', '10 ft'],
    [9.94, '9.9 m', '33 ft'],
    [9.96, '10 m', '33 ft'],
    [25.3, '25 m', '83 ft'],
    [999.4, '999 m', '3279 ft'],
    [999.5, '1.00 km', '3279 ft'],
    [1000, '1.00 km', '3281 ft'],
    [1234, '1.23 km', '4049 ft'],
    [1851.9, '1.85 km', '6076 ft'],
    [1852, '1.85 km', '1.00 nm'],
    [5000, '5.00 km', '2.70 nm'],
  ];
  for (const [m, metric, imperial] of cases) {
    assert.equal(KTShared.fmtLength(m, 'metric'), metric, m + ' m, metric');
    assert.equal(KTShared.fmtLength(m, 'imperial'), imperial, m + ' m, imperial');
  }
  for (const none of [NaN, Infinity, null, undefined, '12']) assert.equal(KTShared.fmtLength(none, 'metric'), '\u2014');
});

test('speeds from metres per second', () => {
  assert.equal(KTShared.fmtSpeed(2.5, 'metric'), '9.0 km/h');
  assert.equal(KTShared.fmtSpeed(2.5, 'imperial'), '4.9 kt');
  assert.equal(KTShared.fmtSpeed(0, 'imperial'), '0.0 kt');
  assert.equal(KTShared.fmtSpeed(NaN, 'metric'), '\u2014');
});

test('durations round to the figure they show before minutes turn into hours', () => {
  const cases = [
    [0.4, '0m 0s'],
    [59.4, '0m 59s'],
    [59.6, '1m 0s'],
    [307, '5m 7s'],
    [3599.4, '59m 59s'],
    [3599.6, '1h 0m'],
    [3629.9, '1h 0m'],
    [3630, '1h 1m'],
    [3900, '1h 5m'],
    [7199.7, '2h 0m'],
    [7169.9, '1h 59m'],
    [90061, '25h 1m'],
  ];
  for (const [s, text] of cases) assert.equal(KTShared.fmtDuration(s), text, s + ' s');
  for (const none of [0, -5, NaN, null, undefined]) assert.equal(KTShared.fmtDuration(none), '\u2014', String(none));
});
