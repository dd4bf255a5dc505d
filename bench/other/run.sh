#!/usr/bin/env bash
# Times pkunzip.exe on the other archive kinds against GNU tar, bsdtar and 7-Zip, on tmpfs.
#
#   bench/other/run.sh [CORPUSDIR] [ROUNDS]
#
# The archives hold the same files as the zip corpus (CORPUSDIR/src, built by the shared
# make_corpus.sh when missing): for each of its trees a .tar.gz (gzip -6), a .tar.xz written in blocks
# (xz -T2, so that it can be decoded in several threads), a .tar.zst written in independent frames
# (pzstd, likewise) and a .7z (7-Zip's default LZMA2). They are made once into CORPUSDIR/other/.
# Each round expands every archive with every tool in turn (interleaved, so that a change in the
# machine's load touches all alike) into an empty folder in TMPFS_DIR (default /dev/shm); the table
# gives the median wall time of ROUNDS (default 5) rounds and pkunzip.exe's speed relative to the
# fastest peer. pkunzip.exe is taken from $PKUNZIP, else build/bin/pkunzip.exe.
# Results: CORPUSDIR/results/other.md.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/../.." && pwd)
TOOLS=${BENCH_TOOLS:-$TOP/../shared/bench}
CORPUS=${1:-/tmp/corpus}
ROUNDS=${2:-5}
TMPFS=${TMPFS_DIR:-/dev/shm}
PKUNZIP=${PKUNZIP:-$TOP/build/bin/pkunzip.exe}
[[ -x $PKUNZIP ]] || { echo "no pkunzip.exe at $PKUNZIP (set PKUNZIP)" >&2; exit 1; }
[[ -d $CORPUS/src ]] || "$TOOLS/make_corpus.sh" "$CORPUS"

A=$CORPUS/other
mkdir -p "$A" "$CORPUS/results"
for tree in "$CORPUS"/src/*/; do
    name=$(basename "$tree")
    [[ -f $A/$name.tar.gz ]] || tar -C "$tree" -cf - . | gzip -6 > "$A/$name.tar.gz"
    [[ -f $A/$name.tar.xz ]] || tar -C "$tree" -cf - . | xz -6 -T2 --block-size=16MiB > "$A/$name.tar.xz"
    [[ -f $A/$name.tar.zst ]] || tar -C "$tree" -cf - . | pzstd -q -p 2 -3 > "$A/$name.tar.zst"
    # 7-Zip ends with a warning (status 1) on links it cannot follow; the archive is made all the same
    [[ -f $A/$name.7z ]] || (cd "$tree" && 7zz a -t7z -bd "$A/$name.7z" . > /dev/null 2>&1) || [[ -f $A/$name.7z ]]
done

# one timed expansion: prints seconds
run() {
    local tool=$1 archive=$2 dest
    dest=$(mktemp -d "$TMPFS/otherbench.XXXXXX")
    local start end
    start=$(date +%s.%N)
    case $tool in
        pkunzip) "$PKUNZIP" --no-window -qq "$archive" "$dest" ;;
        gnutar) tar -C "$dest" -xf "$archive" ;;
        bsdtar) bsdtar -C "$dest" -xf "$archive" ;;
        7zz) 7zz x -bd -y -o"$dest" "$archive" > /dev/null ;;
    esac
    end=$(date +%s.%N)
    rm -rf "$dest"
    echo "$end - $start" | bc
}

declare -A times
archives=("$A"/*)
for ((r = 1; r <= ROUNDS; r++)); do
    for archive in "${archives[@]}"; do
        tools=(pkunzip bsdtar)
        [[ $archive == *.7z ]] && tools+=(7zz) || tools+=(gnutar)
        for tool in "${tools[@]}"; do
            times[$archive|$tool]+="$(run "$tool" "$archive") "
        done
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
{
    echo "| archive | pkunzip.exe | GNU tar | bsdtar | 7-Zip | fastest peer / pkunzip.exe |"
    echo "| --- | --- | --- | --- | --- | --- |"
    for archive in "${archives[@]}"; do
        p=$(echo "${times[$archive|pkunzip]}" | median)
        row="| $(basename "$archive") | $p"
        best=
        for tool in gnutar bsdtar 7zz; do
            if [[ -n ${times[$archive|$tool]:-} ]]; then
                t=$(echo "${times[$archive|$tool]}" | median)
                row+=" | $t"
                [[ -z $best ]] || (($(echo "$t < $best" | bc))) && best=$t
            else
                row+=" | -"
            fi
        done
        echo "$row | $(echo "scale=2; $best / $p" | bc)x |"
    done
} | tee "$CORPUS/results/other.md"
