/* Stands in for the WebKitGTK library in the runtime probe's tests: only its version. */
unsigned webkit_get_major_version(void) { return 2; }
unsigned webkit_get_minor_version(void) { return 99; }
unsigned webkit_get_micro_version(void) { return 7; }
