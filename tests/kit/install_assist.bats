#!/usr/bin/env bats
# The install-assist module: settings, hint rules, the hint block and the model server.

bats_require_minimum_version 1.5.0
load kit_helpers

setup() {
  kit_setup
}

teardown() {
  kit_teardown
}

# First words of each rule's hint, in rule order, and the fallback.
hint_start() {
  case $1 in
    1) echo "Install the WebKitGTK 4.1 runtime" ;;
    2) echo "Install the C++ runtime" ;;
    3) echo "GStreamer is optional" ;;
    4) echo "Update the package lists" ;;
    5) echo "Start Kestrune_Setup from your desktop session" ;;
    6) echo "Close any running Kestrune or package-manager processes" ;;
    fallback) echo "Re-run Kestrune_Setup as administrator (phase: " ;;
  esac
}

@test "settings: switched on only by 1, true or yes; the server address loses trailing slashes" {
  local value want
  while IFS='|' read -r value want; do
    if [ "$value" = "<unset>" ]; then unset KESTRUNE_INSTALL_ASSIST; else export KESTRUNE_INSTALL_ASSIST=$value; fi
    kit_eval 'get_install_assist_config; echo "$ASSIST_ENABLED"'
    echo "value '$value'" >&2
    [ "$output" = "$want" ]
  done <<'EOF'
<unset>|false
0|false
on|false
true |false
1|true
TRUE|true
Yes|true
EOF
  kit_eval 'get_install_assist_config; echo "$ASSIST_OLLAMA_URL $ASSIST_MODEL"'
  [ "$output" = "http://127.0.0.1:11434 tinyllama" ]
  KESTRUNE_OLLAMA_URL="http://127.0.0.1:9//" KESTRUNE_OLLAMA_MODEL=phi3 \
    kit_eval 'get_install_assist_config; echo "$ASSIST_OLLAMA_URL $ASSIST_MODEL"'
  [ "$output" = "http://127.0.0.1:9 phi3" ]
}

@test "hint rules: each matching rule adds its hint once, in rule order; else the fallback" {
  local text want
  while IFS='|' read -r text want; do
    kit_eval "printf '%b\n' '$text' | get_deterministic_heal_hints failure"
    echo "log '$text'" >&2
    local expected=() n
    for n in $want; do expected+=("$(hint_start "$n")"); done
    [ "${#lines[@]}" -eq "${#expected[@]}" ]
    local i
    for i in "${!expected[@]}"; do
      [[ ${lines[$i]} == "${expected[$i]}"* ]]
    done
  done <<'EOF'
[INFO] WebKitGTK missing - apt fallback|1
[INFO] libwebkit2gtk-4.1-0 not found|1
[INFO] C++ runtime not detected|2
[WARN] libstdc++6 broken|2
[INFO] gstreamer not detected|3
[WARN] apt-get failed for GStreamer (exit 100)|3 4
E: Could not get lock /var/lib/dpkg/lock-frontend|4 6
[ERROR] Elevation job failed: Not authorized|5
[ERROR] Run Kestrune_Setup (it requests administrator rights through pkexec).|5
[ERROR] Package install failed with exit code 1|6
[ERROR] install error (msi-failed): dpkg exit 1|6
WebKitGTK present\nlater: apt-get timed out\nWEBKITGTK again|1 4
everything went fine|fallback
EOF
  kit_eval 'printf "all good\n" | get_deterministic_heal_hints success'
  [ "$output" = 'Re-run Kestrune_Setup as administrator (phase: success). If it fails again, capture ~/.local/state/kestrune/Kestrune-install*.log and retry with --skip-apt after manual WebKitGTK install.' ]
}

@test "hint block: numbered lines between a heading and a rule of the same width" {
  kit_eval 'printf "first\nsecond\n" | write_heal_hints "Local install self-heal (deterministic)"'
  [ "${lines[0]}" = "--- Local install self-heal (deterministic) ---" ]
  [ "${lines[1]}" = "1. first" ]
  [ "${lines[2]}" = "2. second" ]
  [ "${lines[3]}" = "$(printf -- '-%.0s' $(seq ${#lines[0]}))" ]
  [ "${#lines[@]}" -eq 4 ]
  kit_eval 'printf "" | write_heal_hints'
  [ -z "$output" ]
}

write_log_lines() { # COUNT
  local i
  mkdir -p "${LOG%/*}"
  for ((i = 1; i <= $1; i++)); do
    printf '[2024-05-01 10:00:00] [INFO] line %d\n' "$i"
  done >"$LOG"
  printf '[2024-05-01 10:00:00] [WARN] apt-get failed for WebKitGTK (exit 100)\n' >>"$LOG"
}

@test "assist: hints, then the server's answer as plain text; the request carries the last 80 lines" {
  start_server ollama
  printf '{"model":"tinyllama","response":"Run \\u001b[31msudo apt-get update\\u001b[0m\\nthen retry.","done":true}' >"$SERVER/answer"
  write_log_lines 100
  export KESTRUNE_INSTALL_ASSIST=yes KESTRUNE_OLLAMA_URL="$SERVER_URL/" KESTRUNE_OLLAMA_MODEL=tiny-test
  kit_eval 'invoke_local_install_assist "$INSTALL_LOG_PATH" failure; echo "result=$?"; printf "[%s]\n" "$ASSIST_RESULT"'
  has_line "result=0"
  has_line "--- Local install self-heal (deterministic) ---"
  has_text "1. $(hint_start 1)"
  has_text "2. $(hint_start 4)"
  has_line "--- Local install assist (Ollama) ---"
  has_line "Run [31msudo apt-get update[0m"
  has_line "then retry."
  has_line "-----------------------------------"
  # Exactly one request, to the base address with a single /api/generate.
  [ "$(request_count "$SERVER")" -eq 1 ]
  [ "$(sed -n 1,2p "$SERVER/requests/000.meta")" = "POST
/api/generate" ]
  local body="$SERVER/requests/000.body"
  json_explode "$body"
  [ "$(cat "$body.d/model")" = "tiny-test" ]
  [ "$(cat "$body.d/stream")" = "false" ]
  run cat "$body.d/prompt"
  [ "${lines[0]}" = "You are helping troubleshoot Kestrune Linux installation (phase: failure)." ]
  has_line "Log excerpt:"
  has_line "[2024-05-01 10:00:00] [INFO] line 22"
  ! grep -qxF "[2024-05-01 10:00:00] [INFO] line 21" <<<"$output"
  [ "${lines[-1]}" = "[2024-05-01 10:00:00] [WARN] apt-get failed for WebKitGTK (exit 100)" ]
}

@test "assist: off, no log, empty log, empty answer, unreadable answer and no server" {
  start_server ollama
  local closed
  closed=$(closed_port_url)
  local row want block warning
  while IFS='|' read -r row want block warning; do
    rm -f "$LOG" "$SERVER/answer"
    write_log_lines 3
    export KESTRUNE_INSTALL_ASSIST=1 KESTRUNE_OLLAMA_URL=$SERVER_URL
    case $row in
      off) export KESTRUNE_INSTALL_ASSIST=on ;;
      no-log) rm "$LOG" ;;
      empty-log) : >"$LOG" ;;
      empty-answer) printf '{"response":""}' >"$SERVER/answer" ;;
      not-json) printf 'Internal error' >"$SERVER/answer" ;;
      no-response) printf '{"error":"model not found"}' >"$SERVER/answer" ;;
      no-server) export KESTRUNE_OLLAMA_URL=$closed ;;
      remote-http) export KESTRUNE_OLLAMA_URL=http://models.example:11434 ;;
    esac
    kit_eval 'invoke_local_install_assist "$INSTALL_LOG_PATH"; echo "result=$?"; printf "[%s]\n" "$ASSIST_RESULT"'
    echo "case $row" >&2
    has_line "result=$want"
    if [ "$block" = yes ]; then has_line "--- Local install self-heal (deterministic) ---"; else lacks_text "self-heal"; fi
    lacks_text "--- Local install assist (Ollama) ---"
    if [ -n "$warning" ]; then
      has_text "WARNING: ${warning//@/$KESTRUNE_OLLAMA_URL}"
      # When the server fails, the hints stand in for its answer.
      [ "$want" -ne 0 ] || has_text "[$(hint_start 1)"
    else
      lacks_text "WARNING"
    fi
    [ "$row" != empty-answer ] || has_line "[]"
  done <<'EOF'
off|1|no|
no-log|1|no|Install assist: log not found at
empty-log|1|no|
empty-answer|0|yes|
not-json|0|yes|Ollama assist unavailable at @ - deterministic heal hints above still apply: not valid JSON
no-response|0|yes|Ollama assist unavailable at @ - deterministic heal hints above still apply: answer has no response text
no-server|0|yes|Ollama assist unavailable at @ - deterministic heal hints above still apply: curl: (7)
remote-http|0|yes|Ollama assist unavailable at @ - deterministic heal hints above still apply: endpoint refused
EOF
  # empty-answer, not-json and no-response asked the server; nothing else did.
  [ "$(request_count "$SERVER")" -eq 3 ]
}
