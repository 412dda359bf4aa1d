// Measuring geometry of the report: not included in this build; the page has no Measure tab.
(function () {})();
