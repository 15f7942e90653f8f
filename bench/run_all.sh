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
#   bench/run_all.sh [--check] [case...]
#                                  cases: startup capcheck zpack pipe sparse images big fixrun
#                                  windows (default: all, in that order; big only with BENCH_BIG=1)
#
# images times zpack on disk images that real file systems made from files
# already on this machine (under /usr/share and /usr/lib): ext4 (mkfs.ext4 -d,
# package e2fsprogs), FAT (mkfs.vfat and mcopy, packages dosfstools and
# mtools), and the ext4 image with its free space left as holes; 256 MiB each,
# and 2 GiB too with BENCH_BIG=1. They are made once and kept in
# BENCH_IMAGES (default: the build folder's bench-images), read from there;
# an image whose tool is missing is skipped with a note naming its package.
#
# windows times the .exe files of the windows preset's build under Wine, each
# against a program built by the same compiler, all inside one Wine session
# (its own benchtime.exe); skipped with a note when that build or Wine is
# missing. BENCH_WINDOWS_BUILD names another such build.
#
# BENCH_QUICK=1   small data and few rounds: a smoke run of a few seconds,
#                 whose verdicts are only indicative (marked so in the table).
# BENCH_BIG=1     adds a large case: a disk-image-like file of BENCH_BIG_MIB
#                 (default 2048) MiB, squeezed and restored against the copy.
# BENCH_BUILD     a build folder to time as it is (default: build/default,
#                 which `cmake --workflow --preset default` makes or updates).
# BENCH_PORTABLE_BUILD  a build without the vector paths (default:
#                 build/portable, the portable preset's); where it holds zpack,
#                 its codec is timed beside the default build's.
# BENCH_DIR       where the data and every output go (default: the build
#                 folder, so on its file system, where users' files are);
#                 BENCH_TMPFS=1 puts them on /dev/shm instead. A fresh folder
#                 is made there and removed at the end, unless BENCH_KEEP=1
#                 (which keeps the timings, NAME.runs).
# Status 0 once the table is printed: a missed target is a row marked FAIL,
# not an error. With --check, 1 when a verdict is FAIL. 2 when the run cannot
# be made.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$here/build/default}
quick=${BENCH_QUICK:-0}
[ "$quick" = 0 ] || quick=1
all_cases="startup capcheck zpack pipe sparse images big fixrun windows"
big_mib=${BENCH_BIG_MIB:-2048}
if [ $# -gt 0 ]; then
    cases=$*
elif [ "${BENCH_BIG:-0}" = 1 ]; then
    cases=$all_cases
else
    cases=${all_cases/ big/}
fi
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
minimal=$build/bench/minimal
copy_bound=$build/bench/copy_bound
tools="$benchtime $zero_run_data $capability_data $capcheck $zpack $fixrun $echojoin $kadro $spawn_wait $minimal $copy_bound"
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
    capcheck_bytes=10095360 zpack_mib=32 sparse_mib=1024 sparse_data_mib=16 big_rounds=2 image_mibs=64
    windows_startup_rounds=10 windows_zpack_rounds=3 windows_zpack_mib=32
else
    startup_rounds=400 fixrun_rounds=200 capcheck_rounds=7 zpack_rounds=9 sparse_rounds=5
    # A start under Wine takes some 70 ms.
    windows_startup_rounds=150 windows_zpack_rounds=7 windows_zpack_mib=256
    # The typical file is 3.1 million lines of a terminal description's mix.
    capcheck_bytes=100953606 zpack_mib=256 sparse_mib=16384 sparse_data_mib=256 big_rounds=3 image_mibs=256
fi

[ "${BENCH_BIG:-0}" != 1 ] || image_mibs="$image_mibs $big_mib"
image_rounds=${BENCH_IMAGE_ROUNDS:-$zpack_rounds}

image_cache=${BENCH_IMAGES:-$build/bench-images}
# The codec without its vector path, timed beside it where that build is.
portable_zpack=${BENCH_PORTABLE_BUILD:-$here/build/portable}/zpack/zpack
[ -x "$portable_zpack" ] || portable_zpack=

if [ "${BENCH_TMPFS:-0}" = 1 ]; then
    base=${BENCH_DIR:-/dev/shm}
else
    base=${BENCH_DIR:-$build}
fi
mkdir -p "$base"
work=$(mktemp -d "$base/bench.XXXXXX")
if [ "${BENCH_KEEP:-0}" = 1 ]; then
    trap 'note "kept $work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi
trap 'exit 130' INT TERM
rows=$work/rows
: > "$rows"
started=$(date +%s)

note() { printf '%s\n' "$*" >&2; }
note "data and outputs in $work ($(df --output=fstype "$work" | tail -n 1))"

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
    note "startup: each program against a static C program that does nothing, built as they are"
    # Usage messages go where the anchor's nothing goes: a file would cost its truncation.
    local e=/dev/null
    measure startup "$startup_rounds" \
        -x 0 -o /dev/null -- "$minimal" \; \
        -x 0 -o /dev/null -- "$capcheck" -version \; \
        -x 1 -o /dev/null -e "$e" -- "$zpack" \; \
        -x 255 -o /dev/null -e "$e" -- "$fixrun" \; \
        -x 0 -o /dev/null -- "$echojoin" \; \
        -x 0 -o /dev/null -- /bin/true || { fault="did not run"; }
    local i=2 p
    for p in "capcheck -version" "zpack (usage)" "fixrun (usage)" "echojoin"; do
        row startup "$p : minimal C program" "minimal" %.3f "<= 1.05" per_round startup 3 "\$$i / \$1"
        i=$((i + 1))
    done
    row startup "/bin/true : minimal C program" "minimal" %.3f - per_round startup 3 '$6 / $1'
    row startup "minimal C program, ms" - %.3f - per_round startup 3 '$1 * 1000'
    fault=
}

case_capcheck() {
    note "capcheck: a typical and a dense capability file against wc -l and the plain scan"
    local kind file size scan=$build/bench/capability_scan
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

# zpack_set KIND MIB PREFIX: writes the data set KIND of MIB MiB as PREFIX
# (plain) and PREFIX.zp (its squeezed form) and checks zpack's reading of
# standard input against it.
zpack_set() {
    local kind=$1 mib=$2 plain=$3
    note "  writing $plain ($mib MiB, $kind)"
    "$zero_run_data" "$kind" "$mib" "$plain" "$plain.zp"
    "$zpack" -s - - < "$plain" > "$plain.check" || fault="stdin squeeze failed"
    same "$plain.zp" "$plain.check"
    rm -f "$plain.check"
}

# zpack_rows KIND NAME: the file-to-file rows of a timing made by zpack_files.
zpack_rows() {
    local kind=$1 name=$2 t_s=- t_r=- t_o=- t_read=- t_old=-
    case $kind in
    image) t_s="<= 0.9" t_r="<= 0.9" ;;
    random) t_s="<= 1.1" ;;
    zeros) t_read="<= 1.1" ;;
    esac
    row zpack "$kind: -s into a new file : copy" "copy_bound" %.2f "$t_s" per_round "$name" 3 '$2 / $1'
    row zpack "$kind: -r into a new file : copy" "copy_bound" %.2f "$t_r" per_round "$name" 3 '$3 / $1'
    row zpack "$kind: -r > new file : copy" "copy_bound" %.2f "$t_o" per_round "$name" 3 '$4 / $1'
    row zpack "$kind: -s : read alone" "read" %.2f "$t_read" per_round "$name" 3 '$2 / $5'
    row zpack "$kind: codec alone (-s > /dev/null - read) : copy" "copy_bound" %.2f - per_round "$name" 3 '($11 - $5) / $1'
    [ -z "$portable_zpack" ] ||
        row zpack "$kind: portable build's codec alone : copy" "copy_bound" %.2f - per_round "$name" 3 '($12 - $5) / $1'
    row zpack "$kind: -s over an old file : copy over it" "copy_bound" %.2f "$t_old" per_round "$name" 3 '$7 / $6'
    row zpack "$kind: copy (bound), MB/s" - %.0f - per_round "$name" 3 "$(wc -c < "$work/$kind") / \$1 / 1e6"
    row zpack "$kind: read alone (bound) : copy" "copy_bound" %.2f - per_round "$name" 3 '$5 / $1'
    # What stays when the codec costs nothing: the copy reading the same
    # input and writing as many bytes as zpack does (a write's cost does not
    # hang on its bytes), and for zeros the read with the least zero test.
    row zpack "$kind: -s : copy writing zpack's bytes" "sized copy" %.2f - per_round "$name" 3 '$2 / $8'
    row zpack "$kind: copy writing -s's bytes (bound) : copy" "copy_bound" %.2f - per_round "$name" 3 '$8 / $1'
    row zpack "$kind: -r : copy writing zpack's bytes" "sized copy" %.2f - per_round "$name" 3 '$3 / $9'
    row zpack "$kind: copy writing -r's bytes (bound) : copy" "copy_bound" %.2f - per_round "$name" 3 '$9 / $1'
    [ "$kind" != zeros ] || {
        row zpack "$kind: -s : read and zero test" "scan" %.2f - per_round "$name" 3 '$2 / $10'
        row zpack "$kind: read and zero test (bound) : read" "read" %.2f - per_round "$name" 3 '$10 / $5'
    }
    BY=max row zpack "$kind: zpack peak KiB" "-" %.0f "< 4096" per_round "$name" 4 'max($2, max($3, max($4, $7)))'
}

# zpack_files PREFIX NAME ROUNDS: times zpack file to file against the copy
# and the read alone, each writing a new file (removed before every run),
# and, over an old file, zpack against the copy; the bounds beside them (the
# copy writing as many bytes as each direction of zpack, the read with a zero
# test, zpack -s writing to /dev/null); then checks what they wrote. The
# outputs go to OUT.* (default PREFIX.out.*).
zpack_files() {
    local plain=$1 name=$2 rounds=$3 out=${4:-$1.out} scan_status=0 portable=()
    [ -z "$portable_zpack" ] || portable=(\; -x 0 -- "$portable_zpack" -s "$plain" /dev/null)
    # The zero test's status: 3 where the data holds other bytes.
    "$copy_bound" scan "$plain" || scan_status=$?
    : > "$out.old-copy"
    : > "$out.old-s"
    measure "$name" "$rounds" \
        -x 0 -u "$out.copy" -- "$copy_bound" copy "$plain" "$out.copy" \; \
        -x 0 -u "$out.s" -- "$zpack" -s "$plain" "$out.s" \; \
        -x 0 -u "$out.r" -- "$zpack" -r "$plain.zp" "$out.r" \; \
        -x 0 -u "$out.o" -o "$out.o" -- "$zpack" -r "$plain.zp" - \; \
        -x 0 -- "$copy_bound" read "$plain" \; \
        -x 0 -- "$copy_bound" copy "$plain" "$out.old-copy" \; \
        -x 0 -- "$zpack" -s "$plain" "$out.old-s" \; \
        -x 0 -u "$out.sized-s" -- "$copy_bound" sized "$plain" "$out.sized-s" "$(wc -c < "$plain.zp")" \; \
        -x 0 -u "$out.sized-r" -- "$copy_bound" sized "$plain.zp" "$out.sized-r" "$(wc -c < "$plain")" \; \
        -x "$scan_status" -- "$copy_bound" scan "$plain" \; \
        -x 0 -- "$zpack" -s "$plain" /dev/null "${portable[@]}" || fault="did not run"
    same "$plain" "$out.copy"
    same "$plain.zp" "$out.s"
    same "$plain" "$out.r"
    same "$plain" "$out.o"
    same "$plain" "$out.old-copy"
    same "$plain.zp" "$out.old-s"
    rm -f "$out".*
}

case_zpack() {
    note "zpack: $zpack_mib MiB data sets, file to file, against a plain copy and a plain read"
    local kind
    for kind in image runs random zeros; do
        fault=
        zpack_set "$kind" "$zpack_mib" "$work/$kind"
        zpack_files "$work/$kind" "zpack_$kind" "$zpack_rounds"
        zpack_rows "$kind" "zpack_$kind"
        rm -f "$work/$kind" "$work/$kind.zp"
    done
    fault=
}

case_pipe() {
    note "pipe: zpack as the middle stage of cat | ... | cat > file, against the copy as that stage"
    local plain=$work/pimage out=$work/pimage.out
    fault=
    zpack_set image "$zpack_mib" "$plain"
    # The same shell and the same outer stages on every side.
    local line='cat "$1" | "$2" "$3" "$4" "$5" | cat > "$6"'
    measure pipe "$zpack_rounds" \
        -x 0 -u "$out.copy" -- /bin/sh -c "$line" sh "$plain" "$copy_bound" copy - - "$out.copy" \; \
        -x 0 -u "$out.s" -- /bin/sh -c "$line" sh "$plain" "$zpack" -s - - "$out.s" \; \
        -x 0 -u "$out.r" -- /bin/sh -c "$line" sh "$plain.zp" "$zpack" -r - - "$out.r" || fault="did not run"
    same "$plain" "$out.copy"
    same "$plain.zp" "$out.s"
    same "$plain" "$out.r"
    row pipe "image: cat | zpack -s - - | cat : copy" "copy_bound" %.2f "<= 1.1" per_round pipe 3 '$2 / $1'
    row pipe "image: cat .zp | zpack -r - - | cat : copy" "copy_bound" %.2f "<= 1.1" per_round pipe 3 '$3 / $1'
    BY=max row pipe "image: pipeline peak KiB (largest stage)" "-" %.0f - per_round pipe 4 'max($2, $3)'
    rm -f "$plain" "$plain.zp" "$out".*
    fault=
}

# stage_files DIR BYTES: copies about BYTES of the files under /usr/share and
# /usr/lib (counted in whole 4 KiB blocks) into DIR, spread over the trees:
# each file is taken while what has been taken falls behind BYTES' share of
# what has been seen. Names that FAT cannot hold are passed over, so that
# every file system gets a like tree.
stage_files() {
    local dir=$1 budget=$2 list=$1.list
    mkdir -p "$dir"
    find /usr/share /usr/lib -xdev -type f -readable -size -64M -printf '%s %p\n' 2> /dev/null | LC_ALL=C sort -k 2 |
        LC_ALL=C awk '
            { p = $0; sub(/^[0-9]+ \//, "", p); if (p ~ /[^ -~]|[:*?"<>|\\]|[. ]\/|[. ]$/) next
              n = split(tolower(p), part, "/")
              for (i = 1; i <= n; i++) if (part[i] ~ /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/) next
              size[NR] = int(($1 + 4095) / 4096) * 4096; name[NR] = p; total += size[NR] }
            END { for (i = 1; i <= NR; i++) if (i in name) { seen += size[i]
                      if (taken < budget * seen / total) { taken += size[i]; print name[i] } } }' budget="$budget" > "$list"
    [ -s "$list" ] && (cd / && tar --no-recursion -cf - -T "$list") | tar -C "$dir" -xf -
}

# real_image KIND MIB: makes the image KIND (ext4, fat or ext4-sparse) of MIB
# MiB once into $image_cache, with its squeezed form beside it (.zp, written
# by zero_run_data's byte loop) and what its zero runs are like (.runs), and
# prints its name; a note and status 1 when a tool is missing. The sparse
# image is the ext4 image with every block of zeros left as a hole (its
# free space, and the zero blocks of its files); the others have every byte
# written.
real_image() {
    local kind=$1 mib=$2 fs=${1%-sparse} img tmp stage
    img=$image_cache/$fs-$mib.img
    [ "$kind" = "$fs" ] || img=$image_cache/$fs-$mib.sparse.img
    if [ -f "$img.done" ]; then
        echo "$img"
        return 0
    fi
    local tools="mkfs.ext4:e2fsprogs" t
    [ "$fs" = ext4 ] || tools="mkfs.vfat:dosfstools mcopy:mtools"
    for t in $tools; do
        if ! PATH=$PATH:/usr/sbin:/sbin command -v "${t%:*}" > /dev/null; then
            note "  skipped the $kind image: no ${t%:*} (apt-get install ${t#*:})"
            skipped images "$kind $mib MiB: no ${t%:*} (apt-get install ${t#*:})"
            return 1
        fi
    done
    mkdir -p "$image_cache"
    tmp=$image_cache/$fs-$mib.new stage=$image_cache/$fs-$mib.stage
    rm -rf "$tmp" "$stage" "$stage.list"
    note "  making the $fs image of $mib MiB in $image_cache (once)"
    local made=0
    if stage_files "$stage" $((mib * 1024 * 1024 / 2)); then
        if [ "$fs" = ext4 ]; then
            PATH=$PATH:/usr/sbin:/sbin mkfs.ext4 -q -F -t ext4 -d "$stage" -E root_owner=0:0 "$tmp" "${mib}M" >&2 &&
                cp --sparse=always "$tmp" "$image_cache/$fs-$mib.sparse.img" && made=1
        else
            PATH=$PATH:/usr/sbin:/sbin mkfs.vfat -C "$tmp" $((mib * 1024)) > /dev/null &&
                MTOOLS_SKIP_CHECK=1 mcopy -s -D o -i "$tmp" "$stage/usr" :: >&2 && made=1
        fi
    fi
    [ "$made" = 1 ] && cp --sparse=never "$tmp" "$image_cache/$fs-$mib.img" &&
        "$zero_run_data" squeeze "$image_cache/$fs-$mib.img" "$image_cache/$fs-$mib.img.zp" \
            > "$image_cache/$fs-$mib.img.runs" || made=0
    rm -rf "$tmp" "$stage" "$stage.list"
    if [ "$made" = 0 ]; then
        note "  could not make the $fs image of $mib MiB"
        skipped images "$kind $mib MiB: could not make the image"
        return 1
    fi
    [ "$fs" != ext4 ] || {
        ln -f "$image_cache/$fs-$mib.img.zp" "$image_cache/$fs-$mib.sparse.img.zp"
        cp "$image_cache/$fs-$mib.img.runs" "$image_cache/$fs-$mib.sparse.img.runs"
        : > "$image_cache/$fs-$mib.sparse.img.done"
    }
    : > "$image_cache/$fs-$mib.img.done"
    echo "$img"
}

# image_data_rows LABEL IMAGE: what the image's zero runs are like.
image_data_rows() {
    local label=$1 runs
    read -r -a runs < "$2.runs"
    row images "$label: zero runs per MiB" - %.0f - constant "${runs[0]}"
    row images "$label: median zero run, bytes" - %.0f - constant "${runs[1]}"
    row images "$label: zero runs < 8 bytes, %" - %.1f - constant "${runs[2]}"
    row images "$label: zero bytes, %" - %.1f - constant "${runs[3]}"
}

case_images() {
    note "images: disk images made by real file systems from this machine's files, file to file"
    local mib kind img label name t_s t_r t_c
    for mib in $image_mibs; do
        for kind in ext4 fat ext4-sparse; do
            fault=
            img=$(real_image "$kind" "$mib") || continue
            label="$kind $mib MiB" name=images_${kind}_$mib
            image_data_rows "$label" "$img"
            if [ "$kind" = ext4-sparse ]; then
                local out=$work/$kind.out
                measure "$name" "$image_rounds" \
                    -x 0 -u "$out.copy" -- "$copy_bound" sparse "$img" "$out.copy" \; \
                    -x 0 -u "$out.s" -- "$zpack" -s "$img" "$out.s" \; \
                    -x 0 -u "$out.r" -- "$zpack" -r "$img.zp" "$out.r" \; \
                    -x 0 -u "$out.plain" -- "$copy_bound" copy "$img" "$out.plain" || fault="did not run"
                same "$img" "$out.copy"
                same "$img.zp" "$out.s"
                same "$img" "$out.r"
                same "$img" "$out.plain"
                row images "$label: -s into a new file : sparse copy" "copy_bound" %.2f - per_round "$name" 3 '$2 / $1'
                row images "$label: -r into a new file : sparse copy" "copy_bound" %.2f - per_round "$name" 3 '$3 / $1'
                row images "$label: sparse copy (bound) : copy" "copy_bound" %.2f - per_round "$name" 3 '$1 / $4'
                BY=max row images "$label: zpack peak KiB" "-" %.0f "< 4096" per_round "$name" 4 'max($2, $3)'
                rm -f "$out".*
                continue
            fi
            zpack_files "$img" "$name" "$image_rounds" "$work/$kind.out"
            t_s=- t_r=- t_c=-
            [ "$kind:$mib" != "ext4:$big_mib" ] || t_s="<= 0.95" t_r="<= 1.0" t_c="<= 0.25"
            row images "$label: -s into a new file : copy" "copy_bound" %.2f "$t_s" per_round "$name" 3 '$2 / $1'
            row images "$label: -r into a new file : copy" "copy_bound" %.2f "$t_r" per_round "$name" 3 '$3 / $1'
            row images "$label: codec alone (-s > /dev/null - read) : copy" "copy_bound" %.2f "$t_c" \
                per_round "$name" 3 '($11 - $5) / $1'
            [ -z "$portable_zpack" ] ||
                row images "$label: portable build's codec alone : copy" "copy_bound" %.2f - per_round "$name" 3 \
                    '($12 - $5) / $1'
            row images "$label: read alone (bound) : copy" "copy_bound" %.2f - per_round "$name" 3 '$5 / $1'
            row images "$label: copy writing -s's bytes (bound) : copy" "copy_bound" %.2f - per_round "$name" 3 '$8 / $1'
            row images "$label: copy writing -r's bytes (bound) : copy" "copy_bound" %.2f - per_round "$name" 3 '$9 / $1'
            row images "$label: -s over an old file : copy over it" "copy_bound" %.2f - per_round "$name" 3 '$7 / $6'
            row images "$label: copy (bound), MB/s" - %.0f - per_round "$name" 3 "$(wc -c < "$img") / \$1 / 1e6"
            BY=max row images "$label: zpack peak KiB" "-" %.0f "< 4096" per_round "$name" 4 \
                'max($2, max($3, max($4, $7)))'
        done
    done
    fault=
}

case_big() {
    note "big: a $big_mib MiB disk-image-like file, file to file"
    fault=
    zpack_set image "$big_mib" "$work/big"
    zpack_files "$work/big" big "$big_rounds"
    row big "image $big_mib MiB: -s into a new file : copy" "copy_bound" %.2f "<= 0.9" per_round big 3 '$2 / $1'
    row big "image $big_mib MiB: -r into a new file : copy" "copy_bound" %.2f "<= 0.9" per_round big 3 '$3 / $1'
    row big "image $big_mib MiB: -s over an old file : copy" "copy_bound" %.2f - per_round big 3 '$7 / $6'
    row big "image $big_mib MiB: copy (bound), MB/s" - %.0f - per_round big 3 "$(wc -c < "$work/big") / \$1 / 1e6"
    BY=max row big "image $big_mib MiB: zpack peak KiB" "-" %.0f "< 4096" per_round big 4 'max($2, max($3, $4))'
    rm -f "$work/big" "$work/big.zp"
    fault=
}

case_sparse() {
    note "sparse: $sparse_mib MiB files holding $sparse_data_mib MiB of data, against a sparse copy"
    local layout file ref data target out
    for layout in spread start-hole end-hole all-hole zero-edges; do
        fault=
        file=$work/$layout ref=$work/$layout.zp out=$work/$layout.out
        data=$sparse_data_mib
        [ "$layout" != all-hole ] || data=0
        note "  writing $file"
        "$zero_run_data" sparse "$layout" "$sparse_mib" "$data" "$file" "$ref"
        if [ "$layout" = spread ]; then
            measure "sparse_$layout" "$sparse_rounds" \
                -x 0 -u "$out.copy" -- "$copy_bound" sparse "$file" "$out.copy" \; \
                -x 0 -u "$out.s" -- "$zpack" -s "$file" "$out.s" \; \
                -x 0 -u "$out.i" -i "$file" -- "$zpack" -s - "$out.i" \; \
                -x 0 -u "$out.cp" -- cp --sparse=always --reflink=never "$file" "$out.cp" || fault="did not run"
            same "$ref" "$out.i"
            same "$file" "$out.cp"
            row sparse "$layout: zpack -s file new-file : sparse copy" "copy_bound" %.2f "<= 1.1" \
                per_round "sparse_$layout" 3 '$2 / $1'
            row sparse "$layout: zpack -s - <file new-file : sparse copy" "copy_bound" %.2f "<= 1.1" \
                per_round "sparse_$layout" 3 '$3 / $1'
            row sparse "$layout: cp --sparse : sparse copy" "copy_bound" %.2f - per_round "sparse_$layout" 3 '$4 / $1'
            row sparse "$layout: sparse copy (bound), ms" - %.1f - per_round "sparse_$layout" 3 '$1 * 1000'
        else
            measure "sparse_$layout" "$sparse_rounds" \
                -x 0 -u "$out.copy" -- "$copy_bound" sparse "$file" "$out.copy" \; \
                -x 0 -u "$out.s" -- "$zpack" -s "$file" "$out.s" || fault="did not run"
            # Where there is little data, the two starts are most of the time.
            target="<= 1.1"
            [ "$layout" != all-hole ] || target=-
            row sparse "$layout: zpack -s file new-file : sparse copy" "copy_bound" %.2f "$target" \
                per_round "sparse_$layout" 3 '$2 / $1'
            [ "$layout" != all-hole ] ||
                row sparse "$layout: zpack -s file new-file - sparse copy, ms" - %.2f - \
                    per_round "sparse_$layout" 3 '($2 - $1) * 1000'
        fi
        same "$ref" "$out.s"
        same "$file" "$out.copy"
        rm -f "$file" "$ref" "$out".*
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
    # What a launcher costs at least on this host: a bare posix_spawn and
    # wait, linked as fixrun is. fixrun's own share is what lies above it.
    row fixrun "(fixrun - KADRO) : (spawn and wait - KADRO)" "spawn_wait" %.2f "<= 1.1" per_round fixrun 3 '($1 - $2) / ($5 - $2)'
    row fixrun "fixrun w x y z : spawn and wait" "spawn_wait" %.2f - per_round fixrun 3 '$1 / $5'
    row fixrun "(spawn and wait - KADRO), ms" - %.3f - per_round fixrun 3 '($5 - $2) * 1000'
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

# The table. The commit is that of the tree the timed build was made from,
# which BENCH_BUILD may put elsewhere than this script's.
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -d "${source:-}" ] || source=$here
rev=$(git -C "$source" rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git -C "$source" status --porcelain --untracked-files=no 2>/dev/null | grep -q . && echo "+changes" || true)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
{
    echo "dossuite benchmarks: $(date '+%Y-%m-%d %H:%M'), commit $rev$dirty, $(nproc) cores${cpu:+ ($cpu)}, load $(cut -d' ' -f1-3 /proc/loadavg), quick=$quick"
    echo "data and outputs: $work ($(df --output=fstype "$work" | tail -n 1)); $(($(date +%s) - started)) s"
    echo "Each round runs every command of a case once, in rotating order; a figure is worked out per round and"
    echo "summarised over the rounds: median, IQR (first..third quartile) and range (least..largest). Verdicts"
    echo "compare the median with the target (peak memory: the largest run)."
    [ "$quick" = 0 ] || echo "BENCH_QUICK=1: small data and few rounds, so every verdict is indicative only (marked ~)."
    echo "A : B  (ratios of time): A's time over B's in the same round, so below 1 is faster than B."
    echo "A / B  (ratios of throughput, capcheck and windows rows): B's time over A's, so above 1 is faster."
    echo "Anchors, built and linked as the programs are: copy_bound copy reads and writes through one 128 KiB"
    echo "       buffer (the plain file, always, also where zpack restores); copy_bound sparse copies only the"
    echo "       data that SEEK_DATA/SEEK_HOLE find, with pread, leaving the holes; copy_bound read only reads;"
    echo "       copy_bound sized (\"sized copy\") is the copy reading zpack's input and writing as many bytes"
    echo "       as zpack writes, the kernel's share alone; copy_bound scan (\"scan\") reads and tests each block"
    echo "       for zeros with the C library's compare; minimal is a C program that does nothing; spawn_wait"
    echo "       is a bare posix_spawn and wait."
    echo "Targets: each program and its anchor write the same kind of target: a new file (removed before each"
    echo "       run, outside the timing) in the data folder, or, in the 'over an old file' rows, the file the"
    echo "       last run left; the pipe rows run cat FILE | STAGE | cat > new file under one sh -c."
    echo "Checked byte for byte outside the timed runs: zpack -s (named input, and standard input) against the"
    echo "squeezed form written by the data generator, zpack -r and the copies against the plain file; capcheck -p"
    echo "and capcheck (standard output, standard error, status) against the listing and messages the file's"
    echo "generator wrote; fixrun and sh -c against KADRO started directly (its recorded arguments)."
    echo "windows: the .exe files under Wine, timed inside one Wine session; start-up against a static C program"
    echo "       that does nothing, zpack file to file against a 128 KiB block copy, both built by MinGW-w64 as"
    echo "       the suite is; zpack's outputs and the copy checked byte for byte as above."
    echo
    awk -F '\t' -v quick="$quick" -v failures="$work/failures" '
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
            if (quick && (verdict == "PASS" || verdict == "FAIL")) verdict = "~" verdict
            printf "%-8s %-46s %-12s %8s %17s %17s %9s  %s%s\n", $1, $2, $3, n < 5 ? "-" : show($4, s[1]), iqr, range, \
                target, verdict, note == "" ? "" : " (" note ")"
        }
        END { printf "\n%s\n", failed ? failed " FAIL" : "every target met"; print failed + 0 > failures }' "$rows"
}
[ "$check" = 1 ] && [ "$(cat "$work/failures")" -gt 0 ] && exit 1
exit 0
