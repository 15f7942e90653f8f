#!/bin/sh
# posix_parent_same_file.sh WINE-RUN PREFIX ZPACK
# zpack under Wine with standard streams that this POSIX shell opened (the
# handles a POSIX parent passes): reading its own output must be refused as
# from any other parent. The files are small and capped, so a zpack that
# let a row through can neither replace its input for long nor grow it
# without end.
set -u
run=$1
prefix=$2
zpack=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
ulimit -f 64 2>/dev/null || true
failed=0

# check NAME STATUS EXPECTED-STATUS FILE EXPECTED-BYTES-FILE
check() {
    # Wine's own notes ("0123:err:...") are not zpack's.
    grep -v '^[0-9a-f]*:[a-z]*:' err > said || true
    if [ "$2" -ne "$3" ]; then
        echo "$1: status $2, expected $3"; failed=1
    fi
    if ! cmp -s "$4" "$5"; then
        echo "$1: $4 changed:"; od -c "$4" | head -5; failed=1
    fi
    if ! grep -q "are the same file" said; then
        echo "$1: no same-file message:"; cat said; failed=1
    fi
}

printf 'data\000\000\000\000more' > expected
cp expected in
status=0
timeout 60 "$run" "$prefix" "$zpack" -s - in < in 2> err || status=$?
check "zpack -s - in < in" "$status" 1 in expected

cp expected grow
status=0
timeout 60 "$run" "$prefix" "$zpack" -s grow - >> grow 2> err || status=$?
check "zpack -s grow - >> grow" "$status" 1 grow expected

cp expected same
status=0
timeout 60 "$run" "$prefix" "$zpack" -r - - < same >> same 2> err || status=$?
check "zpack -r - - < same >> same" "$status" 1 same expected

[ "$failed" -eq 0 ] && echo "every row refused"
exit "$failed"
