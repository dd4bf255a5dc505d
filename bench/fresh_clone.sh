#!/usr/bin/env bash
# What a new user waits for: from a fresh clone, the time until `make run` shows Kestrola's main window
# (under Xvfb), and the time `make test` takes, each in a clone of its own.
#
#   bench/fresh_clone.sh [REPOSITORY [REVISION]]     (defaults: this repository, HEAD)
#
# The Debian packages must already be installed (scripts/install-deps.sh), so that only building and
# running is timed. Other builds on the machine distort the figures: run it alone.
set -euo pipefail
repo=$(realpath "${1:-$(dirname "$0")/..}")
rev=${2:-HEAD}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clone() {
    git clone -q "$repo" "$work/$1"
    git -C "$work/$1" checkout -q "$rev"
}

# make run: started under a virtual display; the clock stops when a window titled "Kestrola" is visible.
clone run
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    cd "$1"
    start=$(date +%s.%N)
    setsid make run > "$2/run.log" 2>&1 &
    pid=$!
    until xdotool search --onlyvisible --name "^Kestrola\$" > /dev/null 2>&1; do
        if ! kill -0 "$pid" 2> /dev/null; then echo "make run ended without a window:" >&2; tail "$2/run.log" >&2; exit 1; fi
        sleep 0.1
    done
    end=$(date +%s.%N)
    kill -- -"$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    awk -v a="$start" -v b="$end" "BEGIN { printf \"make run, first window: %6.1f s\n\", b - a }"
' _ "$work/run" "$work"
echo "make run printed $(wc -l < "$work/run.log") lines"

clone test
start=$(date +%s.%N)
(cd "$work/test" && make test > "$work/test.log" 2>&1) || { tail -30 "$work/test.log" >&2; exit 1; }
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "make test:              %6.1f s\n", b - a }'
grep -E "tests passed|tests failed" "$work/test.log" || true
