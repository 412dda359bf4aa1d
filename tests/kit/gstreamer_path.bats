#!/usr/bin/env bats
# The GStreamer path step: entry-by-entry PATH check and its run by itself. It changes nothing.

bats_require_minimum_version 1.5.0
load kit_helpers

setup() {
  kit_setup
  make_fake_kit
}

teardown() {
  kit_teardown
}

@test "PATH holds a folder only as a whole entry, however it is written" {
  local list dir want
  while IFS='|' read -r list dir want; do
    kit_eval ". '$KIT/add_gstreamer_path.sh'; path_has_entry '$list' '$dir'; echo \$?"
    echo "PATH '$list' folder '$dir'" >&2
    [ "$output" = "$want" ]
  done <<'EOF'
/usr/local/bin:/usr/bin:/bin|/usr/bin|0
/usr/bin/|/usr/bin|0
//usr//bin|/usr/bin|0
/usr/./bin|/usr/bin|0
/usr/bin|/usr/bin/|0
::/usr/bin:|/usr/bin|0
/usr/bin2:/opt/usr/bin:/usr/bin/gst|/usr/bin|1
/opt/gst/bin-old|/opt/gst/bin|1
|/usr/bin|1
/|/|0
EOF
}

run_path_step() {
  run env PATH="$1" sh "$KIT/add_gstreamer_path.sh"
}

@test "run by itself: reports the root and where gst-launch-1.0 resolves, writes nothing" {
  fake_file usr/bin/gst-launch-1.0
  chmod 755 "$SYSROOT/usr/bin/gst-launch-1.0"
  run_path_step "$BIN:$SYSROOT/usr/bin"
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "OK: GStreamer already on PATH" ]
  [ "${lines[1]}" = "  Root: $SYSROOT/usr" ]
  [ "${lines[2]}" = "  gst-launch: $SYSROOT/usr/bin/gst-launch-1.0" ]

  # A root named by the environment but off PATH is reported, and PATH is left alone.
  fake_file opt/gst/bin/gst-launch-1.0
  GSTREAMER_1_0_ROOT_X86_64="$SYSROOT/opt/gst" run_path_step "$BIN:$SYSROOT/usr/bin"
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "OK: GStreamer found; its bin folder is not on PATH (nothing changed)" ]
  [ "${lines[1]}" = "  Root: $SYSROOT/opt/gst" ]
  [ "${lines[2]}" = "  gst-launch: $SYSROOT/usr/bin/gst-launch-1.0" ]

  # No start-up file or other file appears in the home folder.
  [ -z "$(find "$HOME" -mindepth 1)" ]
}

@test "run by itself without GStreamer: the error alone, exit 1" {
  run --separate-stderr env PATH="$BIN" sh "$KIT/add_gstreamer_path.sh"
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  [ "$stderr" = "GStreamer not found. Install the GStreamer runtime first (sudo apt-get install gstreamer1.0-tools)." ]
}
