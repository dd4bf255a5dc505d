#!/usr/bin/env bash
# Builds Kestrola's Debian package from a clean copy of the source tree and checks it as Debian would:
# lintian (no errors, no warnings), desktop-file-validate for both desktop entries, appstreamcli
# validate-tree for the AppStream file with its desktop entry and icon (--no-net: its screenshot and
# home page addresses are not fetched), man --warnings for both man pages; then installs the package with dpkg into a throwaway root, finds
# every file where it belongs, runs the installed programs, purges the package and finds nothing left.
#
#   scripts/check-package.sh [SOURCE_TREE]      (default: the tree this script is in)
#
# Nothing of a build folder in the source tree is used: the copy holds only the files git knows.
# The tests are neither built nor run (DEB_BUILD_OPTIONS=nocheck): make test runs them.
set -euo pipefail
src=$(realpath "${1:-$(dirname "$0")/..}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

for tool in dpkg-buildpackage dh lintian appstreamcli desktop-file-validate man; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# The source: tracked and new files that git does not ignore, or, outside git, the tree less build
# folders.
tree=$work/kestrola
mkdir "$tree"
if git -C "$src" rev-parse --show-toplevel > /dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$src" && while IFS= read -r -d '' f; do if [[ -e $f ]]; then printf '%s\0' "$f"; fi; done) |
        (cd "$src" && xargs -0 -r cp -P --parents -t "$tree")
else
    tar -C "$src" --exclude='./build*' --exclude='./obj-*' --exclude=./debian/.debhelper \
        --exclude=./debian/kestrola --exclude=./debian/tmp -cf - . | tar -C "$tree" -xf -
fi

echo "== dpkg-buildpackage"
start=$SECONDS
(cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b) \
    > "$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; fail "the package did not build"; }
echo "built in $((SECONDS - start)) s"
debs=("$work"/kestrola_*.deb)
[[ -f ${debs[0]} ]] || fail "no kestrola_*.deb beside the source tree"
deb=${debs[0]}

echo "== lintian"
status=0
lintian --fail-on error,warning --display-info "$work"/kestrola_*.changes > "$work/lintian.log" 2>&1 || status=$?
grep -v 'root privileges' "$work/lintian.log" || true
((status == 0)) || fail "lintian reports errors or warnings"

echo "== shared library dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libqt6widgets6* && $depends == *libdeflate0* ]] || fail "Depends lacks the shared libraries"

echo "== dpkg into a throwaway root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "$@"; }
dpkg_root -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }

id=io.github.kestrola.Kestrola
expected=(
    usr/bin/kestrola
    usr/bin/pkunzip.exe
    usr/share/applications/$id.desktop
    usr/share/applications/$id.Expand.desktop
    usr/share/metainfo/$id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$id.svg
    usr/share/man/man1/kestrola.1.gz
    usr/share/man/man1/pkunzip.exe.1.gz
    usr/share/doc/kestrola/copyright
    usr/share/doc/kestrola/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for f in "${expected[@]}"; do
    [[ -f $root/$f ]] || fail "$f is not installed"
done
for f in usr/bin/kestrola usr/bin/pkunzip.exe; do
    [[ -x $root/$f ]] || fail "$f is not executable"
done
# PNG header: width and height (big-endian), bit depth 8, colour type 6 (RGBA)
for size in 16 22 24 32 48 64 128 256; do
    read -r -a h < <(od -An -tu1 -j16 -N10 "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
    width=$((h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3])) height=$((h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7]))
    [[ "$width $height ${h[8]} ${h[9]}" == "$size $size 8 6" ]] ||
        fail "the ${size}x$size icon is not a $size pixel RGBA picture"
done
echo "${#expected[@]} files where they belong"

desktop-file-validate "$root/usr/share/applications/$id.desktop" "$root/usr/share/applications/$id.Expand.desktop" ||
    fail "desktop-file-validate"
grep -qx 'Exec=pkunzip.exe --into-new-folder %f' "$root/usr/share/applications/$id.Expand.desktop" ||
    fail "the Open With entry does not run pkunzip.exe --into-new-folder"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
for page in kestrola pkunzip.exe; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 > /dev/null)
    [[ -z $warnings ]] || fail "man page $page: $warnings"
done
"$root/usr/bin/pkunzip.exe" --help > /dev/null || fail "the installed pkunzip.exe does not run"
echo "desktop entries, AppStream file and man pages valid; the installed pkunzip.exe runs"

echo "== dpkg --purge"
dpkg_root --purge kestrola > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
[[ -z $left ]] || fail "left behind after purge: $left"
echo "nothing left behind"
echo "package check passed in $SECONDS s"
