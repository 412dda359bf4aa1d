// Measure tab: not included in this build, so the page offers no Measure tab.
(function () {})();
