// Questions and closer-look requests: not included in this build.
(function () {})();
