#!/usr/bin/env bash
# Times pkunzip.exe against Info-ZIP unzip, bsdtar, 7-Zip and Python's zipfile on the shared corpus.
#
#   bench/zip/run.sh [CORPUSDIR]
#
# CORPUSDIR (default /tmp/corpus) is built with make_corpus.sh when it holds no archives yet (a few
# minutes). pkunzip.exe is taken from $PKUNZIP, else build/bin/pkunzip.exe, built first when missing.
# Then cpu_capacity.sh says how much of a second core the machine gives right now (the parallel
# goals depend on it), and zipbench.sh runs every tool in interleaved rounds on tmpfs and disk.
# Environment: BENCH_TOOLS (default ../shared/bench beside the repository), ZIPBENCH_OPTS (default
# "-i 3 -r 5 -m 4"), TARGETS (default "tmpfs disk"), plus zipbench.sh's TMPFS_DIR and DISK_DIR.
# Results: CORPUSDIR/results/table.md and results.tsv, and CORPUSDIR/results/cpu_capacity.txt.
#
# Then the other methods: METHODS (default "Deflate64 BZip2 LZMA XZ Zstandard"; empty to skip) names
# them; each gets an archive of the same METHOD_MIB MiB of files (default 256: pieces of this machine's
# shared libraries, made once in CORPUSDIR/method-src), written by make_method_archives.py, and is
# timed for pkunzip.exe, bsdtar and 7-Zip on METHOD_TARGETS (default tmpfs) in the same run. Results:
# CORPUSDIR/results-methods/table.md. ONLY_METHODS=1 skips the deflate corpus.
#
# PPMd, many times slower than the others to expand (a few MiB/s for every tool), is timed on its own
# archive of the same files in fewer runs: PPMD_OPTS (default "-i 2 -r 1 -w 0", two interleaved rounds,
# about five minutes); PPMD= (empty) skips it. Results: CORPUSDIR/results-ppmd/table.md.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/../.." && pwd)
TOOLS=${BENCH_TOOLS:-$TOP/../shared/bench}
CORPUS=${1:-/tmp/corpus}
ZIPBENCH_OPTS=${ZIPBENCH_OPTS:--i 3 -r 5 -m 4}
TARGETS=${TARGETS:-tmpfs disk}

[[ -x $TOOLS/zipbench.sh ]] || { echo "no benchmark tools in $TOOLS (set BENCH_TOOLS)" >&2; exit 1; }

PKUNZIP=${PKUNZIP:-$TOP/build/bin/pkunzip.exe}
if [[ ! -x $PKUNZIP ]]; then
    echo "== building pkunzip.exe"
    make -C "$TOP" --no-print-directory configure > /dev/null
    cmake --build "$TOP/build" --target pkunzip --parallel 2
fi

METHODS=${METHODS-Deflate64 BZip2 LZMA XZ Zstandard}
METHOD_MIB=${METHOD_MIB:-256}
METHOD_TARGETS=${METHOD_TARGETS:-tmpfs}
PPMD=${PPMD-1}
PPMD_OPTS=${PPMD_OPTS:--i 2 -r 1 -w 0}

time_methods() {
    local src=$CORPUS/method-src
    if [[ ! -d $src ]]; then
        # 8 files cut from a tar of the shared libraries: binary data that compresses about 3:1
        mkdir -p "$src.part"
        tar -cf - -C /usr/lib x86_64-linux-gnu 2>/dev/null | head -c $((METHOD_MIB << 20)) \
            | split -b $((METHOD_MIB << 17)) -d - "$src.part/piece-"
        mv "$src.part" "$src"
    fi
    if [[ -n $METHODS ]]; then
        # shellcheck disable=SC2086
        python3 "$HERE/make_method_archives.py" "$src" "$CORPUS" $METHODS
        local names=()
        for m in $METHODS; do names+=("m-${m,,}"); done
        # shellcheck disable=SC2086
        "$TOOLS/zipbench.sh" $ZIPBENCH_OPTS -t "$METHOD_TARGETS" -a "${names[*]}" -o "$CORPUS/results-methods" \
            "$CORPUS" "$PKUNZIP" bsdtar 7z
    fi
    if [[ -n $PPMD ]]; then
        python3 "$HERE/make_method_archives.py" "$src" "$CORPUS" PPMd
        # shellcheck disable=SC2086
        "$TOOLS/zipbench.sh" $PPMD_OPTS -t "$METHOD_TARGETS" -a m-ppmd -o "$CORPUS/results-ppmd" \
            "$CORPUS" "$PKUNZIP" bsdtar 7z
    fi
}

if [[ -n ${ONLY_METHODS:-} ]]; then
    time_methods
    exit 0
fi

if ! ls "$CORPUS"/*.zip > /dev/null 2>&1; then
    echo "== building the corpus in $CORPUS"
    "$TOOLS/make_corpus.sh" "$CORPUS"
fi

mkdir -p "$CORPUS/results"
echo "== second core (gain 2.0 = two full cores, 1.0 = one shared core)"
"$TOOLS/cpu_capacity.sh" -n 5 "$CORPUS/few-large.zip" | tee "$CORPUS/results/cpu_capacity.txt"

# hyperfine sends every tool's output to /dev/null, so pkunzip.exe's line per file is written as usual.
# shellcheck disable=SC2086
"$TOOLS/zipbench.sh" $ZIPBENCH_OPTS -t "$TARGETS" "$CORPUS" "$PKUNZIP" unzip bsdtar 7z python
echo "== second core after the run"
"$TOOLS/cpu_capacity.sh" -n 5 "$CORPUS/few-large.zip" | tail -1 | tee -a "$CORPUS/results/cpu_capacity.txt"
time_methods
