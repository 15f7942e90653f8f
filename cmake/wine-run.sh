#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# Runs a Windows program under Wine for CTest: headless, quiet, in the
# build's own prefix (made on first use).
#
# Wine's background services are started by the first program of a server
# session and keep its standard error until the server quits, which CTest
# would wait for on every test. So the server, and a first program on
# /dev/null, are started here, under a lock (which they must not inherit)
# so that tests run in parallel never race for either.
#
# Wine's own error messages stay on (its fixme notes do not): they go to
# the program's standard error, which CTest shows when a test fails. A
# failing run also says how it ended and after how long, so that a start
# Wine lost can be told from a test that failed.
set -e
prefix=$1
shift

find_tool() {
    for candidate in "$@"; do
        case $candidate in
        /*) if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi ;;
        *) if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return 0; fi ;;
        esac
    done
    echo "wine-run.sh: none of $* found (apt-get install wine64)" >&2
    return 127
}
wine=$(find_tool /usr/lib/wine/wine64 wine64 wine)
server=$(find_tool /usr/lib/wine/wineserver64 wineserver64 wineserver)

# Debian's Wine has no preloader to hold the addresses Wine needs before
# anything else takes them. Its loader sits at 0x7d000000 and Linux now
# starts the heap anywhere in the gigabyte above, so now and then the heap
# covers the shared user data page at 0x7ffe0000 and the program dies at
# once ("failed to map the shared user data", status 1), or a start made
# under Wine fails. With the layout fixed the heap follows the loader, far
# below that page; where the system forbids it, Wine runs as it is.
fixed_layout="setarch $(uname -m) -R"
$fixed_layout true 2>/dev/null || fixed_layout=

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=${WINEDEBUG:-err+all,fixme-all}
# No Mono or Gecko installer on first use, no menu entries, no window.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    # 0: a server was started now (it stays 30 s after the last program);
    # 2: one is running, and so are its services.
    status=0
    "$server" -p30 </dev/null >/dev/null 2>&1 9>&- || status=$?
    if [ ! -f "$prefix/system.reg" ]; then
        $fixed_layout "$wine" wineboot.exe --init </dev/null >/dev/null 2>&1 9>&- || true
    elif [ "$status" -eq 0 ]; then
        $fixed_layout "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$prefix.lock"
started=$(date +%s.%N)
status=0
$fixed_layout "$wine" "$@" || status=$?
if [ "$status" -ne 0 ]; then
    echo "wine-run.sh: $1 ended with status $status after $(awk "BEGIN { printf \"%.2f\", $(date +%s.%N) - $started }") s" >&2
    [ -n "$fixed_layout" ] ||
        echo "wine-run.sh: setarch -R was refused here, so a start can be lost as described in this script" >&2
fi
exit "$status"
