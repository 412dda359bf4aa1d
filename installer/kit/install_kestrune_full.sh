#!/bin/sh
# Kestrune's full install, run as root by Kestrune_Setup from the unpacked kit:
#   pkexec /bin/sh <kit>/install_kestrune_full.sh --strict-silent --log <install log> --log-to-stdout
# Makes sure of the prerequisites, installs the Debian package (or a portable copy with the page
# files), points existing desktop entries at the installed program and prints where it is.
# Exit status 0 when installed, 1 when the install stopped (the reason is the log's last line),
# 2 for a command-line mistake.
set -u

SCRIPT_FILE=$0
SCRIPT_NAME=${0##*/}
KIT_ROOT=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P) || exit 1

usage() {
  printf 'usage: %s [--install-dir DIR] [--portable-only] [--skip-apt] [--strict-silent] [--log PATH] [--log-to-stdout]\n' \
    "$SCRIPT_NAME" >&2
  exit 2
}

INSTALL_DIR=
PORTABLE_ONLY=false
SKIP_APT=false
STRICT_SILENT=false
LOG_PATH_ARG=
LOG_TO_STDOUT=false
while [ $# -gt 0 ]; do
  case $1 in
    --install-dir)
      [ $# -ge 2 ] || usage
      INSTALL_DIR=$2
      shift
      ;;
    --portable-only) PORTABLE_ONLY=true ;;
    --skip-apt) SKIP_APT=true ;;
    --strict-silent) STRICT_SILENT=true ;;
    --log-to-stdout) LOG_TO_STDOUT=true ;;
    --log)
      [ $# -ge 2 ] || usage
      LOG_PATH_ARG=$2
      shift
      ;;
    *)
      printf '%s: unknown option: %s\n' "$SCRIPT_NAME" "$1" >&2
      usage
      ;;
  esac
  shift
done

# As Kestrune_Setup runs it: the log lines go to the original standard output (descriptor 9),
# which setup appends to the log it opened and checked; the console is standard error.
if [ "$LOG_TO_STDOUT" = true ]; then
  exec 9>&1 1>&2
fi

# Line of this script that carries the mark "raise-point: NAME" at its end.
raise_line() {
  grep -n -e "# raise-point: $1\$" -- "$SCRIPT_FILE" | head -n 1 | cut -d: -f1
}

# The failure trap: every stop of the install ends here, with the reason as the log's last line.
on_install_stopped() {
  _ois_text="Install stopped: $1 (line $(raise_line "$2") of $SCRIPT_NAME)"
  if command -v write_install_log >/dev/null 2>&1; then
    write_install_log "$_ois_text" ERROR
    printf '\n'
    kit_say red "  !!  $_ois_text"
  else
    printf '\n  !!  %s\n' "$_ois_text"
  fi
  invoke_install_assist_on_failure install
  exit 1
}

# Hints for the failed install, when the assist module is in the kit and switched on. With the
# log on standard output the script reads back only its own lines, never the log's file.
invoke_install_assist_on_failure() {
  command -v invoke_local_install_assist >/dev/null 2>&1 || return 0
  if [ "${KIT_LOG_STREAM:-false}" = true ]; then
    invoke_local_install_assist - "${1:-install}" <<LINES || :
$KIT_LOG_LINES
LINES
  else
    invoke_local_install_assist "$INSTALL_LOG_PATH" "${1:-install}" || :
  fi
}

write_step() {
  write_install_log "$1"
  printf '\n'
  kit_say cyan "=== $1 ==="
}

write_pass() {
  write_install_log "$1"
  kit_say green "  OK  $1"
}

write_warn() {
  write_install_log "$1" WARN
  kit_say yellow "  ..  $1"
}

write_info() {
  write_install_log "$1"
  kit_say grey "  ..  $1"
}

fail() {
  write_install_log "$1" ERROR
  kit_say red "  !!  $1"
  on_install_stopped "$1" fail # raise-point: fail
}

# run_or_fail COMMAND [ARG...]: runs the command; when it fails the install stops with its
# error text.
run_or_fail() {
  if ! _rof_err=$("$@" 2>&1); then
    fail "${_rof_err:-$1 failed}"
  fi
}

INSTALL_MODULE="$KIT_ROOT/lib/kestrune_install.sh"
ASSIST_MODULE="$KIT_ROOT/lib/kestrune_install_assist.sh"
GST_PATH_SCRIPT="$KIT_ROOT/add_gstreamer_path.sh"
if [ ! -f "$INSTALL_MODULE" ]; then
  on_install_stopped "Missing install module: kestrune_install.sh - rebuild kit with scripts/package" module # raise-point: module
fi
# shellcheck source=lib/kestrune_install.sh
. "$INSTALL_MODULE"
[ -z "$LOG_PATH_ARG" ] || INSTALL_LOG_PATH=$LOG_PATH_ARG
[ "$LOG_TO_STDOUT" = false ] || KIT_LOG_STREAM=true
if [ -f "$ASSIST_MODULE" ]; then
  # shellcheck source=lib/kestrune_install_assist.sh
  . "$ASSIST_MODULE"
fi
[ "$STRICT_SILENT" = false ] || export DEBIAN_FRONTEND=noninteractive

# find_kit_file PATTERN...: the first file of the kit (any subfolder) matching the patterns, tried
# in order; several matches of one pattern give the first in sorted order.
find_kit_file() {
  for _fkf_pattern in "$@"; do
    _fkf_file=$(find "$KIT_ROOT" -type f -name "$_fkf_pattern" 2>/dev/null | LC_ALL=C sort | head -n 1)
    if [ -n "$_fkf_file" ]; then
      printf '%s\n' "$_fkf_file"
      return 0
    fi
  done
  return 1
}

# The apt step of one prerequisite.
install_with_apt() {
  if [ "$SKIP_APT" = true ]; then
    write_warn "SkipApt set - not installing $2 via apt-get"
    return 0
  fi
  if [ "$STRICT_SILENT" = true ]; then
    set -- "$1" "$2" --strict-silent --timeout 90
  else
    set -- "$1" "$2" --timeout 120
  fi
  if install_apt_robust "$@" --skip-if-installed; then
    write_pass "$2 ready"
  else
    write_warn "$2 apt-get step failed or skipped - see install log"
  fi
}

check_prerequisites() {
  write_step "Prerequisites"
  [ "$SKIP_APT" = false ] || write_info "SkipApt: package database/path probes only - no apt-get network calls"

  if test_cxx_runtime_robust; then
    write_pass "C++ runtime present ($CXXRT_METHOD $CXXRT_VERSION)"
  else
    write_install_log "C++ runtime missing - apt fallback"
    install_with_apt "$CXX_RUNTIME_PACKAGE" "C++ Runtime"
  fi

  if test_webkitgtk_robust; then
    write_pass "WebKitGTK already present ($WEBKITGTK_METHOD $WEBKITGTK_VERSION) - skipping apt-get"
    send_telemetry_if_consented webview2-detect "present $WEBKITGTK_VERSION" || :
  else
    write_install_log "WebKitGTK missing - apt fallback"
    if [ "$SKIP_APT" = false ]; then
      install_with_apt "$WEBKITGTK_PACKAGE" "WebKitGTK"
    else
      write_install_error_report webview2-missing "WebKitGTK absent and SkipApt set" || :
      write_warn "WebKitGTK missing - install manually or re-run without --skip-apt"
    fi
  fi

  if test_gstreamer_robust; then
    write_pass "GStreamer present ($GST_METHOD $GST_ROOT)"
  else
    write_install_log "GStreamer missing - apt fallback"
    install_with_apt "$GSTREAMER_PACKAGE" "GStreamer"
  fi
}

check_gstreamer_path() {
  write_step "GStreamer PATH (probe only)"
  if [ ! -f "$GST_PATH_SCRIPT" ]; then
    write_warn "add_gstreamer_path.sh missing from kit"
    return 0
  fi
  # shellcheck source=add_gstreamer_path.sh
  . "$GST_PATH_SCRIPT"
  if ! check_gstreamer_on_path; then
    write_warn "GStreamer PATH not updated: $GST_PATH_ERROR"
  elif [ "$GST_PATH_ON_PATH" = true ]; then
    write_pass "GStreamer on PATH ($GST_PATH_ROOT)"
  else
    write_warn "GStreamer at $GST_PATH_ROOT is not on PATH - add $GST_PATH_BIN to PATH"
  fi
}

# The program that the installed package placed, from the package's own file list.
installed_program_path() {
  dpkg-query -L "$1" 2>/dev/null | while IFS= read -r _ipp_file; do
    case $_ipp_file in
      */kestrune)
        if [ -f "$_ipp_file" ] && [ ! -L "$_ipp_file" ] && [ -x "$_ipp_file" ]; then
          printf '%s\n' "$_ipp_file"
          break
        fi
        ;;
    esac
  done
}

# A program path as the first word of a desktop entry's Exec value.
desktop_exec_word() {
  case $1 in
    *[!A-Za-z0-9/._+-]*)
      # Quoted, with the escapes of both the value and the quoting level.
      printf '"%s"\n' "$(printf '%s' "$1" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')"
      ;;
    *) printf '%s\n' "$1" ;;
  esac
}

# retarget_desktop_entry ENTRY PROGRAM: the entry's Exec program becomes PROGRAM (its arguments
# stay) and its working folder PROGRAM's folder; nothing else changes.
retarget_desktop_entry() {
  _rtd_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-entry.XXXXXX") || return 1
  _rtd_new="$_rtd_tmp/kestrune.desktop"
  if ! KIT_ENTRY_EXEC=$(desktop_exec_word "$2") KIT_ENTRY_DIR=${2%/*} awk '
    function exec_args(v,   i, n, c) {
      if (substr(v, 1, 1) == "\"") {
        n = length(v)
        for (i = 2; i <= n; i++) {
          c = substr(v, i, 1)
          if (c == "\\") { i++; continue }
          if (c == "\"") return substr(v, i + 1)
        }
        return ""
      }
      i = index(v, " ")
      return i ? substr(v, i) : ""
    }
    BEGIN { prog = ENVIRON["KIT_ENTRY_EXEC"]; dir = ENVIRON["KIT_ENTRY_DIR"]; gsub(/\\/, "&&", dir) }
    /^[ \t]*\[/ {
      if (main && !path_done) { print "Path=" dir; path_done = 1 }
      main = ($0 == "[Desktop Entry]")
      print
      next
    }
    main && /^Exec[ \t]*=/ { v = $0; sub(/^Exec[ \t]*=[ \t]*/, "", v); print "Exec=" prog exec_args(v); next }
    main && /^Path[ \t]*=/ { if (!path_done) print "Path=" dir; path_done = 1; next }
    { print }
    END { if (main && !path_done) print "Path=" dir }' "$1" >"$_rtd_new"; then
    rm -rf -- "$_rtd_tmp"
    printf '%s: cannot be rewritten\n' "$1"
    return 1
  fi
  if command -v desktop-file-validate >/dev/null 2>&1 &&
    ! _rtd_msg=$(desktop-file-validate "$_rtd_new" 2>&1); then
    rm -rf -- "$_rtd_tmp"
    printf '%s: %s\n' "$1" "$_rtd_msg"
    return 1
  fi
  # Written in place, so the entry keeps its owner and mode; never through a link put there
  # since it was checked, nor into a FIFO.
  if ! _rtd_msg=$(dd if="$_rtd_new" of="$1" oflag=nofollow,nonblock conv=nocreat status=none 2>&1); then
    rm -rf -- "$_rtd_tmp"
    printf '%s\n' "$_rtd_msg"
    return 1
  fi
  rm -rf -- "$_rtd_tmp"
}

# The desktop entries of this account and of the machine's local menu that exist are pointed at
# the installed program; none is created, and a link is left alone. The first failure ends the
# retargeting.
retarget_desktop_entries() {
  for _rde_entry in "${HOME:-}/Desktop/kestrune.desktop" "$(kit_data_home)/applications/kestrune.desktop" \
    "$KIT_SYSROOT/usr/local/share/applications/kestrune.desktop"; do
    [ -f "$_rde_entry" ] || continue
    # A link leads to some other file, which is not ours to rewrite.
    if [ -L "$_rde_entry" ]; then
      write_warn "Desktop entry $_rde_entry is a link - left as it is"
      continue
    fi
    if ! _rde_err=$(retarget_desktop_entry "$_rde_entry" "$1"); then
      write_warn "Could not retarget desktop entries to kestrune: $_rde_err"
      return 0
    fi
  done
}

install_package() {
  write_step "Installing package"
  printf '  %s\n' "$PACKAGE_FILE"
  dpkg -i "$PACKAGE_FILE"
  _ip_code=$?
  if [ "$_ip_code" -ne 0 ]; then
    write_install_error_report msi-failed "dpkg exit $_ip_code" || :
    fail "Package install failed with exit code $_ip_code"
  fi
  write_pass "Desktop app installed from the package"
  _ip_name=${PACKAGE_FILE##*/}
  _ip_name=${_ip_name%.deb}
  _ip_name=${_ip_name%%_*}
  LAUNCH_PATH=$(installed_program_path "$_ip_name")
  [ -z "$LAUNCH_PATH" ] || retarget_desktop_entries "$LAUNCH_PATH"
}

default_portable_dir() {
  printf '%s\n' "$(kit_data_home)/kestrune"
}

install_portable() {
  write_step "Portable install (no package in kit)"
  _ipo_dir=${INSTALL_DIR:-$(default_portable_dir)}
  case $_ipo_dir in
    /*) ;;
    *) _ipo_dir="$PWD/$_ipo_dir" ;;
  esac
  run_or_fail mkdir -p -- "$_ipo_dir"
  run_or_fail cp -f -- "$PROGRAM_FILE" "$_ipo_dir/kestrune"
  run_or_fail chmod 755 -- "$_ipo_dir/kestrune"
  if [ -n "$VIREON_FILE" ]; then
    run_or_fail cp -f -- "$VIREON_FILE" "$_ipo_dir/vireon"
    run_or_fail chmod 755 -- "$_ipo_dir/vireon"
  fi
  if [ -d "$KIT_ROOT/ui" ]; then
    run_or_fail mkdir -p -- "$_ipo_dir/ui"
    run_or_fail cp -R -f -- "$KIT_ROOT/ui/." "$_ipo_dir/ui/"
  fi
  write_pass "Copied to $_ipo_dir"
  LAUNCH_PATH="$_ipo_dir/kestrune"
  PORTABLE_COPY=$LAUNCH_PATH
}

# A copy in the default portable folder that this run did not write is left over from earlier.
warn_stale_portable_copy() {
  _wsp_stale="$(default_portable_dir)/kestrune"
  [ -f "$_wsp_stale" ] || return 0
  if [ -n "$PORTABLE_COPY" ] &&
    [ "$(readlink -f -- "$_wsp_stale")" = "$(readlink -f -- "$PORTABLE_COPY")" ]; then
    return 0
  fi
  write_warn "Stale portable kestrune still at $_wsp_stale - prefer the applications menu / /opt/kestrune/kestrune"
}

kit_say magenta "Kestrune - full installer"
printf 'Kit: %s\n\n' "$KIT_ROOT"

if [ "$(id -u)" -ne 0 ]; then
  fail "Run Kestrune_Setup (it requests administrator rights through pkexec). Do not run this script directly unless root."
fi

check_prerequisites
check_gstreamer_path

PACKAGE_FILE=$(find_kit_file 'kestrune_*.deb' '*.deb') || PACKAGE_FILE=
PROGRAM_FILE=$(find_kit_file kestrune) || PROGRAM_FILE=
VIREON_FILE=$(find_kit_file vireon 'vireon-*') || VIREON_FILE=
LAUNCH_PATH=
PORTABLE_COPY=

if [ -n "$PACKAGE_FILE" ] && [ "$PORTABLE_ONLY" = false ]; then
  install_package
elif [ -n "$PROGRAM_FILE" ]; then
  install_portable
else
  write_install_error_report kit-incomplete "Missing package and desktop program" || :
  fail "Kit missing package and desktop program. Rebuild with scripts/package"
fi

warn_stale_portable_copy

write_step "CLI tools"
if [ -n "$VIREON_FILE" ]; then
  write_pass "Vireon: $VIREON_FILE"
else
  write_warn "vireon not in kit"
fi

write_step "Done"
write_pass "Kestrune install finished"
printf '\n'
kit_say grey "Launch desktop app from the applications menu or run:"
[ -z "$LAUNCH_PATH" ] || printf '  %s\n' "$LAUNCH_PATH"

printf '\nPress Enter to close: '
read -r _answer || :
printf '\n'
exit 0
