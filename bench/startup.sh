#!/usr/bin/env bash
# Start-up cost: each program's shortest run against /bin/true, in one run.
# Usage: bench/startup.sh [build-dir]   (default: build/default)
# Target: every program at most 1.1 times /bin/true.
set -euo pipefail
build=${1:-build/default}
timer=$build/bench/benchtime
runs=${STARTUP_RUNS:-400}
[ -x "$timer" ] || { echo "no $timer: run 'cmake --workflow --preset default' first" >&2; exit 2; }

measure() { "$timer" -n "$runs" -o /dev/null -- "$@" 2>/dev/null | cut -d' ' -f1; }

base=$(measure /bin/true)
awk -v t="$base" 'BEGIN { printf "%-22s %10s %8s\n%-22s %10.3f %8.2f\n", "run", "best ms", "ratio", "/bin/true", t * 1000, 1 }'
fail=0
check() {
    local label=$1; shift
    local t
    t=$(measure "$@")
    awk -v l="$label" -v t="$t" -v b="$base" 'BEGIN {
        r = t / b; v = r <= 1.1 ? "PASS" : "FAIL"
        printf "%-22s %10.3f %8.2f  %s\n", l, t * 1000, r, v
        exit v == "FAIL" }' || fail=1
}
check "capcheck -version" "$build/capcheck/capcheck" -version
check "zpack (usage)" "$build/zpack/zpack"
check "fixrun (usage)" "$build/fixrun/fixrun"
check "echojoin" "$build/echojoin/echojoin"
exit $fail
