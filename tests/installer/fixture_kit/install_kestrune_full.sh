#!/bin/sh
# Stand-in install script of the test kit: logs a few lines through its lib module to the log
# it is given and ends with $KESTRUNE_FIXTURE_EXIT (0 when unset), so the tests can drive
# Kestrune_Setup through success and failure without installing anything.
set -eu
log=
strict=no
while [ $# -gt 0 ]; do
    case $1 in
    --log) log=$2; shift 2 ;;
    --strict-silent) strict=yes; shift ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
    esac
done
kit=$(dirname "$0")
# shellcheck source=lib/kestrune_install.sh
. "$kit/lib/kestrune_install.sh"
lines=${KESTRUNE_FIXTURE_LOG_LINES:-3}
i=1
while [ "$i" -le "$lines" ]; do
    write_install_log INFO "fixture line $i" "$log"
    i=$((i + 1))
done
echo "fixture install ran in $(pwd) (strict-silent: $strict)"
exit "${KESTRUNE_FIXTURE_EXIT:-0}"
