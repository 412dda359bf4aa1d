#!/bin/sh
# GStreamer path step of the Kestrune kit: finds the GStreamer runtime and tells whether its bin
# folder is on PATH. It only looks: no start-up file and no environment is changed, since the
# runtime comes from Debian packages that put their programs on the standard PATH.
#
# Sourced by the install script (it then only defines its functions, and needs the install
# module loaded first), or run by itself: sh add_gstreamer_path.sh

# A folder path without repeated, trailing or "." separators, so that entries compare as folders.
normalise_dir() {
  printf '%s\n' "$1" | sed -e 's#//*#/#g' -e 's#/\(\./\)*#/#g' -e 's#/\.$##' -e 's#\(.\)/$#\1#'
}

# path_has_entry PATHLIST DIR: whether one of the entries of PATHLIST is DIR.
path_has_entry() {
  _phe_want=$(normalise_dir "$2")
  _phe_rest="$1:"
  while [ -n "$_phe_rest" ]; do
    _phe_entry=${_phe_rest%%:*}
    _phe_rest=${_phe_rest#*:}
    if [ -n "$_phe_entry" ] && [ "$(normalise_dir "$_phe_entry")" = "$_phe_want" ]; then
      return 0
    fi
  done
  return 1
}

# check_gstreamer_on_path: status 0 with GST_PATH_ROOT, GST_PATH_BIN, GST_PATH_ON_PATH (true or
# false) and GST_PATH_LAUNCH (where gst-launch-1.0 resolves now, or empty); status 1 with
# GST_PATH_ERROR when no GStreamer root is found.
check_gstreamer_on_path() {
  GST_PATH_ROOT=
  GST_PATH_BIN=
  GST_PATH_ON_PATH=false
  GST_PATH_LAUNCH=
  GST_PATH_ERROR=
  if ! GST_PATH_ROOT=$(get_gstreamer_install_root); then
    GST_PATH_ERROR="GStreamer not found. Install the GStreamer runtime first (sudo apt-get install $GSTREAMER_PACKAGE)."
    return 1
  fi
  GST_PATH_BIN="$GST_PATH_ROOT/bin"
  if path_has_entry "${PATH:-}" "$GST_PATH_BIN"; then
    GST_PATH_ON_PATH=true
  fi
  GST_PATH_LAUNCH=$(command -v gst-launch-1.0 2>/dev/null) || GST_PATH_LAUNCH=
  return 0
}

case ${0##*/} in
  add_gstreamer_path.sh)
    set -u
    # shellcheck source=lib/kestrune_install.sh
    . "$(dirname -- "$0")/lib/kestrune_install.sh"
    if ! check_gstreamer_on_path; then
      printf '%s\n' "$GST_PATH_ERROR" >&2
      exit 1
    fi
    if [ "$GST_PATH_ON_PATH" = true ]; then
      kit_say green "OK: GStreamer already on PATH"
    else
      kit_say yellow "OK: GStreamer found; its bin folder is not on PATH (nothing changed)"
    fi
    printf '  Root: %s\n' "$GST_PATH_ROOT"
    printf '  gst-launch: %s\n' "$GST_PATH_LAUNCH"
    ;;
esac
