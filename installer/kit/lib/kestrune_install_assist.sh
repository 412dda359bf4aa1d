#!/bin/sh
# Install-assist module of the Kestrune kit, sourced after the install module: numbered
# troubleshooting hints from the last lines of the install log, chosen by fixed patterns, and the
# suggestions of a local language-model server with the Ollama HTTP interface. Off unless
# KESTRUNE_INSTALL_ASSIST switches it on. What the server answers is only ever printed as text.
# shellcheck disable=SC2034  # settings are read by the scripts that source this

# get_install_assist_config: sets ASSIST_ENABLED (true/false), ASSIST_OLLAMA_URL, ASSIST_MODEL.
get_install_assist_config() {
  case $(printf '%s' "${KESTRUNE_INSTALL_ASSIST:-}" | tr '[:upper:]' '[:lower:]') in
    1 | true | yes) ASSIST_ENABLED=true ;;
    *) ASSIST_ENABLED=false ;;
  esac
  ASSIST_OLLAMA_URL=${KESTRUNE_OLLAMA_URL:-http://127.0.0.1:11434}
  while :; do
    case $ASSIST_OLLAMA_URL in
      */) ASSIST_OLLAMA_URL=${ASSIST_OLLAMA_URL%/} ;;
      *) break ;;
    esac
  done
  ASSIST_MODEL=${KESTRUNE_OLLAMA_MODEL:-tinyllama}
}

# get_deterministic_heal_hints [PHASE]: reads log lines on standard input and prints the hint of
# each rule whose pattern occurs in them (letter case ignored), in rule order, at least one.
get_deterministic_heal_hints() {
  _gdh_phase=${1:-install}
  _gdh_text=$(cat)
  _gdh_any=false
  _gdh_rule 'webkitgtk|webkit2gtk|webview2' \
    "Install the WebKitGTK 4.1 runtime (apt: $WEBKITGTK_PACKAGE), then re-run Kestrune_Setup as administrator."
  _gdh_rule 'C\+\+ runtime|libstdc\+\+|VC\+\+|VCRedist' \
    "Install the C++ runtime (apt: $CXX_RUNTIME_PACKAGE), then re-run the installer."
  _gdh_rule 'gstreamer' \
    "GStreamer is optional for AV1 builds. If you need legacy H.264, install the GStreamer runtime (apt: $GSTREAMER_PACKAGE) and open a new terminal before retrying."
  _gdh_rule 'apt-get|winget|Could not get lock|Unable to locate package' \
    "Update the package lists (sudo apt-get update), or re-run with --skip-apt after installing WebKitGTK/the C++ runtime manually."
  _gdh_rule 'Permission denied|Not authorized|Access is denied|pkexec|Administrator|elevat' \
    "Start Kestrune_Setup from your desktop session and approve the pkexec administrator prompt (check behind other windows)."
  _gdh_rule 'dpkg|\.deb|package install' \
    "Close any running Kestrune or package-manager processes (apt, dpkg, software centre), run sudo dpkg --configure -a if another install is stuck, then re-run Kestrune_Setup."
  if [ "$_gdh_any" = false ]; then
    printf '%s\n' "Re-run Kestrune_Setup as administrator (phase: $_gdh_phase). If it fails again, capture ~/.local/state/kestrune/Kestrune-install*.log and retry with --skip-apt after manual WebKitGTK install."
  fi
}

_gdh_rule() {
  if printf '%s\n' "$_gdh_text" | grep -Eiq -e "$1"; then
    printf '%s\n' "$2"
    _gdh_any=true
  fi
}

# A rule of "-" as wide as TEXT plus EXTRA characters.
kit_rule() {
  awk -v n="$((${#1} + $2))" 'BEGIN { while (n-- > 0) printf "-"; printf "\n" }'
}

# write_heal_hints [TITLE]: prints the hints read on standard input as a numbered block.
write_heal_hints() {
  _whh_title=${1:-Local install self-heal}
  _whh_hints=$(cat)
  [ -n "$_whh_hints" ] || return 0
  printf '\n'
  kit_say cyan "--- $_whh_title ---"
  printf '%s\n' "$_whh_hints" | awk '{ printf "%d. %s\n", NR, $0 }'
  kit_say cyan "$(kit_rule "$_whh_title" 8)"
}

kit_assist_warning() {
  kit_say yellow "WARNING: $1" >&2
}

# invoke_local_install_assist LOG_PATH [PHASE]: when switched on, prints the hints for the last
# 80 lines of the log (LOG_PATH "-": the lines on standard input), then asks the model server.
# Status 0 with ASSIST_RESULT (the server's text, or the hints when the server could not be
# asked); 1 when there was nothing to do.
invoke_local_install_assist() {
  _ila_log=$1
  _ila_phase=${2:-install}
  ASSIST_RESULT=
  get_install_assist_config
  [ "$ASSIST_ENABLED" = true ] || return 1
  if [ "$_ila_log" = - ]; then
    _ila_lines=$(tail -n 80) || _ila_lines=
  elif [ ! -f "$_ila_log" ]; then
    kit_assist_warning "Install assist: log not found at $_ila_log"
    return 1
  else
    _ila_lines=$(tail -n 80 -- "$_ila_log" 2>/dev/null) || _ila_lines=
  fi
  [ -n "$_ila_lines" ] || return 1
  _ila_hints=$(printf '%s\n' "$_ila_lines" | get_deterministic_heal_hints "$_ila_phase")
  printf '%s\n' "$_ila_hints" | write_heal_hints "Local install self-heal (deterministic)"
  _ila_prompt="You are helping troubleshoot Kestrune Linux installation (phase: $_ila_phase).
Read the install log excerpt and suggest 1-3 concrete next steps for the user.
Do NOT suggest running arbitrary remote scripts. Only apt-get, manual downloads, or re-running the installer.
Prefer these known fixes when they match the log: WebKitGTK, C++ runtime, administrator/pkexec, apt package lists, dpkg conflicts.
Log excerpt:
$_ila_lines"
  _ila_body="{\"model\":$(json_string "$ASSIST_MODEL"),\"prompt\":$(json_string "$_ila_prompt"),\"stream\":false}"
  _ila_answer=$(mktemp "${TMPDIR:-/tmp}/kestrune-assist.XXXXXX") || _ila_answer=
  _ila_error=
  if [ -z "$_ila_answer" ]; then
    _ila_error="cannot create a temporary file"
  elif ! kit_post_json "$ASSIST_OLLAMA_URL/api/generate" 45 "$_ila_body" "$_ila_answer"; then
    _ila_error=$KIT_POST_ERROR
  elif ! json_top_field "$_ila_answer" response; then
    _ila_error=${JSON_ERROR:-answer has no response text}
  elif [ "$JSON_TYPE" != string ]; then
    _ila_error="answer has no response text"
  fi
  [ -z "$_ila_answer" ] || rm -f -- "$_ila_answer"
  if [ -n "$_ila_error" ]; then
    kit_assist_warning "Ollama assist unavailable at $ASSIST_OLLAMA_URL - deterministic heal hints above still apply: $_ila_error"
    ASSIST_RESULT=$_ila_hints
    return 0
  fi
  ASSIST_RESULT=$JSON_VALUE
  if [ -n "$ASSIST_RESULT" ]; then
    printf '\n'
    kit_say cyan "--- Local install assist (Ollama) ---"
    # Text only: control characters (terminal escapes among them) are dropped.
    printf '%s\n' "$ASSIST_RESULT" | tr -d '\000-\010\013-\037\177'
    kit_say cyan "$(kit_rule "" 35)"
  fi
  return 0
}
