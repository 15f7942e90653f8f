#!/bin/sh
# Times capcheck on a capability file of about 101 MB and 3.1 million lines
# in the page cache, against wc -l and grep -c, and checks the targets:
# capcheck at least 0.2 of wc -l's throughput, capcheck -p at least 0.1,
# and memory that does not grow with the size of the input.
#
#   bench/capcheck_throughput.sh [build-folder]     (default: build/default)
#
# The file is made once, in $BENCH_DIR when set, else in a temporary folder
# that is removed afterwards.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
capcheck=$build/capcheck/capcheck
benchtime=$build/bench/benchtime
runs=${RUNS:-5}

for tool in "$capcheck" "$benchtime"; do
    if [ ! -x "$tool" ]; then
        echo "$0: $tool is missing; run: cmake --workflow --preset default" >&2
        exit 2
    fi
done

if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/capcheck-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
fi
big=$work/large.cap
small=$work/small.cap

# A terminal description's mix, its names numbered so that the lines differ:
# sequences, keys with joiners, caret letters, octal codes, trailers, blanks.
generate() {
    awk -v lines="$1" 'BEGIN {
        t[0] = "clear%d = \\E[H\\E[2J          clear the screen"
        t[1] = "cursor_to%d = \\E[%%i%%d;%%dH     row, then column"
        t[2] = "key_left%d = \\E[D | <left_arrow>"
        t[3] = "key_f%d = \\E[2%d~ | <f1>  a function key"
        t[4] = "bold%d = \\E[1m    bold on"
        t[5] = "bell%d = ^G"
        t[6] = "box_chars%d = \\154\\161\\153\\170\\152\\155"
        t[7] = ""
        t[8] = "columns%d = 80"
        t[9] = "init%d = \\E[?7h\\E[?25h^O  wrap on, cursor visible"
        t[10] = "key_home%d = \\E[1~ | <home>"
        t[11] = "attr_off%d = \\E[0m       all attributes off"
        for (i = 0; i < lines; i++)
            printf t[i % 12] "\n", i % 1000, i % 10
    }'
}

[ -s "$big" ] || generate 3100000 > "$big"
[ -s "$small" ] || generate 31000 > "$small"
size=$(wc -c < "$big")
cat "$big" > /dev/null

# Prints "seconds kib" for one command, its output into $out. GNU grep stops
# at the first match when its output is /dev/null, so grep writes to a file.
timed() {
    n=$1
    shift
    "$benchtime" -n "$n" -o "$out" -- "$@"
}

out=/dev/null
set -- $(timed "$runs" "$capcheck" "$big");        check_s=$1 check_kib=$2
set -- $(timed "$runs" "$capcheck" -p "$big");     list_s=$1 list_kib=$2
set -- $(timed "$runs" "$capcheck" -p "$small");   small_kib=$2
out=$work/count.out
# wc -l takes a few hundredths of a second: more runs steady its best time.
set -- $(timed $((runs * 4)) wc -l "$big");       wc_s=$1
set -- $(timed "$runs" grep -c = "$big");          grep_s=$1

"$capcheck" "$big" > /dev/null || { echo "$0: capcheck rejects the generated file" >&2; exit 1; }

awk -v size="$size" -v lines="$(wc -l < "$big")" \
    -v check="$check_s" -v list="$list_s" -v wc="$wc_s" -v grep="$grep_s" \
    -v check_kib="$check_kib" -v list_kib="$list_kib" -v small_kib="$small_kib" 'BEGIN {
    gbs = size / 1e9
    printf "input: %.1f MB, %d lines\n", size / 1e6, lines
    printf "%-22s %7.3f GB/s  %5.2f of wc -l\n", "capcheck file", gbs / check, wc / check
    printf "%-22s %7.3f GB/s  %5.2f of wc -l\n", "capcheck -p file", gbs / list, wc / list
    printf "%-22s %7.3f GB/s\n", "wc -l file", gbs / wc
    printf "%-22s %7.3f GB/s  %5.2f of wc -l\n", "grep -c = file", gbs / grep, wc / grep
    printf "peak memory: capcheck %d KiB, capcheck -p %d KiB (%d KiB on a 100 times smaller file)\n", \
        check_kib, list_kib, small_kib
    fail = 0
    if (wc / check < 0.2) { print "FAIL: capcheck below 0.2 of wc -l"; fail = 1 }
    else print "PASS: capcheck at least 0.2 of wc -l"
    if (wc / list < 0.1) { print "FAIL: capcheck -p below 0.1 of wc -l"; fail = 1 }
    else print "PASS: capcheck -p at least 0.1 of wc -l"
    if (list_kib > small_kib + 1024) { print "FAIL: memory grows with the input"; fail = 1 }
    else print "PASS: memory flat"
    exit fail
}'
