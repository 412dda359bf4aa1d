#!/bin/sh
# Install module of the Kestrune kit, sourced by the kit's scripts: the shared install log, the
# prerequisite probes, package installs through apt, elevation through pkexec, the error report
# and the consent-based telemetry. Functions handle their own failures and report them through
# their exit status, the variables they set and the log; none of them ends the caller.
#
# POSIX shell without `local`: each function keeps its scratch values in variables that carry
# its own prefix.
# shellcheck disable=SC2034  # probe records and settings are read by the scripts that source this

# The user's state folder (XDG base directories: a relative value is ignored).
kit_state_home() {
  case ${XDG_STATE_HOME:-} in
    /*) printf '%s\n' "$XDG_STATE_HOME" ;;
    *) printf '%s\n' "${HOME:-}/.local/state" ;;
  esac
}

# Settings, fixed when the module is sourced. The log is kept in a folder of the user's own:
# in the shared temporary folder another user could plant a link or a file of its name.
INSTALL_LOG_PATH="$(kit_state_home)/kestrune/Kestrune-install.log"
DEFAULT_TELEMETRY_URL=${KESTRUNE_TELEMETRY_URL:-}
DEFAULT_ERROR_REPORT_URL=${KESTRUNE_ERROR_REPORT_URL:-}
# Prefix of every fixed system folder the probes look at; only tests set it.
KIT_SYSROOT=${KESTRUNE_KIT_SYSROOT:-}

# The compiled-in package table: nothing from outside ever names a package to install.
WEBKITGTK_PACKAGE=libwebkit2gtk-4.1-0
CXX_RUNTIME_PACKAGE=libstdc++6
GSTREAMER_PACKAGE=gstreamer1.0-tools

# The user's data folder (XDG base directories: a relative value is ignored).
kit_data_home() {
  case ${XDG_DATA_HOME:-} in
    /*) printf '%s\n' "$XDG_DATA_HOME" ;;
    *) printf '%s\n' "${HOME:-}/.local/share" ;;
  esac
}

TELEMETRY_CONSENT_PATH="$(kit_data_home)/kestrune/telemetry_consent.json"

# Hint of each install error code; codes without one give status 1.
install_error_hint() {
  case $1 in
    winget-missing) printf '%s\n' "apt-get not on PATH - install the prerequisites with the system package manager" ;;
    winget-timeout) printf '%s\n' "apt-get download exceeded timeout (often a mirror or network stall)" ;;
    winget-upgrade-stall) printf '%s\n' "apt-get failed for the package (package lists, lock or dependencies)" ;;
    webview2-missing) printf '%s\n' "WebKitGTK 4.1 runtime not detected after full cascade" ;;
    vcredist-missing) printf '%s\n' "C++ runtime (libstdc++6) not detected" ;;
    gstreamer-missing) printf '%s\n' "GStreamer runtime not on PATH or standard roots" ;;
    uac-timeout) printf '%s\n' "Administrator elevation timed out - pkexec prompt may be hidden" ;;
    module-missing) printf '%s\n' "kestrune_install.sh not bundled in setup kit" ;;
    *) return 1 ;;
  esac
}

# One console line in a colour; colours only on a terminal.
kit_say() {
  if [ -t 1 ]; then
    case $1 in
      red) _ks_code=31 ;;
      green) _ks_code=32 ;;
      yellow) _ks_code=33 ;;
      magenta) _ks_code=35 ;;
      cyan) _ks_code=36 ;;
      *) _ks_code=37 ;;
    esac
    printf '\033[%sm%s\033[0m\n' "$_ks_code" "$2"
  else
    printf '%s\n' "$2"
  fi
}

kit_valid_level() {
  case $1 in
    INFO | WARN | ERROR) return 0 ;;
  esac
  printf 'log level must be INFO, WARN or ERROR, not "%s"\n' "$1" >&2
  return 2
}

# write_install_log MESSAGE [LEVEL]: appends "[yyyy-MM-dd HH:mm:ss] [LEVEL] MESSAGE" to the log
# and echoes it. A log that cannot be written never stops the install.
# kit_append_log_line LINE: appends to the install log. With KIT_LOG_STREAM (the install script's
# --log-to-stdout, as Kestrune_Setup runs it) the line goes to descriptor 9, the script's
# original standard output, which setup appends to the log it opened and checked itself: the
# elevated script then writes no file by a path the user could change. Otherwise the line is
# appended by path, never through a symbolic link (dd's nofollow) and never to a FIFO or
# other special file (nothing waits on one). A missing log is created in a private folder; one
# that already exists is opened without O_CREAT, since under fs.protected_regular the elevated
# script may not "create" a file that another user made in a sticky folder, though it may append
# to it.
KIT_LOG_STREAM=false
KIT_LOG_LINES=
kit_append_log_line() {
  if [ "$KIT_LOG_STREAM" = true ]; then
    KIT_LOG_LINES="$KIT_LOG_LINES$1
"
    { printf '%s\n' "$1" >&9; } 2>/dev/null || :
    return 0
  fi
  if [ -e "$INSTALL_LOG_PATH" ] || [ -L "$INSTALL_LOG_PATH" ]; then
    { [ -f "$INSTALL_LOG_PATH" ] && [ ! -L "$INSTALL_LOG_PATH" ]; } || return 0
    _kal_conv=notrunc,nocreat
  else
    _kal_conv=notrunc
    # Only the log's own folder needs to be private; its parents keep the usual mode.
    # shellcheck disable=SC2174
    [ -d "${INSTALL_LOG_PATH%/*}" ] || mkdir -p -m 0700 "${INSTALL_LOG_PATH%/*}" 2>/dev/null || :
  fi
  { printf '%s\n' "$1" | dd of="$INSTALL_LOG_PATH" oflag=append,nofollow,nonblock conv="$_kal_conv" \
    status=none; } 2>/dev/null || :
}

write_install_log() {
  _wil_level=${2:-INFO}
  kit_valid_level "$_wil_level" || return 2
  _wil_line="[$(date '+%Y-%m-%d %H:%M:%S')] [$_wil_level] $1"
  kit_append_log_line "$_wil_line"
  case $_wil_level in
    ERROR) kit_say red "$_wil_line" ;;
    WARN) kit_say yellow "$_wil_line" ;;
    *) kit_say grey "$_wil_line" ;;
  esac
}

# query_package ID: status 0 and PKG_VERSION when the package is installed (a package whose
# configuration files alone remain does not count), 1 when it is not, 2 with PKG_ERROR when the
# package database could not be asked.
query_package() {
  PKG_VERSION=
  PKG_ERROR=
  command -v dpkg-query >/dev/null 2>&1 || {
    PKG_ERROR="dpkg-query not found"
    return 2
  }
  # shellcheck disable=SC2016  # dpkg-query's own field syntax
  _qp_out=$(dpkg-query -W -f='${Status}|${Version}\n' "$1" 2>&1)
  case $? in
    0) ;;
    1) return 1 ;;
    *)
      PKG_ERROR=$_qp_out
      return 2
      ;;
  esac
  # Several architectures give several lines: the first installed one counts.
  PKG_VERSION=$(printf '%s\n' "$_qp_out" | awk -F'|' '$1 ~ / installed$/ { print $2; exit }')
  printf '%s\n' "$_qp_out" | grep -q '^[a-z]* ok installed|'
}

# First of the system library folders holding NAME, printed as a file path.
find_system_library() {
  for _fsl_dir in "$KIT_SYSROOT/usr/lib/x86_64-linux-gnu" "$KIT_SYSROOT/lib/x86_64-linux-gnu" \
    "$KIT_SYSROOT/usr/lib"; do
    if [ -f "$_fsl_dir/$1" ]; then
      printf '%s\n' "$_fsl_dir/$1"
      return 0
    fi
  done
  return 1
}

# The WebKitGTK library file whose version the second probe stage reads.
get_webkitgtk_library_candidate() {
  find_system_library libwebkit2gtk-4.1.so.0
}

# test_webkitgtk_robust: package database, then the library file, then the library folder.
# Sets WEBKITGTK_PRESENT (true/false), WEBKITGTK_VERSION, WEBKITGTK_METHOD, WEBKITGTK_PATH.
test_webkitgtk_robust() {
  WEBKITGTK_PRESENT=false
  WEBKITGTK_VERSION=
  WEBKITGTK_METHOD=none
  WEBKITGTK_PATH=
  if query_package "$WEBKITGTK_PACKAGE"; then
    WEBKITGTK_PRESENT=true
    WEBKITGTK_VERSION=$PKG_VERSION
    WEBKITGTK_METHOD=package-db
    write_install_log "WebKitGTK detected via package database ($WEBKITGTK_PACKAGE) version=$PKG_VERSION"
    return 0
  fi
  if _tw_lib=$(get_webkitgtk_library_candidate); then
    # The library's real file name carries its version: libwebkit2gtk-4.1.so.0.13.7.
    _tw_real=$(readlink -f -- "$_tw_lib" 2>/dev/null) || _tw_real=$_tw_lib
    _tw_version=${_tw_real##*/}
    _tw_version=${_tw_version#libwebkit2gtk-4.1.so.}
    if [ -n "$_tw_version" ] && [ "$_tw_version" != "${_tw_real##*/}" ]; then
      WEBKITGTK_PRESENT=true
      WEBKITGTK_VERSION=$_tw_version
      WEBKITGTK_METHOD=library-version
      WEBKITGTK_PATH=$_tw_lib
      write_install_log "WebKitGTK detected via libwebkit2gtk-4.1.so.0 version=$_tw_version"
      return 0
    fi
    write_install_log "WebKitGTK library probe failed: no version in $_tw_real" WARN
  fi
  for _tw_dir in "$KIT_SYSROOT/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1" "$KIT_SYSROOT/usr/lib/webkit2gtk-4.1"; do
    if [ -d "$_tw_dir" ]; then
      WEBKITGTK_PRESENT=true
      WEBKITGTK_METHOD=folder-fallback
      WEBKITGTK_PATH=$_tw_dir
      write_install_log "WebKitGTK folder present (fallback) at $_tw_dir" WARN
      return 0
    fi
  done
  write_install_log "WebKitGTK not detected"
  return 1
}

# test_cxx_runtime_robust: package database, then both runtime libraries.
# Sets CXXRT_PRESENT, CXXRT_VERSION, CXXRT_METHOD.
test_cxx_runtime_robust() {
  CXXRT_PRESENT=false
  CXXRT_VERSION=
  CXXRT_METHOD=none
  if query_package "$CXX_RUNTIME_PACKAGE"; then
    CXXRT_PRESENT=true
    CXXRT_VERSION=$PKG_VERSION
    CXXRT_METHOD=package-db
    write_install_log "C++ runtime detected ($CXX_RUNTIME_PACKAGE $PKG_VERSION)"
    return 0
  fi
  if find_system_library libstdc++.so.6 >/dev/null && find_system_library libgcc_s.so.1 >/dev/null; then
    CXXRT_PRESENT=true
    CXXRT_METHOD=library-probe
    write_install_log "C++ runtime inferred via libstdc++.so.6 + libgcc_s.so.1"
    return 0
  fi
  write_install_log "C++ runtime not detected"
  return 1
}

# First GStreamer root holding bin/gst-launch-1.0: the folder named by GSTREAMER_1_0_ROOT_X86_64,
# the user's ~/.local, /usr/local, /usr. The GStreamer path step uses the same list.
get_gstreamer_install_root() {
  for _ggr_root in "${GSTREAMER_1_0_ROOT_X86_64:-}" "${HOME:+$HOME/.local}" "$KIT_SYSROOT/usr/local" \
    "$KIT_SYSROOT/usr"; do
    if [ -n "$_ggr_root" ] && [ -f "$_ggr_root/bin/gst-launch-1.0" ]; then
      printf '%s\n' "$_ggr_root"
      return 0
    fi
  done
  return 1
}

# test_gstreamer_robust: the candidate roots, then PATH. Sets GST_PRESENT, GST_ROOT (a folder or
# the word PATH), GST_METHOD.
test_gstreamer_robust() {
  GST_PRESENT=false
  GST_ROOT=
  GST_METHOD=none
  if _tg_root=$(get_gstreamer_install_root); then
    GST_PRESENT=true
    GST_ROOT=$_tg_root
    GST_METHOD=root-probe
    write_install_log "GStreamer detected at $_tg_root"
    return 0
  fi
  if command -v gst-launch-1.0 >/dev/null 2>&1; then
    GST_PRESENT=true
    GST_ROOT=PATH
    GST_METHOD=path
    write_install_log "GStreamer detected on PATH"
    return 0
  fi
  write_install_log "GStreamer not detected"
  return 1
}

# test_apt_package_installed ID: status 0 when the package database lists ID as installed.
test_apt_package_installed() {
  query_package "$1"
  case $? in
    0) return 0 ;;
    2) command -v dpkg-query >/dev/null 2>&1 && write_install_log "dpkg-query failed for $1: $PKG_ERROR" WARN ;;
  esac
  return 1
}

# install_apt_robust ID LABEL [--skip-if-installed] [--strict-silent] [--timeout SECONDS]
# Installs one package of the table with apt-get; status 0 when it is there afterwards.
install_apt_robust() {
  _iar_id=$1
  _iar_label=$2
  shift 2
  _iar_skip=false
  _iar_silent=False
  _iar_timeout=120
  while [ $# -gt 0 ]; do
    case $1 in
      --skip-if-installed) _iar_skip=true ;;
      --strict-silent) _iar_silent=True ;;
      --timeout)
        _iar_timeout=$2
        shift
        ;;
      *)
        printf 'install_apt_robust: unknown option %s\n' "$1" >&2
        return 2
        ;;
    esac
    shift
  done
  if ! command -v apt-get >/dev/null 2>&1; then
    write_install_error_report winget-missing "apt-get unavailable for $_iar_label" || :
    write_install_log "apt-get missing - skip $_iar_label" WARN
    return 1
  fi
  if [ "$_iar_skip" = true ] && test_apt_package_installed "$_iar_id"; then
    write_install_log "apt-get skip $_iar_label - already installed ($_iar_id)"
    return 0
  fi
  write_install_log "apt-get install $_iar_id ($_iar_label) timeout=${_iar_timeout}s silent=$_iar_silent"
  printf '  apt-get: %s\n' "$_iar_label"
  set -- install -y
  [ "$_iar_silent" = True ] && set -- "$@" -q
  set -- "$@" "$_iar_id"
  # Only the download runs under the time limit: stopping a download is harmless, while stopping
  # dpkg half way leaves the package database needing repair. Prompts could not be seen (apt's
  # output stays out of the console and the log), so none may be asked.
  DEBIAN_FRONTEND=noninteractive timeout -k 10 "$_iar_timeout" apt-get "$@" --download-only \
    >/dev/null 2>&1
  _iar_code=$?
  if [ "$_iar_code" -eq 124 ] || [ "$_iar_code" -eq 137 ]; then
    write_install_error_report winget-timeout "$_iar_label ($_iar_id) timed out after ${_iar_timeout}s" || :
    write_install_log "apt-get timed out for $_iar_label after ${_iar_timeout}s" WARN
    return 1
  fi
  if [ "$_iar_code" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get "$@" >/dev/null 2>&1
    _iar_code=$?
  fi
  if [ "$_iar_code" -ne 0 ]; then
    write_install_error_report winget-upgrade-stall "$_iar_label exit=$_iar_code" || :
    write_install_log "apt-get failed for $_iar_label (exit $_iar_code)" WARN
    return 1
  fi
  write_install_log "apt-get OK $_iar_label"
  return 0
}

# invoke_elevation_with_reprompt [--timeout SECONDS] [--max-attempts N] [--] COMMAND [ARG...]
# Runs the command through pkexec, asking to retry after a refused or timed-out attempt. Prints
# the command's output and gives status 0 on success; on cancel or after the last attempt sets
# ELEVATION_ERROR, prints it on standard error and gives status 1.
invoke_elevation_with_reprompt() {
  _ier_timeout=90
  _ier_max=3
  while [ $# -gt 0 ]; do
    case $1 in
      --timeout)
        _ier_timeout=$2
        shift
        ;;
      --max-attempts)
        _ier_max=$2
        shift
        ;;
      --)
        shift
        break
        ;;
      *) break ;;
    esac
    shift
  done
  ELEVATION_ERROR=
  _ier_attempt=1
  while [ "$_ier_attempt" -le "$_ier_max" ]; do
    write_install_log "Elevation attempt $_ier_attempt of $_ier_max (timeout ${_ier_timeout}s)"
    printf '\n'
    kit_say yellow "Waiting for administrator approval."
    kit_say yellow "Look for a pkexec prompt - it may be behind other windows."
    printf '\n'
    _ier_output=$(timeout -k 5 "$_ier_timeout" pkexec "$@" 2>&1)
    case $? in
      0)
        write_install_log "Elevation attempt $_ier_attempt succeeded"
        [ -z "$_ier_output" ] || printf '%s\n' "$_ier_output"
        return 0
        ;;
      124 | 137) write_install_log "Elevation attempt $_ier_attempt timed out after ${_ier_timeout}s" WARN ;;
      *) write_install_log "Elevation job failed: $_ier_output" ERROR ;;
    esac
    if [ "$_ier_attempt" -lt "$_ier_max" ]; then
      printf '%s: ' "[R] Retry elevation / [C] Cancel"
      _ier_answer=
      IFS= read -r _ier_answer || :
      case $_ier_answer in
        [Cc]*)
          ELEVATION_ERROR="User cancelled elevation"
          printf '%s\n' "$ELEVATION_ERROR" >&2
          return 1
          ;;
      esac
    fi
    _ier_attempt=$((_ier_attempt + 1))
  done
  ELEVATION_ERROR="Elevation failed after $_ier_max attempts"
  printf '%s\n' "$ELEVATION_ERROR" >&2
  return 1
}

# The operating system's version text.
os_version_text() {
  uname -sr 2>/dev/null || printf '%s\n' unknown
}

# Current UTC time as yyyy-MM-ddTHH:mm:ss.fffffffZ.
utc_timestamp() {
  _ut=$(date -u '+%Y-%m-%dT%H:%M:%S.%N')
  case ${_ut##*.} in
    [0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]) printf '%sZ\n' "${_ut%??}" ;;
    *) printf '%s.0000000Z\n' "${_ut%.*}" ;;
  esac
}

# json_string TEXT: TEXT as a JSON string literal.
json_string() {
  printf '%s\n' "$1" | LC_ALL=C awk '
    BEGIN { for (i = 1; i < 32; i++) if (i != 9 && i != 10 && i != 13) ctl[sprintf("%c", i)] = sprintf("\\u%04x", i)
            printf "\"" }
    NR > 1 { printf "\\n" }
    {
      out = ""
      n = length($0)
      for (i = 1; i <= n; i++) {
        c = substr($0, i, 1)
        if (c == "\\") c = "\\\\"
        else if (c == "\"") c = "\\\""
        else if (c == "\t") c = "\\t"
        else if (c == "\r") c = "\\r"
        else if (c in ctl) c = ctl[c]
        out = out c
      }
      printf "%s", out
    }
    END { printf "\"" }'
}

# json_top_field FILE KEY: reads FILE as JSON and looks KEY up in its top-level object. Status 0
# with JSON_TYPE (string, number, true, false, null, object, array) and JSON_VALUE (the decoded
# text of a string, the literal of a scalar); 1 when the document is not an object or lacks the
# key; 2 with JSON_ERROR when the file cannot be read or is not JSON. A repeated key keeps its
# last value.
json_top_field() {
  JSON_TYPE=
  JSON_VALUE=
  JSON_ERROR=
  _jtf_out=$(
    LC_ALL=C awk -v file="$1" -v want="$2" '
      function fail(msg) { if (ERR == "") ERR = msg " at offset " (P - 1); P = N + 2; return "" }
      function skip_ws(   c) {
        while (P <= N) { c = substr(S, P, 1); if (c == " " || c == "\t" || c == "\n" || c == "\r") P++; else break }
      }
      function hexval(h,   i, d, v) {
        if (length(h) < 4) return -1
        v = 0
        for (i = 1; i <= 4; i++) { d = index("0123456789abcdef", tolower(substr(h, i, 1))); if (!d) return -1; v = v * 16 + d - 1 }
        return v
      }
      function utf8(cp) {
        if (cp < 128) return sprintf("%c", cp)
        if (cp < 2048) return sprintf("%c%c", 192 + int(cp / 64), 128 + cp % 64)
        if (cp < 65536) return sprintf("%c%c%c", 224 + int(cp / 4096), 128 + int(cp / 64) % 64, 128 + cp % 64)
        return sprintf("%c%c%c%c", 240 + int(cp / 262144), 128 + int(cp / 4096) % 64, 128 + int(cp / 64) % 64, 128 + cp % 64)
      }
      function parse_string(   out, rest, stop, chunk, c, cp, lo) {
        P++
        out = ""
        while (P <= N) {
          rest = substr(S, P)
          if (!match(rest, /["\\]/)) return fail("unterminated string")
          stop = RSTART
          chunk = substr(rest, 1, stop - 1)
          if (match(chunk, CTRL)) { P += RSTART - 1; return fail("control character in string") }
          out = out chunk
          P += stop - 1
          if (substr(S, P, 1) == "\"") { P++; STR = out; return "string" }
          c = substr(S, P + 1, 1)
          if (c == "\"" || c == "\\" || c == "/") out = out c
          else if (c == "b") out = out "\b"
          else if (c == "f") out = out "\f"
          else if (c == "n") out = out "\n"
          else if (c == "r") out = out "\r"
          else if (c == "t") out = out "\t"
          else if (c == "u") {
            cp = hexval(substr(S, P + 2, 4))
            if (cp < 0) return fail("bad \\u escape")
            P += 4
            if (cp >= 55296 && cp < 56320 && substr(S, P + 2, 2) == "\\u") {
              lo = hexval(substr(S, P + 4, 4))
              if (lo >= 56320 && lo < 57344) { cp = 65536 + (cp - 55296) * 1024 + (lo - 56320); P += 6 }
            }
            if (cp == 0 || (cp >= 55296 && cp < 57344)) cp = 65533
            out = out utf8(cp)
          }
          else return fail("bad escape")
          P += 2
        }
        return fail("unterminated string")
      }
      function parse_value(depth,   c) {
        skip_ws()
        if (P > N) return fail("unexpected end")
        if (depth > 64) return fail("nesting too deep")
        c = substr(S, P, 1)
        STR = ""
        if (c == "{") return parse_members(depth, "}")
        if (c == "[") return parse_members(depth, "]")
        if (c == "\"") return parse_string()
        if (substr(S, P, 4) == "true") { P += 4; STR = "true"; return "true" }
        if (substr(S, P, 5) == "false") { P += 5; STR = "false"; return "false" }
        if (substr(S, P, 4) == "null") { P += 4; STR = "null"; return "null" }
        if (match(substr(S, P), /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/)) {
          STR = substr(S, P, RLENGTH); P += RLENGTH; return "number"
        }
        return fail("unexpected character")
      }
      # Object members ("}") or array elements ("]"); keys of the top-level object are matched.
      function parse_members(depth, closer,   key, t, c) {
        P++
        skip_ws()
        if (substr(S, P, 1) == closer) { P++; STR = ""; return closer == "}" ? "object" : "array" }
        while (1) {
          skip_ws()
          if (closer == "}") {
            if (substr(S, P, 1) != "\"") return fail("expected a key")
            if (parse_string() == "") return ""
            key = STR
            skip_ws()
            if (substr(S, P, 1) != ":") return fail("expected a colon")
            P++
          }
          t = parse_value(depth + 1)
          if (t == "") return ""
          if (depth == 0 && closer == "}" && key == want) { FOUND_T = t; FOUND_V = STR }
          skip_ws()
          c = substr(S, P, 1)
          if (c == ",") { P++; continue }
          if (c == closer) { P++; STR = ""; return closer == "}" ? "object" : "array" }
          return fail("expected a comma or " closer)
        }
      }
      BEGIN {
        CTRL = sprintf("[%c-%c]", 1, 31)
        S = ""
        while ((r = (getline line < file)) > 0) S = S line "\n"
        if (r < 0) { print "unreadable"; printf "cannot read %s.", file; exit }
        if (substr(S, 1, 3) == "\357\273\277") S = substr(S, 4)
        N = length(S)
        P = 1
        top = parse_value(0)
        if (top != "") { skip_ws(); if (P <= N) fail("unexpected data after the document") }
        if (ERR != "") { print "invalid"; printf "%s.", ERR; exit }
        if (top != "object" || FOUND_T == "") { print "absent"; printf "."; exit }
        print FOUND_T
        printf "%s.", FOUND_V
      }'
  )
  _jtf_type=${_jtf_out%%"
"*}
  _jtf_value=${_jtf_out#*"
"}
  _jtf_value=${_jtf_value%.}
  case $_jtf_type in
    invalid)
      JSON_ERROR="not valid JSON: $_jtf_value"
      return 2
      ;;
    unreadable)
      JSON_ERROR=$_jtf_value
      return 2
      ;;
    absent) return 1 ;;
    "")
      JSON_ERROR="JSON reader failed"
      return 2
      ;;
  esac
  JSON_TYPE=$_jtf_type
  JSON_VALUE=$_jtf_value
  return 0
}

# Whether a host of a URL is this machine's loopback: localhost, 127.0.0.0/8 or [::1].
is_loopback_host() {
  case $1 in
    localhost | "[::1]") return 0 ;;
  esac
  printf '%s\n' "$1" | grep -Eq '^127\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])$'
}

# The host part of a URL, lower-cased (user information and port removed).
url_host() {
  _uh=${1#*://}
  _uh=${_uh%%[/?#]*}
  _uh=${_uh##*@}
  case $_uh in
    \[*) _uh="${_uh%%]*}]" ;;
    *) _uh=${_uh%%:*} ;;
  esac
  printf '%s\n' "$_uh" | tr '[:upper:]' '[:lower:]'
}

# Endpoints must use https, unless they are on this machine's loopback. Addresses that URL
# parsers may read differently (backslashes, blanks, control characters) are refused.
endpoint_allowed() {
  case $1 in
    *[\\[:space:][:cntrl:]]*) return 1 ;;
    https://?*) return 0 ;;
    http://?*) is_loopback_host "$(url_host "$1")" ;;
    *) return 1 ;;
  esac
}

# kit_post_json URL TIMEOUT BODY [ANSWER_FILE]: POSTs BODY as application/json. Status 0 on any
# answer without an HTTP error; otherwise 1 with KIT_POST_ERROR.
kit_post_json() {
  KIT_POST_ERROR=
  _kpj_url=$1
  _kpj_body=$3
  if ! endpoint_allowed "$_kpj_url"; then
    KIT_POST_ERROR="endpoint refused (https required unless the host is loopback): $_kpj_url"
    return 1
  fi
  if ! command -v curl >/dev/null 2>&1; then
    KIT_POST_ERROR="curl not found"
    return 1
  fi
  # No redirects are followed, so the request goes to the checked address only.
  set -- --silent --show-error --fail --max-time "$2" --proto '=http,https' \
    --header 'Content-Type: application/json' --data-binary @- --output "${4:-/dev/null}"
  # A proxy has no business with a loopback address.
  case $_kpj_url in http://*) set -- "$@" --noproxy '*' ;; esac
  if _kpj_err=$(printf '%s' "$_kpj_body" | curl "$@" -- "$_kpj_url" 2>&1 >/dev/null); then
    return 0
  fi
  KIT_POST_ERROR=${_kpj_err:-curl failed}
  return 1
}

# get_telemetry_consent: status 0 when the consent file holds "consented": true (the JSON
# boolean; a text or a number is no consent). Sets CONSENT_ENDPOINT and CONSENT_SESSION_ID.
get_telemetry_consent() {
  CONSENT_ENDPOINT=
  CONSENT_SESSION_ID=
  [ -e "$TELEMETRY_CONSENT_PATH" ] || return 1
  json_top_field "$TELEMETRY_CONSENT_PATH" consented
  case $? in
    2)
      write_install_log "Invalid telemetry consent file: $JSON_ERROR" WARN
      return 1
      ;;
    1) return 1 ;;
  esac
  [ "$JSON_TYPE" = true ] || return 1
  if json_top_field "$TELEMETRY_CONSENT_PATH" endpoint && [ "$JSON_TYPE" = string ]; then
    CONSENT_ENDPOINT=$JSON_VALUE
  fi
  if json_top_field "$TELEMETRY_CONSENT_PATH" session_id && [ "$JSON_TYPE" = string ]; then
    CONSENT_SESSION_ID=$JSON_VALUE
  fi
  return 0
}

# write_install_error_report CODE MESSAGE [PHASE [URL]]: logs the error and, with an endpoint and
# consent, sends the report to URL/add. Status 0 when sent.
write_install_error_report() {
  _wer_code=$1
  _wer_message=$2
  _wer_phase=${3:-install}
  _wer_url=${4-$DEFAULT_ERROR_REPORT_URL}
  _wer_text="Kestrune install error: $_wer_code
message: $_wer_message"
  if _wer_hint=$(install_error_hint "$_wer_code"); then
    _wer_text="$_wer_text
hint: $_wer_hint"
  fi
  # No host name: the report says what failed, not whose machine it was.
  _wer_text="$_wer_text
phase: $_wer_phase
os: $(os_version_text)
log: $INSTALL_LOG_PATH"
  write_install_log "install error ($_wer_code): $_wer_message" ERROR
  if [ -z "$_wer_url" ]; then
    write_install_log "remote error report disabled (set KESTRUNE_ERROR_REPORT_URL to enable)"
    return 1
  fi
  if ! get_telemetry_consent; then
    write_install_log "remote error report skipped (no consent): $_wer_code"
    return 1
  fi
  _wer_body="{\"text\":$(json_string "$_wer_text"),\"tags\":$(json_string "kestrune,install,error,$_wer_code,linux"),\"file_path\":$(json_string "$INSTALL_LOG_PATH"),\"source\":\"kestrune_installer\"}"
  if kit_post_json "$_wer_url/add" 8 "$_wer_body"; then
    write_install_log "error report sent ($_wer_code)"
    return 0
  fi
  write_install_log "error report failed (offline?): $KIT_POST_ERROR" WARN
  return 1
}

# send_telemetry_if_consented STEP MESSAGE [LEVEL [PHASE [URL]]]: status 0 when sent.
send_telemetry_if_consented() {
  _stc_step=$1
  _stc_message=$2
  _stc_level=${3:-INFO}
  _stc_phase=${4:-install}
  _stc_url=${5-$DEFAULT_TELEMETRY_URL}
  kit_valid_level "$_stc_level" || return 2
  if ! get_telemetry_consent; then
    write_install_log "Telemetry skipped (no consent): $_stc_step - $_stc_message"
    return 1
  fi
  [ -z "$CONSENT_ENDPOINT" ] || _stc_url=$CONSENT_ENDPOINT
  if [ -z "$_stc_url" ]; then
    write_install_log "Telemetry skipped (no endpoint configured): $_stc_step"
    return 1
  fi
  _stc_session=$CONSENT_SESSION_ID
  if test_webkitgtk_robust && [ -n "$WEBKITGTK_VERSION" ]; then
    _stc_webkit=$(json_string "$WEBKITGTK_VERSION")
  else
    _stc_webkit=null
  fi
  _stc_body="{\"session_id\":$(json_string "$_stc_session"),\"step\":$(json_string "$_stc_step"),\"level\":$(json_string "$_stc_level"),\"message\":$(json_string "$_stc_message"),\"os_build\":$(json_string "$(os_version_text)"),\"webview_version\":$_stc_webkit,\"install_phase\":$(json_string "$_stc_phase"),\"ts\":$(json_string "$(utc_timestamp)")}"
  if kit_post_json "$_stc_url" 15 "$_stc_body"; then
    write_install_log "Telemetry sent: $_stc_step"
    return 0
  fi
  write_install_log "Telemetry send failed: $KIT_POST_ERROR" WARN
  return 1
}
