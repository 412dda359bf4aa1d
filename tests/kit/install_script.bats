#!/usr/bin/env bats
# The kit's main install script, run on a fake kit as Kestrune_Setup runs it.

bats_require_minimum_version 1.5.0
load kit_helpers

setup() {
  kit_setup
  make_fake_kit
  fake_prerequisites_present
}

teardown() {
  kit_teardown
}

# The line the failure trap names for a stop raised at the mark NAME.
raise_place() {
  echo "line $(grep -n "# raise-point: $1\$" "$KIT/install_kestrune_full.sh" | cut -d: -f1) of install_kestrune_full.sh"
}

write_entry() { # FILE EXTRA-LINES
  mkdir -p "$(dirname "$1")"
  printf '[Desktop Entry]\nType=Application\nName=Kestrune\nExec="/old place/kestrune" %%F\n%s[Desktop Action survey]\nExec=/old/kestrune --survey\n' \
    "$2" >"$1"
}

@test "package route: the .deb is installed, the installed program is the launch path, entries follow it" {
  local menu="$HOME/.local/share/applications/kestrune.desktop"
  local desktop="$HOME/Desktop/kestrune.desktop"
  write_entry "$menu" $'Path=/old\n'
  write_entry "$desktop" ""
  # Switched on, the assist still says nothing after a successful install.
  start_server ollama
  export KESTRUNE_INSTALL_ASSIST=1 KESTRUNE_OLLAMA_URL=$SERVER_URL
  run_install --strict-silent --log "$TMPDIR/setup run.log"
  [ "$status" -eq 0 ]
  [ "$(calls_of dpkg)" = "-i $KIT/kestrune_0.1.0_amd64.deb" ]
  [ -z "$(calls_of apt-get)" ]
  has_line "  OK  C++ runtime present (package-db 12.2.0-14)"
  has_line "  OK  WebKitGTK already present (package-db 2.44.1) - skipping apt-get"
  has_line "  OK  GStreamer present (root-probe $SYSROOT/usr)"
  has_line "  OK  GStreamer on PATH ($SYSROOT/usr)"
  has_line "  OK  Desktop app installed from the package"
  has_line "  OK  Vireon: $KIT/vireon"
  has_line "  OK  Kestrune install finished"
  # The installed program, never the kit's copy in the staging folder.
  run_output=$output
  [[ $run_output == *$'Launch desktop app from the applications menu or run:\n  '"$SYSROOT/opt/kestrune/kestrune"* ]]
  lacks_line "  $KIT/kestrune"
  lacks_text "self-heal"
  [ "$(request_count "$SERVER")" -eq 0 ]

  # Everything went to the log named on the command line.
  local log="$TMPDIR/setup run.log"
  log_has "Telemetry skipped (no consent): webview2-detect - present 2.44.1" "$log"
  log_has "Kestrune install finished" "$log"
  [ ! -e "$LOG" ]

  # Both entries now start the installed program in its folder; the rest stays.
  local entry
  for entry in "$menu" "$desktop"; do
    run cat "$entry"
    has_line "Exec=$SYSROOT/opt/kestrune/kestrune %F"
    has_line "Path=$SYSROOT/opt/kestrune"
    has_line "Name=Kestrune"
    has_line "Exec=/old/kestrune --survey"
    [ "$(grep -c '^Path=' "$entry")" -eq 1 ]
  done
  [ "$(sed -n '/^\[Desktop Action/,$p' "$desktop" | grep -c '^Path=')" -eq 0 ]
  [ "$(calls_of desktop-file-validate | wc -l)" -eq 2 ]
}

@test "package route: a refused entry is a warning and leaves the entries as they were" {
  local menu="$HOME/.local/share/applications/kestrune.desktop"
  write_entry "$menu" ""
  cp "$menu" "$BATS_TEST_TMPDIR/before"
  export FAKE_DFV_EXIT=1
  run_install --strict-silent
  [ "$status" -eq 0 ]
  has_text "  ..  Could not retarget desktop entries to kestrune: $menu: "
  cmp "$menu" "$BATS_TEST_TMPDIR/before"
}

@test "package route: an entry that is a link is left alone, and so is the file it leads to" {
  local menu="$HOME/.local/share/applications/kestrune.desktop"
  local other="$BATS_TEST_TMPDIR/other/kestrune.desktop"
  write_entry "$other" ""
  cp "$other" "$BATS_TEST_TMPDIR/before"
  mkdir -p "${menu%/*}"
  ln -s "$other" "$menu"
  run_install --strict-silent
  [ "$status" -eq 0 ]
  has_line "  ..  Desktop entry $menu is a link - left as it is"
  cmp "$other" "$BATS_TEST_TMPDIR/before"
  [ -L "$menu" ]
}

# As Kestrune_Setup runs it: the log lines come on standard output for setup to append to the log
# it checked, the console is standard error, and the script opens no log of its own, so a log
# folder swapped for a link after setup's check gets nothing.
@test "with --log-to-stdout the log lines come on standard output and no log file is touched" {
  local state="$BATS_TEST_TMPDIR/state" elsewhere="$BATS_TEST_TMPDIR/elsewhere"
  mkdir -p "$state" "$elsewhere"
  ln -s "$elsewhere" "$state/kestrune"
  local log="$state/kestrune/Kestrune-install.log"
  run --separate-stderr env PATH="$KIT_PATH" sh "$KIT/install_kestrune_full.sh" --strict-silent \
    --log "$log" --log-to-stdout </dev/null
  [ "$status" -eq 0 ]
  [ "${#lines[@]}" -gt 5 ]
  local line
  for line in "${lines[@]}"; do
    [[ $line =~ ^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\]\ \[(INFO|WARN|ERROR)\]\  ]] || {
      printf 'not a log line on standard output: %s\n' "$line" >&2
      return 1
    }
  done
  has_text "] [INFO] Kestrune install finished"
  output=$stderr
  has_line "  OK  Kestrune install finished"
  [ -z "$(ls -A "$elsewhere")" ]
  [ ! -e "$LOG" ] && [ ! -e "$HOME/.local/state" ]
}

@test "with --log-to-stdout a failed install's assist reads the run's own lines, not the log file" {
  local log="$BATS_TEST_TMPDIR/state/Kestrune-install.log"
  mkdir -p "${log%/*}"
  printf 'planted line\n' >"$log"
  start_server ollama
  printf '{"response":"Run sudo dpkg --configure -a."}' >"$SERVER/answer"
  export FAKE_DPKG_EXIT=1 KESTRUNE_INSTALL_ASSIST=true KESTRUNE_OLLAMA_URL=$SERVER_URL
  run --separate-stderr env PATH="$KIT_PATH" sh "$KIT/install_kestrune_full.sh" --strict-silent \
    --log "$log" --log-to-stdout </dev/null
  [ "$status" -eq 1 ]
  local stop="Install stopped: Package install failed with exit code 1 ($(raise_place fail))"
  [[ ${lines[-1]} == *"] [ERROR] $stop" ]]
  [[ $stderr == *"$stop"*"--- Local install self-heal (deterministic) ---"*"Run sudo dpkg --configure -a."* ]]
  [ "$(request_count "$SERVER")" -eq 1 ]
  grep -qF "Package install failed" "$SERVER"/requests/*.body
  ! grep -qF "planted line" "$SERVER"/requests/*.body
  [ "$(cat "$log")" = "planted line" ]
}

@test "package route: a package that lists no program leaves no launch path" {
  export FAKE_DPKG_NO_PROGRAM=1
  run_install --strict-silent
  [ "$status" -eq 0 ]
  [[ $output == *$'Launch desktop app from the applications menu or run:\n\nPress Enter to close: '* ]]
}

@test "a failing package install stops with exit 1, the reason last in the log, then the assist" {
  local menu="$HOME/.local/share/applications/kestrune.desktop"
  write_entry "$menu" ""
  cp "$menu" "$BATS_TEST_TMPDIR/before"
  start_server ollama
  printf '{"response":"Run sudo dpkg --configure -a."}' >"$SERVER/answer"
  export FAKE_DPKG_EXIT=1 KESTRUNE_INSTALL_ASSIST=true KESTRUNE_OLLAMA_URL=$SERVER_URL
  run_install --strict-silent
  [ "$status" -eq 1 ]
  local stop="Install stopped: Package install failed with exit code 1 ($(raise_place fail))"
  log_has "[ERROR] install error (msi-failed): dpkg exit 1"
  has_line "  !!  Package install failed with exit code 1"
  has_line "  !!  $stop"
  [[ $(tail -n 1 "$LOG") == *"] [ERROR] $stop" ]]
  # The assist runs from the failure trap, after the stop line.
  [[ $output == *"$stop"*"--- Local install self-heal (deterministic) ---"*"Run sudo dpkg --configure -a."* ]]
  [ "$(request_count "$SERVER")" -eq 1 ]
  lacks_text "Kestrune install finished"
  lacks_text "Press Enter to close"
  cmp "$menu" "$BATS_TEST_TMPDIR/before"
}

@test "portable route: program, tool and page files copied; the copy starts; a second run replaces in place" {
  local target="$BATS_TEST_TMPDIR/apps/kestrune"
  run_install --portable-only --install-dir "$target"
  [ "$status" -eq 0 ]
  [ -z "$(calls_of dpkg)" ]
  has_line "=== Portable install (no package in kit) ==="
  has_line "  OK  Copied to $target"
  has_line "  OK  Vireon: $KIT/vireon"
  [[ $output == *$'run:\n  '"$target/kestrune"$'\n'* ]]
  lacks_text "Stale portable"
  # Without --log the log is the temporary folder's.
  log_has "Copied to $target"
  [ -x "$target/kestrune" ] && [ -x "$target/vireon" ]
  run "$target/kestrune" --version
  [ "$output" = "kestrune portable --version" ]
  [ "$(cat "$target/ui/app.js")" = "page app.js v1" ]

  printf 'page app.js v2\n' >"$KIT/ui/app.js"
  run_install --portable-only --install-dir "$target"
  [ "$status" -eq 0 ]
  [ "$(cat "$target/ui/app.js")" = "page app.js v2" ]
  [ ! -e "$target/ui/ui" ]
  [ "$(find "$target" -type f | wc -l)" -eq 6 ]
}

@test "the stale-copy warning names an earlier copy in the default folder, never the fresh one" {
  local row args default want
  while IFS='|' read -r row args default want; do
    rm -rf "$HOME/.local" "$BATS_TEST_TMPDIR/xdg" "$BATS_TEST_TMPDIR/elsewhere"
    unset XDG_DATA_HOME
    [ "$row" != xdg ] || export XDG_DATA_HOME="$BATS_TEST_TMPDIR/xdg"
    default=${default//@/$BATS_TEST_TMPDIR}
    default=${default//\~/$HOME}
    if [ "$row" = package-with-old-copy ] || [ "$row" = elsewhere ]; then
      mkdir -p "$default" && printf 'old\n' >"$default/kestrune"
    fi
    # shellcheck disable=SC2086
    run_install --strict-silent ${args//@/$BATS_TEST_TMPDIR}
    echo "case $row" >&2
    [ "$status" -eq 0 ]
    if [ "$want" = warn ]; then
      has_line "  ..  Stale portable kestrune still at $default/kestrune - prefer the applications menu / /opt/kestrune/kestrune"
    else
      lacks_text "Stale portable"
      has_line "  OK  Copied to $default"
    fi
  done <<'EOF'
default-folder|--portable-only|~/.local/share/kestrune|none
xdg|--portable-only|@/xdg/kestrune|none
package-with-old-copy||~/.local/share/kestrune|warn
elsewhere|--portable-only --install-dir @/elsewhere|~/.local/share/kestrune|warn
EOF
}

@test "missing prerequisites go through apt; a failed apt step is a warning and the install goes on" {
  local row options apt_exit word timeout quiet
  while IFS='|' read -r row options apt_exit word timeout quiet; do
    rm -rf "$FAKE_STATE/db"/* "$FAKE_STATE"/*.calls "$SYSROOT/usr/bin" "$LOG"
    export FAKE_APT_EXIT=$apt_exit
    # shellcheck disable=SC2086
    run_install $options
    echo "case $row" >&2
    [ "$status" -eq 0 ]
    local label package
    for label in "C++ Runtime:libstdc++6" "WebKitGTK:libwebkit2gtk-4.1-0" "GStreamer:gstreamer1.0-tools"; do
      package=${label#*:}
      label=${label%:*}
      log_has "apt-get install $package ($label) timeout=$timeout"
      if [ "$word" = ready ]; then
        has_line "  OK  $label ready"
      else
        has_line "  ..  $label apt-get step failed or skipped - see install log"
      fi
      calls_of apt-get | grep -qxF "install -y${quiet} $package"
    done
    log_has "C++ runtime missing - apt fallback"
    log_has "WebKitGTK missing - apt fallback"
    log_has "GStreamer missing - apt fallback"
    has_line "  ..  GStreamer PATH not updated: GStreamer not found. Install the GStreamer runtime first (sudo apt-get install gstreamer1.0-tools)."
    has_line "  OK  Desktop app installed from the package"
  done <<'EOF'
strict|--strict-silent|0|ready|90s silent=True| -q
by-hand||0|ready|120s silent=False|
apt-fails|--strict-silent|100|failed|90s silent=True| -q
EOF
}

@test "--skip-apt never starts apt and reports what is missing" {
  rm -rf "$FAKE_STATE/db"/* "$SYSROOT/usr/bin"
  run_install --strict-silent --skip-apt
  [ "$status" -eq 0 ]
  [ -z "$(calls_of apt-get)" ]
  has_line "  ..  SkipApt: package database/path probes only - no apt-get network calls"
  has_line "  ..  SkipApt set - not installing C++ Runtime via apt-get"
  has_line "  ..  SkipApt set - not installing GStreamer via apt-get"
  log_has "[ERROR] install error (webview2-missing): WebKitGTK absent and SkipApt set"
  has_line "  ..  WebKitGTK missing - install manually or re-run without --skip-apt"
  has_line "  ..  GStreamer PATH not updated: GStreamer not found. Install the GStreamer runtime first (sudo apt-get install gstreamer1.0-tools)."
  has_line "  OK  Desktop app installed from the package"
}

@test "not root: stopped before any probe" {
  export FAKE_UID=1000
  run_install --strict-silent
  [ "$status" -eq 1 ]
  local reason="Run Kestrune_Setup (it requests administrator rights through pkexec). Do not run this script directly unless root."
  has_line "  !!  $reason"
  has_line "  !!  Install stopped: $reason ($(raise_place fail))"
  [ -z "$(calls_of dpkg-query)" ] && [ -z "$(calls_of dpkg)" ]
  [[ $(tail -n 1 "$LOG") == *"] [ERROR] Install stopped: $reason"* ]]
}

@test "a kit without the install module stops at once and logs nothing" {
  rm "$KIT/lib/kestrune_install.sh"
  run_install --strict-silent
  [ "$status" -eq 1 ]
  has_line "  !!  Install stopped: Missing install module: kestrune_install.sh - rebuild kit with scripts/package ($(raise_place module))"
  [ ! -e "$LOG" ]
  [ -z "$(calls_of dpkg-query)" ]
}

@test "a kit with neither package nor program: reported and stopped" {
  start_server report
  give_consent '{"consented": true}'
  export KESTRUNE_ERROR_REPORT_URL=$SERVER_URL
  local row args n=0
  while IFS='|' read -r row args; do
    make_fake_kit
    rm "$KIT/kestrune"
    [ "$row" != empty ] || rm "$KIT/kestrune_0.1.0_amd64.deb"
    # shellcheck disable=SC2086
    run_install --strict-silent $args
    echo "case $row" >&2
    [ "$status" -eq 1 ]
    log_has "[ERROR] install error (kit-incomplete): Missing package and desktop program"
    has_line "  !!  Kit missing package and desktop program. Rebuild with scripts/package"
    n=$((n + 1))
    [ "$(request_count "$SERVER")" -eq "$n" ]
  done <<'EOF'
empty|
package-set-aside|--portable-only
EOF
  [ -z "$(calls_of dpkg)" ]
  json_explode "$SERVER/requests/000.body"
  [ "$(cat "$SERVER/requests/000.body.d/tags")" = "kestrune,install,error,kit-incomplete,linux" ]
}

@test "optional kit parts missing: warnings only" {
  rm "$KIT/vireon" "$KIT/add_gstreamer_path.sh" "$KIT/lib/kestrune_install_assist.sh"
  run_install --strict-silent
  [ "$status" -eq 0 ]
  has_line "  ..  add_gstreamer_path.sh missing from kit"
  has_line "  ..  vireon not in kit"
  has_line "  OK  Kestrune install finished"
}

@test "command-line mistakes exit 2 with the usage" {
  local args
  for args in "--bogus" "--log" "--install-dir"; do
    # shellcheck disable=SC2086
    run_install $args
    [ "$status" -eq 2 ]
    has_text "usage: install_kestrune_full.sh [--install-dir DIR] [--portable-only] [--skip-apt] [--strict-silent] [--log PATH]"
  done
  [ ! -e "$LOG" ]
}
