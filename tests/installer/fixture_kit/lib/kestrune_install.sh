# Log module of the test kit: one "[yyyy-MM-dd HH:mm:ss] [LEVEL] msg" line per call.
write_install_log() {
    printf '[%s] [%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" "$2" >>"$3"
}
