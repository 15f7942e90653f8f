#!/usr/bin/env bash
# What fixrun costs on top of the KADRO it starts, in one run: fixrun w x y z
# against the same line started directly, against sh -c running it, and
# against a minimal static program.
# Usage: bench/fixrun_start.sh [build-dir]   (default: build/default)
# Targets: fixrun / sh -c at most 0.9; (fixrun - direct KADRO) / minimal
# program at most 1.2.
set -euo pipefail
build=${1:-build/default}
timer=$build/bench/benchtime
kadro=$build/tests/helpers/kadro_standin
fixrun=$build/fixrun/fixrun
runs=${FIXRUN_RUNS:-200}
for f in "$timer" "$kadro" "$fixrun"; do
    [ -x "$f" ] || { echo "no $f: run 'cmake --workflow --preset default' first" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$kadro" "$scratch/KADRO"
# The runs start elsewhere, so every path becomes absolute.
timer=$(cd "$(dirname "$timer")" && pwd)/benchtime
fixrun=$(cd "$(dirname "$fixrun")" && pwd)/fixrun
line="KADRO VELMAR -18 y z qtpan372"

# KADRO is found on a PATH of its folder alone; nothing records, and the
# runs start from the scratch folder so that no KADRO.com or KADRO.exe of
# the caller's is found first.
measure() {
    (cd "$scratch" && env -u KADRO_RECORD -u KADRO_EXIT -u COMSPEC PATH="$scratch" \
        "$timer" -n "$per_round" -e -o /dev/null -- "$@" | cut -d' ' -f1)
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# The four are measured in turns, so that a slow spell of the host falls on
# all of them rather than on one.
rounds=10
per_round=$(( (runs + rounds - 1) / rounds ))
t_fixrun="" t_direct="" t_shell="" t_minimal=""
for _ in $(seq "$rounds"); do
    t_fixrun=$(best "$(measure "$fixrun" w x y z)" "$t_fixrun")
    t_direct=$(best "$(measure "$scratch/KADRO" VELMAR -18 y z qtpan372)" "$t_direct")
    t_shell=$(best "$(measure /bin/sh -c "$line")" "$t_shell")
    t_minimal=$(best "$(measure "$scratch/KADRO")" "$t_minimal")
done

awk -v f="$t_fixrun" -v d="$t_direct" -v s="$t_shell" -v m="$t_minimal" 'BEGIN {
    printf "%-26s %10s\n", "run", "best ms"
    printf "%-26s %10.3f\n", "fixrun w x y z", f * 1000
    printf "%-26s %10.3f\n", "KADRO line, direct", d * 1000
    printf "%-26s %10.3f\n", "sh -c KADRO line", s * 1000
    printf "%-26s %10.3f\n", "minimal static program", m * 1000
    r1 = f / s; v1 = r1 <= 0.9 ? "PASS" : "FAIL"
    r2 = (f - d) / m; v2 = r2 <= 1.2 ? "PASS" : "FAIL"
    printf "%-26s %10.2f  %s (target <= 0.9)\n", "fixrun / sh -c", r1, v1
    printf "%-26s %10.2f  %s (target <= 1.2)\n", "(fixrun - direct) / min", r2, v2
    exit (v1 == "FAIL" || v2 == "FAIL") }'
