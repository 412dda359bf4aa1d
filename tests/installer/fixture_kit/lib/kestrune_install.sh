# Log module of the test kit: one "[yyyy-MM-dd HH:mm:ss] [LEVEL] msg" line per call, appended to
# the log LOG, or on standard output when LOG is "-".
write_install_log() {
    if [ "$3" = - ]; then
        printf '[%s] [%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" "$2"
    else
        printf '[%s] [%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" "$2" >>"$3"
    fi
}
