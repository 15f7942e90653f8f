#!/usr/bin/env bash
# zpack against cat, file to file, on 256 MiB data sets in the page cache:
# throughput ratios to cat and peak memory, each output checked with cmp.
# Usage: bench/zpack_throughput.sh [build-dir]   (default: build/default)
# Runs per timing: ZPACK_BENCH_RUNS (default 5); size in MiB: ZPACK_BENCH_MIB;
# scratch folder: ZPACK_BENCH_DIR (default /dev/shm, memory only, else TMPDIR).
set -euo pipefail
build=${1:-build/default}
timer=$build/bench/benchtime
gen=$build/bench/zero_run_data
zpack=$build/zpack/zpack
runs=${ZPACK_BENCH_RUNS:-5}
mib=${ZPACK_BENCH_MIB:-256}
for tool in "$timer" "$gen" "$zpack"; do
    [ -x "$tool" ] || { echo "no $tool: run 'cmake --workflow --preset default' first" >&2; exit 2; }
done

scratch=${ZPACK_BENCH_DIR:-}
if [ -z "$scratch" ]; then
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; else scratch=${TMPDIR:-/tmp}; fi
fi
work=$(mktemp -d "$scratch/zpack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# "seconds kib" of the best of $runs runs; the command must succeed.
measure() { "$timer" -n "$runs" -e "$@"; }

# Memory is checked on every timed zpack run.
peak_limit_kib=4096
fail=0
printf '%-8s %-22s %9s %7s %7s %9s  %s\n' data run "best ms" ratio target "peak KiB" verdict

report() {  # data label zpack-result cat-seconds target
    local data=$1 label=$2 t=${3% *} kib=${3#* } base=$4 target=$5
    awk -v d="$data" -v l="$label" -v t="$t" -v k="$kib" -v b="$base" -v g="$target" -v m="$peak_limit_kib" 'BEGIN {
        r = b / t
        ok = (g == "-" || r >= g) && k < m
        printf "%-8s %-22s %9.1f %7.2f %7s %9d  %s\n", d, l, t * 1000, r, g, k, ok ? "PASS" : "FAIL"
        exit !ok }' || fail=1
}

check_same() {
    cmp -s "$1" "$2" || { echo "FAIL: $2 differs from $1" >&2; fail=1; }
}

# data set, then the targets for -s, -r into a file, -r to standard output.
run_set() {
    local kind=$1 s_target=$2 r_target=$3 stdout_target=$4
    local plain=$work/$kind.plain packed=$work/$kind.zp out=$work/$kind.out
    "$gen" "$kind" "$mib" "$plain"
    cat "$plain" > /dev/null   # into the page cache

    local cat_result cat_t
    cat_result=$(measure -o "$out" -- cat "$plain")
    cat_t=${cat_result% *}
    check_same "$plain" "$out"
    awk -v d="$kind" -v t="$cat_t" -v k="${cat_result#* }" 'BEGIN {
        printf "%-8s %-22s %9.1f %7.2f %7s %9d\n", d, "cat", t * 1000, 1, "", k }'

    report "$kind" "zpack -s" "$(measure -- "$zpack" -s "$plain" "$packed")" "$cat_t" "$s_target"
    report "$kind" "zpack -r (file)" "$(measure -- "$zpack" -r "$packed" "$out")" "$cat_t" "$r_target"
    check_same "$plain" "$out"
    report "$kind" "zpack -r > file" "$(measure -o "$out" -- "$zpack" -r "$packed" -)" "$cat_t" "$stdout_target"
    check_same "$plain" "$out"
    rm -f "$plain" "$packed" "$out"
}

run_set image 1.0 1.3 0.9
run_set random 0.55 0.55 0.55
run_set zeros 2 10 -
exit $fail
