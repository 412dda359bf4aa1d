// Display controls of the Measure tab: not included in this build.
(function () {})();
