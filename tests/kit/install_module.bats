#!/usr/bin/env bats
# The install module: log lines, probes, apt installs, elevation, error report and telemetry.

bats_require_minimum_version 1.5.0
load kit_helpers

setup() {
  kit_setup
}

teardown() {
  kit_teardown
}

@test "log lines carry the local time and level; a log that cannot be written stops nothing" {
  kit_eval 'write_install_log "first"; write_install_log "careful" WARN; write_install_log "broken" ERROR'
  [ "$status" -eq 0 ]
  run cat "$LOG"
  [ "${#lines[@]}" -eq 3 ]
  [[ ${lines[0]} =~ ^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\]\ \[INFO\]\ first$ ]]
  [[ ${lines[1]} == *"] [WARN] careful" ]]
  [[ ${lines[2]} == *"] [ERROR] broken" ]]

  kit_eval 'write_install_log "chatty" DEBUG'
  [ "$status" -eq 2 ]
  has_text 'log level must be INFO, WARN or ERROR, not "DEBUG"'
  [ "$(wc -l <"$LOG")" -eq 3 ]

  kit_eval 'INSTALL_LOG_PATH=/nonexistent/folder/x.log; write_install_log "still shown"; echo "status=$?"'
  has_text "] [INFO] still shown"
  has_line "status=0"
}

@test "the log goes to the user's state folder, never to the shared temporary folder" {
  kit_eval 'printf "%s\n" "$INSTALL_LOG_PATH"'
  has_line "$HOME/.local/state/kestrune/Kestrune-install.log"
  run env XDG_STATE_HOME="$BATS_TEST_TMPDIR/state" PATH="$KIT_PATH" sh -c '. "$1/lib/kestrune_install.sh"; printf "%s\n" "$INSTALL_LOG_PATH"' x "$KIT_SOURCE"
  has_line "$BATS_TEST_TMPDIR/state/kestrune/Kestrune-install.log"
  run env XDG_STATE_HOME=relative PATH="$KIT_PATH" sh -c '. "$1/lib/kestrune_install.sh"; printf "%s\n" "$INSTALL_LOG_PATH"' x "$KIT_SOURCE"
  has_line "$HOME/.local/state/kestrune/Kestrune-install.log"

  # A missing folder is made private to the user.
  rm -rf "$HOME/.local"
  kit_eval 'write_install_log "first"'
  [ "$(stat -c %a "${LOG%/*}")" = 700 ]
  [ "$(wc -l <"$LOG")" -eq 1 ]
  [ ! -e "$TMPDIR/Kestrune-install.log" ]
}

@test "the log is never written through a symbolic link" {
  local victim="$BATS_TEST_TMPDIR/victim" missing="$BATS_TEST_TMPDIR/created"
  printf 'root only\n' >"$victim"
  mkdir -p "${LOG%/*}"
  local target
  for target in "$victim" "$missing"; do
    rm -f "$LOG"
    ln -s "$target" "$LOG"
    kit_eval 'write_install_log "planted"; echo "status=$?"'
    has_text "] [INFO] planted"
    has_line "status=0"
  done
  [ "$(cat "$victim")" = "root only" ]
  [ ! -e "$missing" ]
  # An ordinary log is appended to.
  rm -f "$LOG"
  printf 'earlier\n' >"$LOG"
  kit_eval 'write_install_log "appended"'
  [ "$(head -n 1 "$LOG")" = earlier ]
  [[ $(tail -n 1 "$LOG") == *"] [INFO] appended" ]]
}

@test "a FIFO or other special file at the log's name is never waited on or written" {
  mkdir -p "${LOG%/*}"
  mkfifo "$LOG"
  run timeout 10 env PATH="$KIT_PATH" sh -c '. "$1/lib/kestrune_install.sh"; write_install_log "into a fifo"; echo "status=$?"' x "$KIT_SOURCE"
  [ "$status" -eq 0 ]
  has_text "] [INFO] into a fifo"
  has_line "status=0"
  [ -p "$LOG" ]
}

@test "streamed, the log lines go to descriptor 9 only: no log file or folder is made" {
  kit_eval 'exec 9>"$HOME/stream"; KIT_LOG_STREAM=true
    write_install_log "streamed" WARN; write_install_log "two
lines"; printf "kept:%s" "$KIT_LOG_LINES"'
  [ "$status" -eq 0 ]
  has_text "] [WARN] streamed"
  run cat "$HOME/stream"
  [ "${#lines[@]}" -eq 3 ]
  [[ ${lines[0]} == *"] [WARN] streamed" ]]
  [[ ${lines[1]} == *"] [INFO] two" ]]
  [ "${lines[2]}" = lines ]
  [ ! -e "$HOME/.local/state" ]
}

# One row per probe situation: case|probe|present|method|version|path|log text.
probe_cases() {
  cat <<'EOF'
webkit-db|test_webkitgtk_robust WEBKITGTK|true|package-db|2.44.1||WebKitGTK detected via package database (libwebkit2gtk-4.1-0) version=2.44.1
webkit-remnant-lib|test_webkitgtk_robust WEBKITGTK|true|library-version|0.13.7|@/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0|WebKitGTK detected via libwebkit2gtk-4.1.so.0 version=0.13.7
webkit-folder|test_webkitgtk_robust WEBKITGTK|true|folder-fallback||@/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1|[WARN] WebKitGTK folder present (fallback) at @/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1
webkit-odd-lib|test_webkitgtk_robust WEBKITGTK|true|folder-fallback||@/usr/lib/webkit2gtk-4.1|[WARN] WebKitGTK library probe failed: no version in @/usr/lib/x86_64-linux-gnu/webkit-build.so
webkit-none|test_webkitgtk_robust WEBKITGTK|false|none|||WebKitGTK not detected
cxx-db|test_cxx_runtime_robust CXXRT|true|package-db|12.2.0-14||C++ runtime detected (libstdc++6 12.2.0-14)
cxx-both-libs|test_cxx_runtime_robust CXXRT|true|library-probe|||C++ runtime inferred via libstdc++.so.6 + libgcc_s.so.1
cxx-one-lib|test_cxx_runtime_robust CXXRT|false|none|||C++ runtime not detected
gst-env-lacks-program|test_gstreamer_robust GST|true|root-probe||@/usr|GStreamer detected at @/usr
gst-env-root|test_gstreamer_robust GST|true|root-probe||@/custom/gst|GStreamer detected at @/custom/gst
gst-user-local|test_gstreamer_robust GST|true|root-probe||~/.local|GStreamer detected at ~/.local
gst-path-only|test_gstreamer_robust GST|true|path||PATH|GStreamer detected on PATH
gst-none|test_gstreamer_robust GST|false|none|||GStreamer not detected
EOF
}

prepare_probe_case() {
  case $1 in
    webkit-db) fake_installed libwebkit2gtk-4.1-0 2.44.1 ;;
    webkit-remnant-lib)
      # Configuration files alone do not count as installed.
      fake_installed libwebkit2gtk-4.1-0 2.40.0 "deinstall ok config-files"
      fake_file usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.13.7
      ln -s libwebkit2gtk-4.1.so.0.13.7 "$SYSROOT/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0"
      ;;
    webkit-folder) mkdir -p "$SYSROOT/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1" ;;
    webkit-odd-lib)
      fake_file usr/lib/x86_64-linux-gnu/webkit-build.so
      ln -s webkit-build.so "$SYSROOT/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0"
      mkdir -p "$SYSROOT/usr/lib/webkit2gtk-4.1"
      ;;
    webkit-none | gst-none) ;;
    cxx-db) fake_installed libstdc++6 12.2.0-14 ;;
    cxx-both-libs)
      fake_file usr/lib/x86_64-linux-gnu/libstdc++.so.6
      fake_file lib/x86_64-linux-gnu/libgcc_s.so.1
      ;;
    cxx-one-lib) fake_file usr/lib/x86_64-linux-gnu/libstdc++.so.6 ;;
    gst-env-lacks-program)
      mkdir -p "$SYSROOT/custom/gst/bin"
      export GSTREAMER_1_0_ROOT_X86_64="$SYSROOT/custom/gst"
      fake_file usr/bin/gst-launch-1.0
      ;;
    gst-env-root)
      fake_file custom/gst/bin/gst-launch-1.0
      fake_file usr/bin/gst-launch-1.0
      export GSTREAMER_1_0_ROOT_X86_64="$SYSROOT/custom/gst"
      ;;
    gst-user-local)
      mkdir -p "$HOME/.local/bin"
      printf 'fake\n' >"$HOME/.local/bin/gst-launch-1.0"
      fake_file usr/bin/gst-launch-1.0
      ;;
    gst-path-only)
      printf '#!/bin/sh\n' >"$BIN/gst-launch-1.0"
      chmod 755 "$BIN/gst-launch-1.0"
      ;;
  esac
}

@test "prerequisite probes go through their stages in order" {
  local name probe present method version path text prefix
  while IFS='|' read -r name probe present method version path text; do
    rm -rf "$SYSROOT" "$FAKE_STATE/db" "$HOME/.local" "$BIN/gst-launch-1.0" "$LOG"
    mkdir -p "$SYSROOT" "$FAKE_STATE/db"
    unset GSTREAMER_1_0_ROOT_X86_64
    prepare_probe_case "$name"
    path=${path//@/$SYSROOT}
    path=${path//\~/$HOME}
    text=${text//@/$SYSROOT}
    text=${text//\~/$HOME}
    prefix=${probe#* }
    case $prefix in
      WEBKITGTK) kit_eval "${probe% *}; echo \"\$?|\$WEBKITGTK_PRESENT|\$WEBKITGTK_METHOD|\$WEBKITGTK_VERSION|\$WEBKITGTK_PATH\"" ;;
      CXXRT) kit_eval "${probe% *}; echo \"\$?|\$CXXRT_PRESENT|\$CXXRT_METHOD|\$CXXRT_VERSION|\"" ;;
      GST) kit_eval "${probe% *}; echo \"\$?|\$GST_PRESENT|\$GST_METHOD||\$GST_ROOT\"" ;;
    esac
    local code=0
    [ "$present" = true ] || code=1
    echo "case $name" >&2
    has_line "$code|$present|$method|$version|$path"
    log_has "$text"
  done < <(probe_cases)
}

@test "the package query: installed, absent, remnant, failing and missing package database" {
  local row package want log_text
  while IFS='|' read -r row package want log_text; do
    rm -f "$LOG" "$BIN/dpkg-query"
    cp "$BATS_TEST_DIRNAME/shims/dpkg-query" "$BIN/"
    unset FAKE_DPKG_QUERY_EXIT
    case $row in
      installed) fake_installed libfoo 1.0 ;;
      remnant) fake_installed libfoo 1.0 "deinstall ok config-files" ;;
      failing) export FAKE_DPKG_QUERY_EXIT=2 ;;
      no-dpkg) rm "$BIN/dpkg-query" ;;
    esac
    kit_eval "test_apt_package_installed $package; echo \"result=\$?\""
    echo "case $row" >&2
    has_line "result=$want"
    if [ -n "$log_text" ]; then log_has "$log_text"; else [ ! -s "$LOG" ]; fi
    rm -f "$FAKE_STATE/db/libfoo"
  done <<'EOF'
installed|libfoo|0|
absent|libbar|1|
remnant|libfoo|1|
failing|libfoo|1|[WARN] dpkg-query failed for libfoo: dpkg-query: error: the package database is locked
no-dpkg|libfoo|1|
EOF
}

@test "apt installs: the download runs under the time limit, then the install; arguments by silence" {
  kit_eval 'install_apt_robust libfoo Foo --strict-silent --timeout 90; echo "result=$?"'
  has_line "result=0"
  has_line "  apt-get: Foo"
  log_has "apt-get install libfoo (Foo) timeout=90s silent=True"
  log_has "apt-get OK Foo"
  run calls_of apt-get
  [ "$output" = "install -y -q libfoo --download-only
install -y -q libfoo" ]
  run cat "$FAKE_STATE/apt-get.frontend"
  [ "$output" = "noninteractive
noninteractive" ]

  rm "$FAKE_STATE/apt-get.calls" "$FAKE_STATE/db/libfoo"
  kit_eval 'install_apt_robust libfoo Foo; echo "result=$?"'
  has_line "result=0"
  log_has "apt-get install libfoo (Foo) timeout=120s silent=False"
  run calls_of apt-get
  [ "$output" = "install -y libfoo --download-only
install -y libfoo" ]
}

@test "apt installs: already installed, missing apt-get, failures and the time-out" {
  local row want calls logs
  while IFS='|' read -r row want calls logs; do
    rm -rf "$LOG" "$FAKE_STATE"/*.calls "$FAKE_STATE/db"/* "$BIN/apt-get"
    cp "$BATS_TEST_DIRNAME/shims/apt-get" "$BIN/"
    unset FAKE_APT_EXIT FAKE_APT_DOWNLOAD_EXIT FAKE_APT_SLEEP
    local timeout=60
    case $row in
      installed) fake_installed libfoo 1.0 ;;
      no-apt) rm "$BIN/apt-get" ;;
      install-fails) export FAKE_APT_EXIT=100 ;;
      download-fails) export FAKE_APT_DOWNLOAD_EXIT=100 ;;
      stalls)
        export FAKE_APT_SLEEP=30
        timeout=1
        ;;
    esac
    kit_eval "install_apt_robust libfoo Foo --skip-if-installed --timeout $timeout; echo \"result=\$?\""
    echo "case $row" >&2
    has_line "result=$want"
    [ "$(calls_of apt-get | wc -l)" -eq "$calls" ]
    local line
    IFS=';' read -ra expected <<<"$logs"
    for line in "${expected[@]}"; do
      log_has "$line"
    done
  done <<'EOF'
installed|0|0|apt-get skip Foo - already installed (libfoo)
no-apt|1|0|[ERROR] install error (winget-missing): apt-get unavailable for Foo;remote error report disabled (set KESTRUNE_ERROR_REPORT_URL to enable);[WARN] apt-get missing - skip Foo
install-fails|1|2|[ERROR] install error (winget-upgrade-stall): Foo exit=100;[WARN] apt-get failed for Foo (exit 100)
download-fails|1|1|[ERROR] install error (winget-upgrade-stall): Foo exit=100;[WARN] apt-get failed for Foo (exit 100)
stalls|1|1|[ERROR] install error (winget-timeout): Foo (libfoo) timed out after 1s;[WARN] apt-get timed out for Foo after 1s
EOF
  # The stalled download was stopped, not left behind.
  ! kill -0 "$(cat "$FAKE_STATE/apt-get.pid")" 2>/dev/null
}

@test "elevation: approval, retry, cancel, refusals and time-outs" {
  local row exits answers want calls message
  while IFS='|' read -r row exits answers want calls message; do
    rm -f "$LOG" "$FAKE_STATE/pkexec.calls"
    export FAKE_PKEXEC_EXITS=$exits
    run env PATH="$KIT_PATH" sh -c '. "$1/lib/kestrune_install.sh"; invoke_elevation_with_reprompt -- echo approved; echo "result=$?"' \
      x "$KIT_SOURCE" < <(printf '%b' "$answers")
    echo "case $row" >&2
    has_line "result=$want"
    [ "$(calls_of pkexec | wc -l)" -eq "$calls" ]
    log_has "Elevation attempt 1 of 3 (timeout 90s)"
    if [ "$want" -eq 0 ]; then
      has_line "approved"
      log_has "Elevation attempt $calls succeeded"
    else
      has_text "$message"
    fi
  done <<'EOF'
first|0||0|1|
retry|126 0|r\n|0|2|
cancel|126|c\n|1|1|User cancelled elevation
cancel-word|126|Continue\n|1|1|User cancelled elevation
refused|126|\n\n|1|3|Elevation failed after 3 attempts
EOF
  log_has "[ERROR] Elevation job failed: Error executing command as another user: Not authorized"

  rm -f "$LOG" "$FAKE_STATE/pkexec.calls"
  export FAKE_PKEXEC_EXITS=sleep
  run env PATH="$KIT_PATH" sh -c '. "$1/lib/kestrune_install.sh"; invoke_elevation_with_reprompt --timeout 1 --max-attempts 1 -- true; echo "result=$?"' \
    x "$KIT_SOURCE" </dev/null
  has_line "result=1"
  has_line "Elevation failed after 1 attempts"
  log_has "[WARN] Elevation attempt 1 timed out after 1s"
  lacks_text "[R] Retry elevation"
}

# Codes the kit sends, with whether the catalog has a hint for them.
error_codes() {
  cat <<'EOF'
winget-missing|hint
winget-timeout|hint
winget-upgrade-stall|hint
webview2-missing|hint
vcredist-missing|hint
gstreamer-missing|hint
uac-timeout|hint
module-missing|hint
msi-failed|
kit-incomplete|
EOF
}

@test "error catalog: every report reaches the endpoint's /add with its hint when the code has one" {
  start_server report
  give_consent '{"consented": true}'
  export KESTRUNE_ERROR_REPORT_URL="$SERVER_URL/errors"
  local code hint n=0 body text
  while IFS='|' read -r code hint; do
    kit_eval "write_install_error_report $code 'it broke' prereq; echo \"result=\$?\""
    echo "code $code" >&2
    has_line "result=0"
    log_has "[ERROR] install error ($code): it broke"
    log_has "error report sent ($code)"
    body="$SERVER/requests/$(printf '%03d' "$n").body"
    n=$((n + 1))
    run sed -n 2p "${body%.body}.meta"
    [ "$output" = "/errors/add" ]
    json_explode "$body"
    text=$(cat "$body.d/text")
    [ "$(cat "$body.d/tags")" = "kestrune,install,error,$code,linux" ]
    [ "$(cat "$body.d/source")" = "kestrune_installer" ]
    [ "$(cat "$body.d/file_path")" = "$LOG" ]
    run printf '%s\n' "$text"
    [ "${lines[0]}" = "Kestrune install error: $code" ]
    [ "${lines[1]}" = "message: it broke" ]
    if [ -n "$hint" ]; then
      [ "${#lines[@]}" -eq 6 ]
      [[ ${lines[2]} == "hint: "?* ]]
    else
      [ "${#lines[@]}" -eq 5 ]
    fi
    has_line "phase: prereq"
    has_line "log: $LOG"
    [[ $text == *$'\nos: '?* ]]
    # The report names no machine.
    lacks_text "host:"
  done < <(error_codes)
  run sed -n 3p "$SERVER/requests/000.meta"
  [ "$output" = "application/json" ]
}

@test "error report: nothing leaves without endpoint, consent, https or a working server" {
  start_server report
  local row want line
  while IFS='|' read -r row want line; do
    rm -f "$LOG" "$HOME/.local/share/kestrune/telemetry_consent.json"
    printf '200' >"$SERVER/status"
    local url="$SERVER_URL"
    case $row in
      no-endpoint) url= ;;
      no-consent) ;;
      string-consent) give_consent '{"consented": "true"}' ;;
      plain-http)
        give_consent '{"consented": true}'
        url="http://reports.example/x"
        ;;
      server-error)
        give_consent '{"consented": true}'
        printf '500' >"$SERVER/status"
        ;;
    esac
    KESTRUNE_ERROR_REPORT_URL=$url kit_eval 'write_install_error_report msi-failed "dpkg exit 1"; echo "result=$?"'
    echo "case $row" >&2
    has_line "result=$want"
    log_has "$line"
  done <<'EOF'
no-endpoint|1|remote error report disabled (set KESTRUNE_ERROR_REPORT_URL to enable)
no-consent|1|remote error report skipped (no consent): msi-failed
string-consent|1|remote error report skipped (no consent): msi-failed
plain-http|1|[WARN] error report failed (offline?): endpoint refused (https required unless the host is loopback): http://reports.example/x/add
server-error|1|[WARN] error report failed (offline?): curl: (22) The requested URL returned error: 500
EOF
  # Only the server-error row reached the server.
  [ "$(request_count "$SERVER")" -eq 1 ]
}

@test "telemetry consent file forms: only the JSON boolean true is consent" {
  start_server telemetry
  export KESTRUNE_TELEMETRY_URL="$SERVER_URL/t"
  local row content want warn sent=0
  while IFS='|' read -r row content want warn; do
    rm -f "$LOG" "$HOME/.local/share/kestrune/telemetry_consent.json"
    [ "$row" = missing ] || give_consent "${content/BOM/$'\xef\xbb\xbf'}"
    kit_eval 'send_telemetry_if_consented webview2-detect "present 2.44"; echo "result=$?"'
    echo "case $row" >&2
    has_line "result=$want"
    if [ "$want" -eq 0 ]; then
      sent=$((sent + 1))
      log_has "Telemetry sent: webview2-detect"
    else
      log_has "Telemetry skipped (no consent): webview2-detect - present 2.44"
    fi
    if [ -n "$warn" ]; then log_has "[WARN] Invalid telemetry consent file: $warn"; fi
  done <<'EOF'
missing||1|
true|{"consented": true}|0|
true-with-bom|BOM{ "consented" : true }|0|
false|{"consented": false}|1|
text-true|{"consented": "true"}|1|
text-false|{"consented": "false"}|1|
number|{"consented": 1}|1|
null|{"consented": null}|1|
last-key-wins|{"consented": true, "consented": false}|1|
nested|{"settings": {"consented": true}}|1|
not-an-object|[true]|1|
bare-key|{consented: true}|1|not valid JSON: expected a key at offset 1
trailing-data|{"consented": true} x|1|not valid JSON: unexpected data after the document at offset 20
empty||1|not valid JSON: unexpected end at offset 0
EOF
  [ "$(request_count "$SERVER")" -eq "$sent" ]
}

@test "telemetry record: the consent file's endpoint and session, the runtime version, UTC time" {
  start_server telemetry
  give_consent '{"consented": true, "endpoint": "'"$SERVER_URL"'/collect", "session_id": "s-\u00e9 1"}'
  fake_installed libwebkit2gtk-4.1-0 2.44.1
  kit_eval 'send_telemetry_if_consented webview2-detect "present \"2.44.1\"" WARN success; echo "result=$?"'
  has_line "result=0"
  log_has "WebKitGTK detected via package database (libwebkit2gtk-4.1-0) version=2.44.1"
  local body="$SERVER/requests/000.body"
  [ "$(sed -n 2p "$SERVER/requests/000.meta")" = "/collect" ]
  json_explode "$body"
  local d="$body.d"
  [ "$(cat "$d/.keys")" = "session_id step level message os_build webview_version install_phase ts" ]
  [ "$(cat "$d/session_id")" = "s-é 1" ]
  [ "$(cat "$d/step")" = "webview2-detect" ]
  [ "$(cat "$d/level")" = "WARN" ]
  [ "$(cat "$d/message")" = 'present "2.44.1"' ]
  [ "$(cat "$d/webview_version")" = "2.44.1" ]
  [ "$(cat "$d/install_phase")" = "success" ]
  [[ $(cat "$d/ts") =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{7}Z$ ]]
  [ -n "$(cat "$d/os_build")" ]

  # Without a runtime the version is null; without any endpoint nothing is sent.
  rm "$FAKE_STATE/db/libwebkit2gtk-4.1-0"
  kit_eval 'send_telemetry_if_consented step2 msg'
  json_explode "$SERVER/requests/001.body"
  [ "$(cat "$SERVER/requests/001.body.d/webview_version")" = "null" ]
  [ "$(cat "$SERVER/requests/001.body.d/session_id")" = "s-é 1" ]
  give_consent '{"consented": true}'
  kit_eval 'send_telemetry_if_consented step3 msg; echo "result=$?"'
  has_line "result=1"
  log_has "Telemetry skipped (no endpoint configured): step3"
  [ "$(request_count "$SERVER")" -eq 2 ]

  # A remote endpoint must speak https.
  give_consent '{"consented": true, "endpoint": "http://telemetry.example/c"}'
  kit_eval 'send_telemetry_if_consented step4 msg; echo "result=$?"'
  has_line "result=1"
  log_has "[WARN] Telemetry send failed: endpoint refused (https required unless the host is loopback): http://telemetry.example/c"
}

@test "JSON reading: escapes, Unicode, nesting and broken documents" {
  local doc key want
  while IFS='|' read -r doc key want; do
    printf '%s' "$doc" >"$BATS_TEST_TMPDIR/doc.json"
    kit_eval "json_top_field '$BATS_TEST_TMPDIR/doc.json' $key; printf '%s|%s|%s\n' \"\$?\" \"\$JSON_TYPE\" \"\$JSON_VALUE\${JSON_ERROR}\""
    echo "doc $doc" >&2
    [ "$output" = "$want" ]
  done <<'EOF'
{"a": "x\"y\\z\/"}|a|0|string|x"y\z/
{"a": "\u00e9\u20ac\ud83d\ude00"}|a|0|string|é€😀
{"a": "lone \ud800 half"}|a|0|string|lone � half
{"a": "tab\there"}|a|0|string|tab	here
{"a": -12.5e-3, "b": 0}|a|0|number|-12.5e-3
{"a": {"b": [1, {"c": "d"}]}, "c": "top"}|c|0|string|top
{"a": {"c": "inner"}}|c|1||
{"a": 1}|b|1||
"just text"|a|1||
{"a": 01}|a|2||not valid JSON: expected a comma or } at offset 7
{"a": "raw	tab"}|a|2||not valid JSON: control character in string at offset 10
{"a": "\x"}|a|2||not valid JSON: bad escape at offset 7
{"a": tru}|a|2||not valid JSON: unexpected character at offset 6
{"a": [1, 2}|a|2||not valid JSON: expected a comma or ] at offset 11
{"a": "open|a|2||not valid JSON: unterminated string at offset 7
EOF
}

@test "endpoints: https anywhere, plain http only on loopback" {
  local url want
  while IFS='|' read -r url want; do
    kit_eval "endpoint_allowed '$url'; echo \$?"
    echo "url $url" >&2
    [ "$output" = "$want" ]
  done <<'EOF'
https://reports.example/api|0
http://127.0.0.1:8080/x|0
http://127.42.0.1/|0
http://localhost:11434|0
http://LOCALHOST/|0
http://[::1]:9/|0
http://user@127.0.0.1/|0
http://reports.example/api|1
http://127.0.0.1.evil.example/|1
http://127.0.0.1@evil.example/|1
http://evil.example#@127.0.0.1/|1
http://127.0.0.1\@evil.example/|1
http://127.0.0.1 @evil.example/|1
http://256.0.0.1/|1
ftp://127.0.0.1/|1
127.0.0.1:8080|1
https://|1
EOF
}
