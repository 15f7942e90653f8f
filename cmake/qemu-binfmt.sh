#!/bin/sh
# qemu-binfmt.sh PROCESSOR...   (as root; e.g. aarch64 s390x)
# Has the kernel run the programs of each processor through qemu-user, as
# the aarch64 and s390x tests need: a test under qemu starts the suite's
# programs, and they start others, each one a program of that processor.
# Registers the entry Debian's qemu-user-static ships (systemd-binfmt's
# file), mounting binfmt_misc first where nothing has; an entry already
# there is left as it is.
set -e
dir=/proc/sys/fs/binfmt_misc
if [ ! -e "$dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$dir"
fi
for processor in "$@"; do
    entry=$dir/qemu-$processor
    if [ -e "$entry" ]; then
        if ! grep -qx enabled "$entry"; then
            echo 1 >"$entry"
        fi
        continue
    fi
    conf=/usr/lib/binfmt.d/qemu-$processor.conf
    if [ ! -f "$conf" ]; then
        echo "qemu-binfmt.sh: no $conf (apt-get install qemu-user-static)" >&2
        exit 1
    fi
    grep -v -e '^#' -e '^$' "$conf" >"$dir/register"
done
