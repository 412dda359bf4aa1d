# Shared set-up of the kit tests. Every command under test runs with a private PATH: the shims of
# the package tools (so the real ones can never run) and links to the plain tools the scripts
# use. Home, temporary folder and system root are scratch folders of the test.

KIT_SOURCE="$BATS_TEST_DIRNAME/../../installer/kit"
# Debian's interpreter, not whatever a developer's PATH puts first.
PYTHON=/usr/bin/python3

kit_setup() {
  export FAKE_STATE="$BATS_TEST_TMPDIR/fake"
  mkdir -p "$FAKE_STATE/db" "$FAKE_STATE/files"
  BIN="$BATS_TEST_TMPDIR/bin"
  mkdir -p "$BIN"
  local tool real
  for tool in sh awk sed grep cat date mkdir cp chmod rm mktemp find sort head tail cut tr uname \
    readlink dirname timeout sleep curl env ls wc kill echo true dd; do
    real=$(PATH=/usr/bin:/bin type -P "$tool") || {
      echo "tool missing: $tool" >&2
      return 1
    }
    ln -s "$real" "$BIN/$tool"
  done
  cp "$BATS_TEST_DIRNAME"/shims/* "$BIN/"
  export SYSROOT="$BATS_TEST_TMPDIR/sysroot"
  export KESTRUNE_KIT_SYSROOT=$SYSROOT
  export HOME="$BATS_TEST_TMPDIR/home"
  export TMPDIR="$BATS_TEST_TMPDIR/tmp"
  mkdir -p "$SYSROOT" "$HOME" "$TMPDIR"
  KIT_PATH="$BIN:$SYSROOT/usr/bin"
  unset XDG_DATA_HOME XDG_STATE_HOME GSTREAMER_1_0_ROOT_X86_64 DEBIAN_FRONTEND FAKE_UID
  unset KESTRUNE_ERROR_REPORT_URL KESTRUNE_TELEMETRY_URL KESTRUNE_INSTALL_ASSIST KESTRUNE_OLLAMA_URL \
    KESTRUNE_OLLAMA_MODEL
  LOG="$HOME/.local/state/kestrune/Kestrune-install.log"
  SERVERS=()
}

kit_teardown() {
  local pid
  for pid in "${SERVERS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}

# Runs shell text under /bin/sh with the install and assist modules sourced.
kit_eval() {
  run env PATH="$KIT_PATH" sh -c '. "$1/lib/kestrune_install.sh"; . "$1/lib/kestrune_install_assist.sh"; eval "$2"' \
    kit_eval "$KIT_SOURCE" "$1"
}

# A kit as Kestrune_Setup unpacks it: the scripts, a fake program, tool and package, page files.
make_fake_kit() {
  KIT="$BATS_TEST_TMPDIR/kit"
  mkdir -p "$KIT/lib" "$KIT/ui"
  cp "$KIT_SOURCE/install_kestrune_full.sh" "$KIT_SOURCE/add_gstreamer_path.sh" "$KIT/"
  cp "$KIT_SOURCE"/lib/*.sh "$KIT/lib/"
  printf '#!/bin/sh\necho "kestrune portable $*"\n' >"$KIT/kestrune"
  printf '#!/bin/sh\necho "vireon $*"\n' >"$KIT/vireon"
  # Unpacked kit files carry no execute bits.
  chmod 644 "$KIT/kestrune" "$KIT/vireon"
  printf 'not a real package\n' >"$KIT/kestrune_0.1.0_amd64.deb"
  local page
  for page in index.html app.js styles.css logo.svg; do
    printf 'page %s v1\n' "$page" >"$KIT/ui/$page"
  done
}

# Runs the kit's install script as Kestrune_Setup does, with no input.
run_install() {
  run env PATH="$KIT_PATH" sh "$KIT/install_kestrune_full.sh" "$@" </dev/null
}

fake_installed() { # PACKAGE VERSION [STATUS]
  printf '%s|%s\n' "${3:-install ok installed}" "$2" >"$FAKE_STATE/db/$1"
}

fake_file() { # PATH (under the system root) [CONTENT]
  mkdir -p "$(dirname "$SYSROOT/$1")"
  printf '%s\n' "${2:-fake}" >"$SYSROOT/$1"
}

# All three prerequisites present, found by the package database and the standard root.
fake_prerequisites_present() {
  fake_installed libstdc++6 12.2.0-14
  fake_installed libwebkit2gtk-4.1-0 2.44.1
  fake_file usr/bin/gst-launch-1.0
  chmod 755 "$SYSROOT/usr/bin/gst-launch-1.0"
}

calls_of() { # TOOL
  cat "$FAKE_STATE/$1.calls" 2>/dev/null || true
}

# Starts a loopback HTTP server; sets SERVER (its folder) and SERVER_URL.
start_server() {
  SERVER="$BATS_TEST_TMPDIR/server-$1"
  mkdir -p "$SERVER"
  "$PYTHON" "$BATS_TEST_DIRNAME/fake_http_server.py" "$SERVER" 3>&- &
  SERVERS+=("$!")
  local i
  for ((i = 0; i < 100; i++)); do
    [ -f "$SERVER/port" ] && break
    sleep 0.05
  done
  [ -f "$SERVER/port" ] || {
    echo "server did not start" >&2
    return 1
  }
  SERVER_URL="http://127.0.0.1:$(cat "$SERVER/port")"
}

request_count() { # SERVER_FOLDER
  find "$1/requests" -name '*.body' 2>/dev/null | wc -l
}

# A loopback port with nothing listening on it.
closed_port_url() {
  "$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print("http://127.0.0.1:%d" % s.getsockname()[1])'
}

give_consent() { # JSON text of the consent file
  mkdir -p "$HOME/.local/share/kestrune"
  printf '%s' "$1" >"$HOME/.local/share/kestrune/telemetry_consent.json"
}

# Splits the JSON object in FILE into FILE.d/KEY files (texts as they are, other values as JSON)
# and FILE.d/.keys (the keys in their order); one interpreter start per body.
json_explode() { # FILE
  "$PYTHON" -c 'import json, os, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
out = sys.argv[1] + ".d"
os.makedirs(out, exist_ok=True)
for k, v in doc.items():
    with open(os.path.join(out, k), "w", encoding="utf-8") as f:
        f.write(v if isinstance(v, str) else json.dumps(v))
with open(os.path.join(out, ".keys"), "w") as f:
    f.write(" ".join(doc))' "$1"
}

has_line() { # TEXT: a line of $output equal to TEXT
  grep -qxF -- "$1" <<<"$output" || {
    printf 'no line "%s" in:\n%s\n' "$1" "$output" >&2
    return 1
  }
}

has_text() { # TEXT: $output contains TEXT
  grep -qF -- "$1" <<<"$output" || {
    printf 'no "%s" in:\n%s\n' "$1" "$output" >&2
    return 1
  }
}

lacks_line() { # TEXT
  ! grep -qxF -- "$1" <<<"$output" || {
    printf 'unexpected line "%s" in:\n%s\n' "$1" "$output" >&2
    return 1
  }
}

lacks_text() { # TEXT
  ! grep -qF -- "$1" <<<"$output" || {
    printf 'unexpected "%s" in:\n%s\n' "$1" "$output" >&2
    return 1
  }
}

log_has() { # TEXT: a line of the install log ends with "] TEXT"
  grep -qF -- "] $1" "${2:-$LOG}" || {
    printf 'no log line "%s" in:\n%s\n' "$1" "$(cat "${2:-$LOG}" 2>/dev/null)" >&2
    return 1
  }
}
