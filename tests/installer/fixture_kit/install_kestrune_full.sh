#!/bin/sh
# Stand-in install script of the test kit: logs a few lines through its lib module and ends with
# $KESTRUNE_FIXTURE_EXIT (0 when unset), so the tests can drive Kestrune_Setup through success
# and failure without installing anything. As the real script does with --log-to-stdout, the log
# lines go to standard output (Kestrune_Setup appends them to the log) and the console line to
# standard error; without it, they are appended to the log named by --log.
set -eu
log=
stream=no
strict=no
while [ $# -gt 0 ]; do
    case $1 in
    --log) log=$2; shift 2 ;;
    --log-to-stdout) stream=yes; shift ;;
    --strict-silent) strict=yes; shift ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
    esac
done
kit=$(dirname "$0")
# shellcheck source=lib/kestrune_install.sh
. "$kit/lib/kestrune_install.sh"
[ "$stream" = no ] || log=-
lines=${KESTRUNE_FIXTURE_LOG_LINES:-3}
i=1
while [ "$i" -le "$lines" ]; do
    write_install_log INFO "fixture line $i" "$log"
    i=$((i + 1))
done
if [ "$stream" = yes ]; then
    echo "fixture install ran in $(pwd) (strict-silent: $strict)" >&2
else
    echo "fixture install ran in $(pwd) (strict-silent: $strict)"
fi
exit "${KESTRUNE_FIXTURE_EXIT:-0}"
