#!/usr/bin/env bash
# The short form of an archive in a folder of 200,000 files, as UnZip Now asks for it, and the way
# back, as pkunzip.exe resolves it.
#
#   bench/short_names.sh [FILES] [RUNS]      (defaults: 200000 files, 11 runs)
#
# Builds the benchmark program into build/, fills a temporary folder (under the build folder) with
# FILES empty files named download-000001.zip onwards, and prints the medians for the middle one.
set -euo pipefail
cd "$(dirname "$0")/.."
FILES=${1:-200000}
RUNS=${2:-11}
make --no-print-directory configure >/dev/null
cmake --build build --target shortbench >/dev/null
DIR=build/bench-folders/short-$FILES
if [[ $(find "$DIR" -maxdepth 1 -type f 2>/dev/null | wc -l) -ne $FILES ]]; then
    rm -rf "$DIR"; mkdir -p "$DIR"
    (cd "$DIR" && seq -f "download-%06g.zip" 1 "$FILES" | xargs touch)
fi
build/bin/shortbench "$(cd "$DIR" && pwd)" "$(printf 'download-%06d.zip' $((FILES / 2)))" "$RUNS"
