#!/usr/bin/env bash
# Runs the suite's benchmarks and prints one table: each figure, its anchor,
# its target, the median and the spread over rounds, and a verdict by the
# median. A round runs every command of a case once, one after the other,
# the order rotating from round to round, so that a busy spell of the host
# moves both sides of a ratio alike. Outputs are checked byte for byte outside
# the timed runs: zpack's against the files zero_run_data writes beside its
# data (the squeezed form, written by a plain byte loop), capcheck's against
# the listing and messages capability_data writes beside its file.
#
#   bench/run_all.sh [case...]     cases: startup capcheck zpack sparse fixrun windows
#                                  (default: all, in that order)
#
# windows times the .exe files of the windows preset's build under Wine, each
# against a program built by the same compiler, all inside one Wine session
# (its own benchtime.exe); skipped with a note when that build or Wine is
# missing. BENCH_WINDOWS_BUILD names another such build.
#
# BENCH_QUICK=1   small data and few rounds: a smoke run of a few seconds.
# BENCH_BUILD     a build folder to time as it is (default: build/default,
#                 which `cmake --workflow --preset default` makes or updates).
# BENCH_DIR       where the sparse files go (default: the build folder, so on
#                 its file system); BENCH_MEMDIR where the other data goes
#                 (default /dev/shm when writable, else BENCH_DIR). A fresh
#                 folder is made in each and removed at the end, unless
#                 BENCH_KEEP=1 (which keeps the timings, NAME.runs).
# Status 0 when every verdict is PASS, 1 when one is FAIL, 2 when the run
# cannot be made.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$here/build/default}
quick=${BENCH_QUICK:-0}
[ "$quick" = 0 ] || quick=1
all_cases="startup capcheck zpack sparse fixrun windows"
cases=${*:-$all_cases}
for c in $cases; do
    case " $all_cases " in *" $c "*) ;; *) echo "$0: unknown case $c (cases: $all_cases)" >&2; exit 2 ;; esac
done

benchtime=$build/bench/benchtime
zero_run_data=$build/bench/zero_run_data
capability_data=$build/bench/capability_data
capcheck=$build/capcheck/capcheck
zpack=$build/zpack/zpack
fixrun=$build/fixrun/fixrun
echojoin=$build/echojoin/echojoin
kadro=$build/tests/helpers/kadro_standin
spawn_wait=$build/bench/spawn_wait
tools="$benchtime $zero_run_data $capability_data $capcheck $zpack $fixrun $echojoin $kadro $spawn_wait"
missing() { for t in $tools; do [ -x "$t" ] || return 0; done; return 1; }
# The default build is brought up to date first, so that the figures are
# those of the code in the work tree.
if [ -z "${BENCH_BUILD:-}" ]; then
    if [ -f "$build/CMakeCache.txt" ]; then
        (cd "$here" && cmake --build --preset default) >&2 || exit 2
    else
        echo "building: cmake --workflow --preset default" >&2
        (cd "$here" && cmake --workflow --preset default) >&2 || exit 2
    fi
fi
if missing; then
    echo "$0: programs missing in $build; build it with: cmake --workflow --preset default" >&2
    exit 2
fi

# Sizes and rounds: the full run takes a few minutes, a quick one seconds.
if [ "$quick" = 1 ]; then
    startup_rounds=40 fixrun_rounds=30 capcheck_rounds=3 zpack_rounds=3 sparse_rounds=3
    capcheck_bytes=10095360 zpack_mib=32 sparse_mib=1024 sparse_data_mib=16
    windows_startup_rounds=10 windows_zpack_rounds=3 windows_zpack_mib=32
else
    startup_rounds=400 fixrun_rounds=200 capcheck_rounds=7 zpack_rounds=9 sparse_rounds=5
    # A start under Wine takes some 70 ms.
    windows_startup_rounds=150 windows_zpack_rounds=7 windows_zpack_mib=256
    # The typical file is 3.1 million lines of a terminal description's mix.
    capcheck_bytes=100953606 zpack_mib=256 sparse_mib=16384 sparse_data_mib=256
fi

sparse_base=${BENCH_DIR:-$build}
if [ -n "${BENCH_MEMDIR:-}" ]; then
    mem_base=$BENCH_MEMDIR
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    mem_base=/dev/shm
else
    mem_base=$sparse_base
fi
mkdir -p "$sparse_base" "$mem_base"
work=$(mktemp -d "$mem_base/bench.XXXXXX")
sparse_dir=$(mktemp -d "$sparse_base/bench-sparse.XXXXXX")
if [ "${BENCH_KEEP:-0}" = 1 ]; then
    trap 'rm -rf "$sparse_dir"; note "kept $work"' EXIT
else
    trap 'rm -rf "$work" "$sparse_dir"' EXIT
fi
trap 'exit 130' INT TERM
rows=$work/rows
: > "$rows"
started=$(date +%s)

note() { printf '%s\n' "$*" >&2; }

# measure NAME ROUNDS command [\; command ...]: the timed runs of one case, as
# benchtime prints them, into $work/NAME.runs. One warm-up round first.
measure() {
    local name=$1 rounds=$2
    shift 2
    note "  timing $name: $rounds rounds"
    "$benchtime" -n "$rounds" -w 1 "$@" > "$work/$name.runs"
}

# per_round NAME FIELD EXPR: EXPR over each round's values, $1 for the first
# command, $2 for the second...; FIELD 3 is seconds, 4 peak KiB.
per_round() {
    awk -v f="$2" '{ v[$1 " " $2] = $f; if ($1 >= n) n = $1 + 1; if ($2 >= k) k = $2 + 1 }
        END { for (r = 0; r < n; r++) { line = v[r " 0"]; for (c = 1; c < k; c++) line = line " " v[r " " c]; print line } }' \
        "$work/$1.runs" |
        awk "function max(a, b) { return a > b ? a : b } { print $3 }"
}

# skipped CASE WHY: a row for a case that could not be run here; no verdict.
skipped() {
    printf '%s\t%s\t-\t-\tskip\t\t%s\tmedian\n' "$1" "(skipped)" "$2" >> "$rows"
}

# One fixed figure, for rows that are not timed.
constant() { echo "$1"; }

# median, first and third quartile, least and largest of a column of numbers
summary() {
    sort -g | awk '
        function q(p,  x, i) { x = 1 + (NR - 1) * p; i = int(x); return i >= NR ? v[NR] : v[i] + (x - i) * (v[i + 1] - v[i]) }
        { v[NR] = $1 }
        END { if (NR == 0) exit 1; print q(0.5), q(0.25), q(0.75), v[1], v[NR] }'
}

# row CASE FIGURE ANCHOR FORMAT TARGET command...: one line of the table; the
# command prints the figure's values. TARGET is ">= x", "<= x", "< x",
# "in a b" or "-" (shown, no verdict). BY=max judges the largest value
# instead of the median (for memory). $fault, when set, fails the row.
row() {
    local case=$1 figure=$2 anchor=$3 format=$4 target=$5 stats
    shift 5
    stats=$("$@" | summary) || stats=""
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$figure" "$anchor" "$format" "$target" "$stats" \
        "${fault:-}" "${BY:-median}" >> "$rows"
}

# same EXPECTED ACTUAL: a byte-for-byte check; a difference sets $fault.
same() {
    if ! cmp -s "$1" "$2"; then
        note "  DIFFERS: $2 from $1"
        fault="${fault:+$fault; }$(basename "$2") differs"
    fi
}

case_startup() {
    note "startup: each program against /bin/true"
    local e=$work/startup.err
    measure startup "$startup_rounds" \
        -x 0 -o /dev/null -- /bin/true \; \
        -x 0 -o /dev/null -- "$capcheck" -version \; \
        -x 1 -o /dev/null -e "$e" -- "$zpack" \; \
        -x 255 -o /dev/null -e "$e" -- "$fixrun" \; \
        -x 0 -o /dev/null -- "$echojoin" || { fault="did not run"; }
    local i=2 p
    for p in "capcheck -version" "zpack (usage)" "fixrun (usage)" "echojoin"; do
        row startup "$p : /bin/true" "/bin/true" %.2f "<= 1.1" per_round startup 3 "\$$i / \$1"
        i=$((i + 1))
    done
}

case_capcheck() {
    note "capcheck: a typical and a dense capability file against wc -l and the plain scan"
    local kind file size scan=$build/bench/capability_scan minimal=$build/bench/minimal
    # The capability files lie on the disk's file system, where users keep
    # theirs; the listings and messages they are checked against, too.
    local work=$sparse_dir
    for kind in typical dense; do
        file=$work/$kind.cap
        note "  writing $file"
        "$capability_data" "$kind" "$capcheck_bytes" "$file" "$capcheck" "$work/$kind.listing" "$work/$kind.messages" \
            > "$work/$kind.counts"
    done
    "$capability_data" typical $((capcheck_bytes / 100)) "$work/small.cap" > /dev/null
    size=$(wc -c < "$work/typical.cap")

    for kind in typical dense; do
        fault=
        file=$work/$kind.cap
        local status=0
        "$capcheck" -p "$file" > "$work/out" 2> "$work/err" || status=$?
        same "$work/$kind.listing" "$work/out"
        same "$work/$kind.messages" "$work/err"
        tail -n 1 "$work/$kind.listing" > "$work/verdict"
        "$capcheck" "$file" > "$work/out" 2> "$work/err" || status=$((status + $?))
        same "$work/verdict" "$work/out"
        same "$work/$kind.messages" "$work/err"
        local expect=0
        [ -s "$work/$kind.messages" ] && expect=255
        [ "$status" = $((expect * 2)) ] || fault="${fault:+$fault; }exit status $status"

        if [ "$kind" = typical ]; then
            measure capcheck_typical "$capcheck_rounds" \
                -x 0 -o "$work/count.out" -- wc -l "$file" \; \
                -x 0 -o /dev/null -- "$capcheck" "$file" \; \
                -x 0 -o /dev/null -- "$capcheck" -p "$file" \; \
                -x 0 -o /dev/null -- "$capcheck" -p "$work/small.cap" \; \
                -x 0 -o /dev/null -- "$scan" "$file" || fault="did not run"
            row capcheck "typical: capcheck / wc -l" "wc -l" %.3f ">= 0.2" per_round capcheck_typical 3 '$1 / $2'
            row capcheck "typical: capcheck : plain scan" "scan" %.3f "<= 1" per_round capcheck_typical 3 '$2 / $5'
            row capcheck "typical: plain scan MB/s" "-" %.0f - per_round capcheck_typical 3 "$size / \$5 / 1e6"
            row capcheck "typical: capcheck -p / wc -l" "wc -l" %.3f ">= 0.1" per_round capcheck_typical 3 '$1 / $3'
            row capcheck "typical: capcheck MB/s" "-" %.0f - per_round capcheck_typical 3 "$size / \$2 / 1e6"
            row capcheck "typical: capcheck -p MB/s" "-" %.0f - per_round capcheck_typical 3 "$size / \$3 / 1e6"
            BY=max row capcheck "typical: capcheck -p peak KiB, growth" "100x smaller" %.0f "<= 1024" \
                per_round capcheck_typical 4 '$3 - $4'
        else
            measure capcheck_dense "$capcheck_rounds" \
                -x 0 -o "$work/count.out" -- wc -l "$file" \; \
                -x 255 -o /dev/null -e /dev/null -- "$capcheck" "$file" \; \
                -x 255 -o /dev/null -e /dev/null -- "$capcheck" -p "$file" \; \
                -x 0 -o /dev/null -- "$scan" "$file" || fault="did not run"
            row capcheck "dense: capcheck : plain scan" "scan" %.3f "<= 1" per_round capcheck_dense 3 '$2 / $4'
            row capcheck "dense: capcheck / wc -l" "wc -l" %.3f - per_round capcheck_dense 3 '$1 / $2'
            row capcheck "dense: capcheck MB/s" "-" %.0f - per_round capcheck_dense 3 "$size / \$2 / 1e6"
            row capcheck "dense: plain scan MB/s" "-" %.0f - per_round capcheck_dense 3 "$size / \$4 / 1e6"
            row capcheck "dense: capcheck -p MB/s" "-" %.0f - per_round capcheck_dense 3 "$size / \$3 / 1e6"
            local lines faulty
            lines=$(wc -l < "$file")
            faulty=$(wc -l < "$work/err")
            row capcheck "dense: faulty lines, % (capcheck's count)" "-" %.2f "in 0.5 2" \
                constant "$(awk -v f="$faulty" -v l="$lines" 'BEGIN { print 100 * f / l }')"
        fi
    done
    fault=
    rm -f "$work"/*.cap "$work"/*.listing "$work"/*.messages "$work/out" "$work/err"

    # capcheck's real input: a terminal description of a few KB, where the
    # start is nearly the whole cost.
    if [ -x "$minimal" ]; then
        measure capcheck_start "$startup_rounds" \
            -x 0 -o /dev/null -- "$minimal" \; \
            -x 0 -o /dev/null -- "$capcheck" "$here/examples/terminal.cap" || fault="did not run"
        row capcheck "terminal.cap: capcheck : minimal program" "minimal" %.3f "<= 1.15" \
            per_round capcheck_start 3 '$2 / $1'
        fault=
    else
        skipped capcheck "no $minimal"
    fi
}

case_zpack() {
    note "zpack: $zpack_mib MiB data sets against cat, file to file"
    local kind plain ref t_s t_r t_o
    for kind in image runs random zeros; do
        fault=
        plain=$work/$kind ref=$work/$kind.zp
        note "  writing $plain"
        "$zero_run_data" "$kind" "$zpack_mib" "$plain" "$ref"
        # The plain read path of standard input, once.
        "$zpack" -s - - < "$plain" > "$work/$kind.check" || fault="stdin squeeze failed"
        same "$ref" "$work/$kind.check"
        rm -f "$work/$kind.check"
        # Where squeezing gains nothing, what bounds it: any program that
        # reads and writes every byte (random), or reads every byte (zeros).
        local bound=()
        case $kind in
        random) bound=(\; -x 0 -- dd if="$plain" of="$work/$kind.dd" bs=128K status=none) ;;
        zeros) bound=(\; -x 0 -- dd if="$plain" of=/dev/null bs=128K status=none) ;;
        esac
        measure "zpack_$kind" "$zpack_rounds" \
            -x 0 -o "$work/$kind.cat" -- cat "$plain" \; \
            -x 0 -- "$zpack" -s "$plain" "$work/$kind.s" \; \
            -x 0 -- "$zpack" -r "$ref" "$work/$kind.r" \; \
            -x 0 -o "$work/$kind.o" -- "$zpack" -r "$ref" - "${bound[@]}" || fault="did not run"
        # What the last timed runs wrote.
        same "$plain" "$work/$kind.cat"
        same "$ref" "$work/$kind.s"
        same "$plain" "$work/$kind.r"
        same "$plain" "$work/$kind.o"
        case $kind in
        image | runs) t_s=">= 1.15" t_r=">= 1.4" t_o=">= 0.95" ;;
        random) t_s=">= 1.05" t_r=">= 0.55" t_o=">= 0.55" ;;
        zeros) t_s=">= 5.5" t_r=">= 10" t_o=- ;;
        esac
        row zpack "$kind: -s into a file / cat" "cat > file" %.2f "$t_s" per_round "zpack_$kind" 3 '$1 / $2'
        row zpack "$kind: -r into a file / cat" "cat > file" %.2f "$t_r" per_round "zpack_$kind" 3 '$1 / $3'
        row zpack "$kind: -r > file / cat" "cat > file" %.2f "$t_o" per_round "zpack_$kind" 3 '$1 / $4'
        case $kind in
        random) row zpack "random: block copy (dd) / cat" "cat > file" %.2f - per_round zpack_random 3 '$1 / $5' ;;
        zeros) row zpack "zeros: plain read (dd) / cat" "cat > file" %.2f - per_round zpack_zeros 3 '$1 / $5' ;;
        esac
        BY=max row zpack "$kind: zpack peak KiB" "-" %.0f "< 4096" per_round "zpack_$kind" 4 'max($2, max($3, $4))'
        rm -f "$plain" "$ref" "$work/$kind".*
    done
    fault=
}

case_sparse() {
    note "sparse: $sparse_mib MiB files holding $sparse_data_mib MiB of data, against cp"
    local layout file ref data
    for layout in spread start-hole end-hole all-hole zero-edges; do
        fault=
        file=$sparse_dir/$layout ref=$sparse_dir/$layout.zp
        data=$sparse_data_mib
        [ "$layout" != all-hole ] || data=0
        note "  writing $file"
        "$zero_run_data" sparse "$layout" "$sparse_mib" "$data" "$file" "$ref"
        "$zpack" -s "$file" "$sparse_dir/check" || fault="squeeze failed"
        same "$ref" "$sparse_dir/check"
        if [ "$layout" = spread ]; then
            "$zpack" -s - - < "$file" > "$sparse_dir/check" || fault="stdin squeeze failed"
            same "$ref" "$sparse_dir/check"
        fi
        rm -f "$sparse_dir/check"
        local copy=(-x 0 -- cp --sparse=always --reflink=never "$file" "$work/copy")
        if [ "$layout" = spread ]; then
            measure "sparse_$layout" "$sparse_rounds" \
                -x 0 -- "$zpack" -s "$file" /dev/null \; "${copy[@]}" \; \
                -x 0 -- dd if="$file" of=/dev/null bs=128K status=none \; \
                -x 0 -i "$file" -- "$zpack" -s - /dev/null || fault="did not run"
            row sparse "$layout: zpack -s file : cp" "cp --sparse" %.2f "<= 2" per_round "sparse_$layout" 3 '$1 / $2'
            row sparse "$layout: zpack -s - <file : cp" "cp --sparse" %.2f "<= 2" per_round "sparse_$layout" 3 '$4 / $2'
            row sparse "$layout: zpack -s file / plain read" "dd bs=128K" %.2f - per_round "sparse_$layout" 3 '$3 / $1'
            row sparse "$layout: zpack -s file, ms" - %.1f - per_round "sparse_$layout" 3 '$1 * 1000'
            row sparse "$layout: cp --sparse, ms" - %.1f - per_round "sparse_$layout" 3 '$2 * 1000'
        else
            measure "sparse_$layout" "$sparse_rounds" \
                -x 0 -- "$zpack" -s "$file" /dev/null \; "${copy[@]}" || fault="did not run"
            row sparse "$layout: zpack -s file : cp" "cp --sparse" %.2f "<= 2" per_round "sparse_$layout" 3 '$1 / $2'
        fi
        rm -f "$file" "$ref" "$work/copy"
    done
    fault=
}

case_fixrun() {
    note "fixrun: what fixrun costs on top of the KADRO it starts"
    local dir=$work/fixrun line="KADRO VELMAR -18 y z qtpan372"
    mkdir -p "$dir"
    cp "$kadro" "$dir/KADRO"
    fault=
    # KADRO is found on a PATH of its folder alone, from that folder, so that
    # no KADRO.com or KADRO.exe of the caller's is found first.
    in_dir() { (cd "$dir" && env -u KADRO_RECORD -u KADRO_EXIT -u COMSPEC PATH="$dir" "$@"); }
    in_dir KADRO_RECORD="$dir/direct" "$dir/KADRO" VELMAR -18 y z qtpan372
    in_dir KADRO_RECORD="$dir/fixrun" "$fixrun" w x y z
    in_dir KADRO_RECORD="$dir/shell" /bin/sh -c "$line"
    same "$dir/direct" "$dir/fixrun"
    same "$dir/direct" "$dir/shell"
    in_dir "$benchtime" -n "$fixrun_rounds" -w 1 \
        -x 0 -o /dev/null -- "$fixrun" w x y z \; \
        -x 0 -o /dev/null -- "$dir/KADRO" VELMAR -18 y z qtpan372 \; \
        -x 0 -o /dev/null -- /bin/sh -c "$line" \; \
        -x 0 -o /dev/null -- "$dir/KADRO" \; \
        -x 0 -o /dev/null -- "$spawn_wait" "$dir/KADRO" VELMAR -18 y z qtpan372 > "$work/fixrun.runs" ||
        fault="did not run"
    row fixrun "fixrun w x y z : sh -c line" "sh -c" %.2f "<= 0.9" per_round fixrun 3 '$1 / $3'
    row fixrun "(fixrun - KADRO direct) : minimal program" "static KADRO" %.2f "<= 1.2" per_round fixrun 3 '($1 - $2) / $4'
    # What a launcher costs at least on this host: a bare posix_spawn and
    # wait, linked as fixrun is. fixrun's own share is what lies above it.
    row fixrun "(spawn and wait - KADRO direct) : minimal" "static KADRO" %.2f - per_round fixrun 3 '($5 - $2) / $4'
    row fixrun "fixrun w x y z : spawn and wait" "spawn_wait" %.2f - per_round fixrun 3 '$1 / $5'
    fault=
}

case_windows() {
    local wbuild=${BENCH_WINDOWS_BUILD:-$here/build/windows}
    local wine_run=$here/cmake/wine-run.sh
    note "windows: the .exe files under Wine, against programs built by the same compiler"
    local wtools="benchtime.exe minimal.exe block_copy.exe" t
    for t in $wtools; do
        if [ ! -f "$wbuild/bench/$t" ]; then
            note "  skipped: no $wbuild/bench/$t (cmake --workflow --preset windows builds it)"
            skipped windows "no Windows build: cmake --workflow --preset windows"
            return 0
        fi
    done
    for t in capcheck zpack fixrun echojoin; do
        if [ ! -f "$wbuild/$t/$t.exe" ]; then
            note "  skipped: no $wbuild/$t/$t.exe"
            skipped windows "no $t.exe in the Windows build"
            return 0
        fi
    done
    if ! [ -x /usr/lib/wine/wine64 ] && ! command -v wine64 >/dev/null && ! command -v wine >/dev/null; then
        note "  skipped: no Wine (apt-get install wine64)"
        skipped windows "no Wine: apt-get install wine64"
        return 0
    fi
    # Z: is the root of this machine in every Wine prefix.
    local z="Z:" e=$work/windows.err
    wine_bench() { "$wine_run" "$wbuild/wine-prefix" "$z$wbuild/bench/benchtime.exe" "$@"; }

    fault=
    measure_wine() {
        local name=$1 rounds=$2
        shift 2
        note "  timing $name: $rounds rounds under Wine"
        wine_bench -n "$rounds" -w 1 "$@" > "$work/$name.runs"
    }
    measure_wine windows_startup "$windows_startup_rounds" \
        -x 0 -o NUL -- "$z$wbuild/bench/minimal.exe" \; \
        -x 0 -o NUL -- "$z$wbuild/capcheck/capcheck.exe" -version \; \
        -x 1 -o NUL -e "$z$e" -- "$z$wbuild/zpack/zpack.exe" \; \
        -x 0 -o NUL -- "$z$wbuild/echojoin/echojoin.exe" \; \
        -x 255 -o NUL -e "$z$e" -- "$z$wbuild/fixrun/fixrun.exe" || fault="did not run"
    local i=2 p
    for p in "capcheck -version" "zpack (usage)" "echojoin"; do
        row windows "$p : minimal C program" "minimal.exe" %.2f "<= 1.1" per_round windows_startup 3 "\$$i / \$1"
        i=$((i + 1))
    done
    row windows "fixrun (usage) : minimal C program" "minimal.exe" %.2f - per_round windows_startup 3 '$5 / $1'
    row windows "minimal C program under Wine, ms" - %.1f - per_round windows_startup 3 '$1 * 1000'

    local plain=$work/wimage ref=$work/wimage.zp
    note "  writing $plain ($windows_zpack_mib MiB, disk-image-like)"
    "$zero_run_data" image "$windows_zpack_mib" "$plain" "$ref"
    measure_wine windows_zpack "$windows_zpack_rounds" \
        -x 0 -- "$z$wbuild/bench/block_copy.exe" "$z$plain" "$z$work/wimage.copy" \; \
        -x 0 -- "$z$wbuild/zpack/zpack.exe" -s "$z$plain" "$z$work/wimage.s" \; \
        -x 0 -- "$z$wbuild/zpack/zpack.exe" -r "$z$ref" "$z$work/wimage.r" || fault="did not run"
    same "$plain" "$work/wimage.copy"
    same "$ref" "$work/wimage.s"
    same "$plain" "$work/wimage.r"
    row windows "image: zpack -s into a file / block copy" "block_copy" %.2f ">= 0.8" per_round windows_zpack 3 '$1 / $2'
    row windows "image: zpack -r into a file / block copy" "block_copy" %.2f ">= 0.8" per_round windows_zpack 3 '$1 / $3'
    row windows "image: block copy under Wine, MB/s" - %.0f - per_round windows_zpack 3 \
        "$(wc -c < "$plain") / \$1 / 1e6"
    rm -f "$plain" "$ref" "$work"/wimage.*
    fault=
}

for c in $cases; do
    "case_$c"
done

# The table.
rev=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git -C "$here" status --porcelain --untracked-files=no 2>/dev/null | grep -q . && echo "+changes" || true)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
{
    echo "dossuite benchmarks: $(date '+%Y-%m-%d %H:%M'), commit $rev$dirty, $(nproc) cores${cpu:+ ($cpu)}, load $(cut -d' ' -f1-3 /proc/loadavg), quick=$quick"
    echo "data: dense in $work ($(stat -f -c %T "$work")), sparse in $sparse_dir ($(stat -f -c %T "$sparse_dir"));" \
        "$(($(date +%s) - started)) s"
    echo "Each round runs every command of a case once, in rotating order; a figure is worked out per round and"
    echo "summarised over the rounds: median, IQR (first..third quartile) and range (least..largest). Verdicts"
    echo "compare the median with the target (peak memory: the largest run)."
    echo "A / B  (ratios of throughput): B's time over A's time on the same plain bytes, so above 1 is faster than B."
    echo "       'cat > file' copies the plain file into a file beside zpack's output; zpack's -r restores the"
    echo "       reference squeezed form of that plain file. wc -l reads the same capability file."
    echo "A : B  (ratios of time): A's time over B's, so below 1 is faster than B. zpack -s of a sparse file"
    echo "       writes to /dev/null; cp --sparse=always --reflink=never copies it into the dense data's folder;"
    echo "       the plain read is dd with cat's block size."
    echo "Bounds (no target): dd copying random bytes and reading zeros, with cat's block size, is the most that"
    echo "       any program which copies, or reads, every byte reaches; spawn_wait (a bare posix_spawn and wait,"
    echo "       linked as fixrun is) is the least that a launcher costs."
    echo "Checked byte for byte outside the timed runs: zpack -s (named input, and standard input) against the"
    echo "squeezed form written by the data generator, zpack -r and cat against the plain file; capcheck -p and"
    echo "capcheck (standard output, standard error, status) against the listing and messages the file's"
    echo "generator wrote; fixrun and sh -c against KADRO started directly (its recorded arguments)."
    echo "windows: the .exe files under Wine, timed inside one Wine session; start-up against a static C program"
    echo "       that does nothing, zpack file to file against a 128 KiB block copy, both built by MinGW-w64 as"
    echo "       the suite is; zpack's outputs and the copy checked byte for byte as above."
    echo
    awk -F '\t' '
        function show(format, x) { return x == "" ? "-" : sprintf(format, x) }
        BEGIN { printf "%-8s %-46s %-12s %8s %17s %17s %9s  %s\n", "case", "figure", "anchor", "median", "IQR", "range", "target", "verdict" }
        {
            n = split($6, s, " "); note = ""
            v = $8 == "max" ? s[5] : s[1]
            split($5, t, " ")
            if ($5 == "skip") { verdict = "SKIP"; note = $7; $7 = "" }
            else if (n < 5) { verdict = "FAIL"; note = "no figure" }
            else if ($5 == "-") verdict = "info"
            else {
                if (t[1] == ">=") ok = v + 0 >= t[2] + 0
                else if (t[1] == "<=") ok = v + 0 <= t[2] + 0
                else if (t[1] == "<") ok = v + 0 < t[2] + 0
                else ok = v + 0 >= t[2] + 0 && v + 0 <= t[3] + 0
                verdict = ok ? "PASS" : "FAIL"
            }
            if ($7 != "") { verdict = "FAIL"; note = $7 }
            if (verdict == "FAIL") failed++
            target = $5 == "-" || $5 == "skip" ? "-" : t[1] == "in" ? t[2] ".." t[3] : $5
            iqr = n < 5 ? "-" : s[2] == s[3] && s[4] == s[5] ? "-" : show($4, s[2]) ".." show($4, s[3])
            range = n < 5 ? "-" : s[4] == s[5] ? "-" : show($4, s[4]) ".." show($4, s[5])
            printf "%-8s %-46s %-12s %8s %17s %17s %9s  %s%s\n", $1, $2, $3, n < 5 ? "-" : show($4, s[1]), iqr, range, \
                target, verdict, note == "" ? "" : " (" note ")"
        }
        END { printf "\n%s\n", failed ? failed " FAIL" : "every target met"; exit failed > 0 }' "$rows"
}
