#!/usr/bin/env bash
# Builds the expansion program's libFuzzer targets with clang (ASan + UBSan) and runs one of them.
#
#   fuzz/run.sh [SECONDS] [TARGET]
#
# TARGET is fuzz_archive (default: the archive-reading entry point, in memory, with every decoder and
# the password check and decryption), fuzz_expand (whole expansions into a tmpfs folder, checking that
# nothing lands outside it), fuzz_decode (each decoder alone on raw streams) or fuzz_other (tar and its
# compressions, 7z, cpio, disc images and single compressed files: listed, tested and expanded twice
# into a tmpfs folder, nothing outside it). SECONDS defaults to 600.
# Builds into build-fuzz/, keeps the growing corpus in build-fuzz/corpus-TARGET, seeds it from
# make_seeds.py and from regressions/ (inputs that once failed; replayed first), and leaves any
# crashing input as build-fuzz/crash-* (libFuzzer's naming).
# Needs clang, python3 and the libraries pkunzip.exe builds with; 7zz and zstd add seeds when present.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/.." && pwd)
SECONDS_TO_RUN=${1:-600}
TARGET=${2:-fuzz_archive}
OUT=$TOP/build-fuzz
mkdir -p "$OUT"

# a large bzip2 entry has its blocks decoded on threads, through CompressedStream
DECODERS=("$TOP/pkunzip/Decoders.cpp" "$TOP/pkunzip/Deflate64.cpp" "$TOP/pkunzip/Ppmd.cpp" "$TOP/pkunzip/Crypto.cpp"
    "$TOP/pkunzip/CompressedStream.cpp" "$TOP/pkunzip/SafeWrite.cpp")
case $TARGET in
    fuzz_archive) SOURCES=("$TOP/pkunzip/ZipArchive.cpp" "$TOP/pkunzip/EntryName.cpp" "${DECODERS[@]}") ;;
    fuzz_expand|fuzz_other)
                  SOURCES=("$TOP"/pkunzip/{ZipArchive,EntryName,Expander,OtherArchive,SevenZipCrypt,TarScan,RarScan,Listing}.cpp "${DECODERS[@]}") ;;
    fuzz_decode)  SOURCES=("$TOP/pkunzip/EntryName.cpp" "${DECODERS[@]}") ;;
    *) echo "unknown target $TARGET (fuzz_archive, fuzz_expand, fuzz_decode or fuzz_other)" >&2; exit 2 ;;
esac

# FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION: checksums that guard what is read next are not checked
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION \
    -fno-sanitize-recover=undefined -I "$TOP/pkunzip" \
    "$HERE/$TARGET.cpp" "${SOURCES[@]}" -o "$OUT/$TARGET" \
    -ldeflate -lbz2 -llzma -lzstd -lnettle -larchive -lz -llz4 -lisal -pthread

SEEDS=$OUT/seeds
[[ -d $SEEDS ]] || python3 "$HERE/make_seeds.py" "$SEEDS"
[[ $TARGET != fuzz_decode ]] || SEEDS=$SEEDS/raw
if [[ $TARGET == fuzz_other ]]; then
    # small archives of every other kind, made by the usual tools
    SEEDS=$OUT/seeds-other
    if [[ ! -d $SEEDS ]]; then
        mkdir -p "$SEEDS"
        T=$(mktemp -d)
        mkdir -p "$T/d/sub" && printf 'hello\n' > "$T/d/a.txt" && seq 1 200 > "$T/d/sub/n.txt"
        ln -s ../a.txt "$T/d/sub/l" && ln "$T/d/a.txt" "$T/d/h"
        (cd "$T/d" && tar -cf "$SEEDS/t.tar" . && tar -czf "$SEEDS/t.tgz" . && tar -cjf "$SEEDS/t.tbz" . &&
            tar -cJf "$SEEDS/t.txz" . && tar --zstd -cf "$SEEDS/t.tzst" . &&
            tar -cf - . | lz4 -q > "$SEEDS/t.tlz4" && gzip -c a.txt > "$SEEDS/a.gz" &&
            find . | cpio -o -H newc --quiet > "$SEEDS/t.cpio") || true
        # the less common ones: lzip, the old .lzma, compress, a tar in the old Unix format
        (cd "$T/d" && tar --lzip -cf "$SEEDS/t.tlz" . && tar -cf - . | xz --format=lzma > "$SEEDS/t.tar.lzma" &&
            bsdtar -Z -cf "$SEEDS/t.taz" . && tar --format=v7 -cf "$SEEDS/t7.tar" .) || true
        # a bzip2 file of several blocks, decoded block by block
        seq 1 40000 | bzip2 -1 > "$SEEDS/n.bz2" || true
        (cd "$T/d" && 7zz a -t7z -bd -snl "$SEEDS/t.7z" . > /dev/null) || true
        # protected by the password the target gives ("fuzz"): the data, the names too, and a list of
        # files left uncompressed, each block on its own
        (cd "$T/d" && 7zz a -t7z -bd -pfuzz "$SEEDS/p.7z" . > /dev/null &&
            7zz a -t7z -bd -pfuzz -mhe=on -m0=PPMd "$SEEDS/ph.7z" . > /dev/null &&
            7zz a -t7z -bd -pfuzz -mhc=off -ms=off -m0=BZip2 "$SEEDS/pc.7z" . > /dev/null &&
            7zz a -t7z -bd -pfuzz -mhe=on -mhc=off -ms=off "$SEEDS/phc.7z" . > /dev/null) || true
        (cd "$T/d" && xorriso -as mkisofs -quiet -R -o "$SEEDS/t.iso" .) || true
        (cd "$T/d" && python3 "$TOP/tests/pkunzip/make_rar.py" "$SEEDS/t.rar" . &&
            python3 "$TOP/tests/pkunzip/make_rar.py" --rar4 "$SEEDS/t4.rar" .) || true
        rm -rf "$T"
    fi
fi
CORPUS=$OUT/corpus-$TARGET
mkdir -p "$CORPUS"
cd "$OUT"
exec "./$TARGET" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -dict="$HERE/zip.dict" -print_final_stats=1 "$CORPUS" "$SEEDS" "$HERE/regressions"
