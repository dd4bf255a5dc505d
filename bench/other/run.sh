#!/usr/bin/env bash
# Times pkunzip.exe on the other archive kinds against GNU tar, bsdtar and 7-Zip, on tmpfs.
#
#   bench/other/run.sh [--corpus] [WORKDIR [ROUNDS]]
#
# What is archived:
#   by default  one folder tree, /usr/include (or $BENCH_TREE): quick, about a hundred MiB in
#               some ten thousand files of every size;
#   --corpus    the trees of the shared zip corpus (WORKDIR/src: many-small, few-large, mixed and
#               one-huge), built by ../shared/bench/make_corpus.sh when missing, so that these figures
#               stand beside the .zip ones for the very same files.
# For each tree: a plain .tar, a .tar.gz (gzip -6), a .tar.bz2 (bzip2 -9), a .tar.xz written in blocks
# (xz -6 -T2 --block-size=16MiB, so that it can be decoded in several threads), a .tar.zst written in
# blocks (pzstd -3: independent frames of a few MiB each, each with a skippable frame in front; zstd
# -T0 would write one frame, which decodes in one thread only) and a .7z (7-Zip's default LZMA2).
# $KINDS chooses among "tar tar.gz tar.bz2 tar.xz tar.zst 7z" (default: all of them). They are made
# once into WORKDIR/other/ (WORKDIR defaults to /tmp/otherbench, or /tmp/corpus with --corpus).
#
# Each round expands every archive with every tool in turn (interleaved, so that a change in the
# machine's load touches all alike) into an empty folder in TMPFS_DIR (default /dev/shm): pkunzip.exe,
# bsdtar, and GNU tar for the tars or 7-Zip for the .tar and the .7z. The table gives the median wall
# time of ROUNDS rounds (default 5; 0 only makes the archives) and the fastest peer's time over
# pkunzip.exe's (above 1: pkunzip.exe is faster). With $BENCH_LOCK set to a lock file, each archive's
# turn in a round holds that lock (flock), so that builds sharing the machine wait meanwhile.
# pkunzip.exe is taken from $PKUNZIP, else build/bin/pkunzip.exe.
# Results: WORKDIR/results/other.md; each time measured: other.times; what the tools said: other.log.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/../.." && pwd)
TOOLS=${BENCH_TOOLS:-$TOP/../shared/bench}
CORPUS_MODE=
if [[ ${1:-} == --corpus ]]; then
    CORPUS_MODE=1
    shift
fi
WORK=${1:-$([[ -n $CORPUS_MODE ]] && echo /tmp/corpus || echo /tmp/otherbench)}
ROUNDS=${2:-5}
TMPFS=${TMPFS_DIR:-/dev/shm}
PKUNZIP=${PKUNZIP:-$TOP/build/bin/pkunzip.exe}
KINDS=${KINDS:-tar tar.gz tar.bz2 tar.xz tar.zst 7z}
[[ -x $PKUNZIP ]] || { echo "no pkunzip.exe at $PKUNZIP (set PKUNZIP)" >&2; exit 1; }
for tool in tar bsdtar 7zz gzip bzip2 xz pzstd bc; do
    command -v $tool > /dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
trees=()
if [[ -n $CORPUS_MODE ]]; then
    [[ -d $WORK/src ]] || "$TOOLS/make_corpus.sh" "$WORK"
    for tree in "$WORK"/src/*/; do trees+=("${tree%/}"); done
else
    trees=("${BENCH_TREE:-/usr/include}")
fi

A=$WORK/other
mkdir -p "$A" "$WORK/results"
LOG=$WORK/results/other.log
TIMES=$WORK/results/other.times # every measurement as it is made: round, archive, tool, seconds
: > "$LOG"
archives=()
for tree in "${trees[@]}"; do
    name=$(basename "$tree")
    for kind in $KINDS; do
        out=$A/$name.$kind
        archives+=("$out")
        [[ -f $out ]] && continue
        echo "making $out" >&2
        case $kind in
            tar) tar -C "$tree" -cf "$out.part" . ;;
            tar.gz) tar -C "$tree" -cf - . | gzip -6 > "$out.part" ;;
            tar.bz2) tar -C "$tree" -cf - . | bzip2 -9 > "$out.part" ;;
            tar.xz) tar -C "$tree" -cf - . | xz -6 -T2 --block-size=16MiB > "$out.part" ;;
            tar.zst) tar -C "$tree" -cf - . | pzstd -q -p 2 -3 > "$out.part" ;;
            # 7-Zip ends with a warning (status 1) on links it cannot follow; the archive is made all the same
            7z) (cd "$tree" && 7zz a -t7z -bd "$out.part.7z" . > /dev/null 2>&1) || [[ -f $out.part.7z ]]
                mv "$out.part.7z" "$out.part" ;;
            *) echo "unknown kind $kind" >&2; exit 2 ;;
        esac
        mv "$out.part" "$out"
    done
done

[[ $ROUNDS -gt 0 ]] || exit 0 # only the archives were wanted

# the tools that expand an archive of this name
toolsFor() {
    case $1 in
        *.tar) echo pkunzip gnutar bsdtar 7zz ;;
        *.7z) echo pkunzip bsdtar 7zz ;;
        *) echo pkunzip gnutar bsdtar ;;
    esac
}

# one timed expansion: prints seconds
run() {
    local tool=$1 archive=$2 dest start end
    dest=$(mktemp -d "$TMPFS/otherbench.XXXXXX")
    start=$(date +%s.%N)
    case $tool in
        pkunzip) "$PKUNZIP" --no-window -qq "$archive" "$dest" ;;
        gnutar) tar -C "$dest" -xf "$archive" ;;
        bsdtar) bsdtar -C "$dest" -xf "$archive" ;;
        7zz) 7zz x -bd -y -o"$dest" "$archive" > /dev/null ;;
    esac 2>> "$LOG" || true # links leading out are refused, and said so, by pkunzip.exe and 7-Zip
    end=$(date +%s.%N)
    rm -rf "$dest"
    echo "$end - $start" | bc
}

# one archive's turn in a round: every tool once, the archive read beforehand so that none of them
# pays for reading it from the disk (the kernel may have let it go since the last turn)
turn() {
    local archive=$1 tool
    cat "$archive" > /dev/null
    for tool in $(toolsFor "$archive"); do
        echo "$tool $(run "$tool" "$archive")"
    done
}

declare -A times
: > "$TIMES"
for ((r = 1; r <= ROUNDS; r++)); do
    echo "round $r of $ROUNDS" >&2
    for archive in "${archives[@]}"; do
        if [[ -n ${BENCH_LOCK:-} ]]; then
            lines=$(flock "$BENCH_LOCK" bash -c "$(declare -f toolsFor run turn); $(declare -p PKUNZIP TMPFS LOG); turn '$archive'")
        else
            lines=$(turn "$archive")
        fi
        while read -r tool t; do
            times[$archive|$tool]+="$t "
            echo "$r $(basename "$archive") $tool $t" >> "$TIMES"
        done <<< "$lines"
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}'; }
{
    echo "| archive | size | pkunzip.exe | GNU tar | bsdtar | 7-Zip | fastest peer / pkunzip.exe |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
    for archive in "${archives[@]}"; do
        p=$(echo "${times[$archive|pkunzip]}" | median)
        row="| $(basename "$archive") | $(du -h "$archive" | cut -f1) | $p"
        best=
        for tool in gnutar bsdtar 7zz; do
            if [[ -n ${times[$archive|$tool]:-} ]]; then
                t=$(echo "${times[$archive|$tool]}" | median)
                row+=" | $t"
                if [[ -z $best ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
            else
                row+=" | -"
            fi
        done
        echo "$row | $(echo "scale=2; $best / $p" | bc)x |"
    done
    echo
    echo "Median wall seconds of $ROUNDS interleaved rounds on $TMPFS, $(nproc) processors, $(date -u +%F)."
} | tee "$WORK/results/other.md"
