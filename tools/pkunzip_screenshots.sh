#!/usr/bin/env bash
# Takes the screenshots of pkunzip.exe's window in its states, from the real program under a virtual
# display: expanding, cancelled inside a large entry, the replace question, problems listed, and the
# password question.
#
#   tools/pkunzip_screenshots.sh [PKUNZIP_BINARY [OUTPUT_FOLDER]]
#
# Defaults: build/bin/pkunzip.exe and docs/screenshots. Needs xvfb-run (with xauth), xdotool, ImageMagick's
# import, python3 (which writes the archives) and 7zz (which protects one with a password).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$here/build/bin/pkunzip.exe}")
outdir=$(realpath -m "${2:-$here/docs/screenshots}")

if [[ ${PKUNZIP_SHOTS_INNER:-} != 1 ]]; then
    for tool in xvfb-run xdotool xprop import python3 7zz; do
        command -v "$tool" > /dev/null || { echo "pkunzip_screenshots.sh: $tool is missing" >&2; exit 1; }
    done
    [[ -x $binary ]] || { echo "pkunzip_screenshots.sh: no program at $binary (build it first)" >&2; exit 1; }
    mkdir -p "$outdir"
    PKUNZIP_SHOTS_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$binary" "$outdir"
fi

work=$(mktemp -d)
pids=()
finish() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap finish EXIT
export LANG=C.UTF-8 QT_QPA_PLATFORM=xcb
unset QT_STYLE_OVERRIDE DBUS_SESSION_BUS_ADDRESS
cd "$work"

python3 - << 'PY'
import zipfile, zlib
# a large entry that takes seconds to write, then a few small ones
with zipfile.ZipFile("Disk Images.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("images/installer-disk.img", "w", force_zip64=True) as f:
        block = bytes(1 << 24)
        for _ in range(320):
            f.write(block)
    for i in range(1, 6):
        z.writestr("images/notes-%d.txt" % i, "notes %d\n" % i * 100)
# a mixed archive: good files, one that exists already, one damaged, one with an unsafe name
with zipfile.ZipFile("Tools Archive.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "Read me first.\n" * 50)
    z.writestr("tools/convert.py", "print('convert')\n" * 40)
    z.writestr("tools/settings.ini", "[tools]\nverbose=1\n" * 30)
    z.writestr("manual.txt", "The manual.\n" * 200)
    z.writestr("../../outside.txt", "escape")
data = bytearray(open("Tools Archive.zip", "rb").read())
at = data.find(b"manual.txt") + len(b"manual.txt") + 8  # inside the manual's compressed data
data[at] ^= 0xff
open("Tools Archive.zip", "wb").write(data)
PY
mkdir -p "Expanded Images" Tools Statements Protected
for month in January February March; do echo "Statement for $month" > "Protected/$month.txt"; done
(cd Protected && 7zz a -tzip -mem=AES256 -pKestrola "../Bank Statements.zip" . > /dev/null)
echo "my own notes" > Tools/readme.txt

window() {
    local title=$1 id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2> /dev/null | head -1 || true)
        [[ -n $id ]] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "pkunzip_screenshots.sh: no window \"$title\" appeared" >&2
    return 1
}

# A window is drawn a moment after it is mapped; X gives no event for "painted", so wait briefly.
shoot() {
    sleep 0.5
    import -window "$1" "$outdir/$2"
    echo "$outdir/$2"
}

"$binary" "Disk Images.zip" "Expanded Images" < /dev/null &
pids+=($!)
progress=$(window "Expanding Disk Images.zip")
shoot "$progress" pkunzip-progress.png
xdotool windowfocus --sync "$progress"
xdotool key space
cancelled=$(window "Cancelled: Disk Images.zip")
shoot "$cancelled" pkunzip-cancelled.png

"$binary" "Tools Archive.zip" Tools < /dev/null &
pids+=($!)
question=$(window "File Exists")
shoot "$question" pkunzip-replace.png
xdotool windowfocus --sync "$question"
xdotool key alt+k
problems=$(window "Expanded Tools Archive.zip, with problems")
shoot "$problems" pkunzip.png

"$binary" "Bank Statements.zip" Statements < /dev/null &
pids+=($!)
# the question carries the expansion window's title; it is the one of the two that is transient for the other
asked=
for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --name "^Expanding Bank Statements.zip\$" 2> /dev/null); do
        xprop -id "$id" WM_TRANSIENT_FOR | grep -q "window id" && asked=$id
    done
    [[ -n $asked ]] && break
    sleep 0.1
done
[[ -n $asked ]] || { echo "pkunzip_screenshots.sh: no password question appeared" >&2; exit 1; }
shoot "$asked" pkunzip-password.png
xdotool windowfocus --sync "$asked"
xdotool type --delay 20 Kestrola
xdotool key Return
wait "${pids[-1]}"
