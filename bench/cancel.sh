#!/usr/bin/env bash
# How soon pkunzip.exe stops when cancelled inside one large entry, and what it leaves behind, beside
# Info-ZIP unzip and bsdtar stopped the same way (SIGINT, as Ctrl+C sends; pkunzip.exe's Cancel button
# takes the same path).
#
#   bench/cancel.sh [SIZE_MIB [ROUNDS]]
#
# Writes an archive holding one entry of SIZE_MIB (default 3072) MiB of text-like data to a temporary
# folder on disk, starts each tool, interrupts it once its output file exists and has grown for 0.3 s,
# and prints the time from the interrupt to the process's end and the size of the file left behind.
# pkunzip.exe is taken from $PKUNZIP, else build/bin/pkunzip.exe.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/.." && pwd)
PKUNZIP=${PKUNZIP:-$TOP/build/bin/pkunzip.exe}
SIZE_MIB=${1:-3072}
ROUNDS=${2:-3}
[[ -x $PKUNZIP ]] || { echo "no pkunzip.exe at $PKUNZIP (build it, or set PKUNZIP)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR_DISK:-/var/tmp}/cancel.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work/big.zip" "$SIZE_MIB" << 'PY'
import sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
line = b"".join(b"%08d the quick brown fox jumps over the lazy dog\n" % i for i in range(20000))
block = (line * (((1 << 20) // len(line)) + 1))[: 1 << 20]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("big.log", "w", force_zip64=True) as f:
        for _ in range(mib):
            f.write(block)
PY

now() { date +%s.%N; }

run() { # name, command...
    local name=$1 out=$work/out
    shift
    for ((r = 1; r <= ROUNDS; ++r)); do
        rm -rf "$out"
        mkdir -p "$out"
        "$@" > /dev/null 2>&1 &
        local pid=$!
        while [[ ! -e $out/big.log ]]; do sleep 0.01; done
        sleep 0.3
        local start end left
        start=$(now)
        kill -INT "$pid"
        wait "$pid" 2> /dev/null || true
        end=$(now)
        left=$(stat -c %s "$out/big.log" 2> /dev/null || echo none)
        printf '%-12s round %d: stopped %.3f s after the interrupt; left behind: %s\n' \
            "$name" "$r" "$(echo "$end - $start" | bc)" "$([[ $left == none ]] && echo nothing || echo "big.log, $left bytes")"
    done
}

run pkunzip.exe "$PKUNZIP" --no-window "$work/big.zip" "$work/out"
command -v unzip > /dev/null && run unzip unzip -q "$work/big.zip" -d "$work/out"
command -v bsdtar > /dev/null && run bsdtar bsdtar -xf "$work/big.zip" -C "$work/out"
exit 0
