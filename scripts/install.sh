#!/usr/bin/env bash
# Installs Kestrola from a build folder into a prefix, and takes it away again.
#
#   scripts/install.sh install BUILD PREFIX
#   scripts/install.sh uninstall BUILD PREFIX
#
# install puts the programs, the menu entries, the icons, the AppStream file and the man pages in
# place, then refreshes the desktop's caches as a package would. It notes in BUILD what it put there:
# every file, and the folders and caches that did not exist before, for each prefix apart (installs
# into two prefixes are two installs; installing again into one prefix adds to its notes). uninstall
# removes exactly what was put in that prefix.
#
# With DESTDIR set (a staged install, as packagers make), everything goes below DESTDIR, and the
# desktop's caches are left to the system that installs the result.
set -euo pipefail
action=$1 build=$2 prefix=$(realpath -m "$3")
root=${DESTDIR:+$(realpath -m "$DESTDIR")}
into=$root$prefix # where the files go
key=$(printf '%s' "$into" | md5sum | cut -c1-16)
manifest=$build/install_manifest-$key.txt
made=$build/install_made-$key.txt
apps=$into/share/applications
icons=$into/share/icons/hicolor

refresh_caches() {
    [[ -z $root ]] || return 0
    if command -v update-desktop-database > /dev/null && [[ -d $apps ]]; then
        update-desktop-database -q "$apps" || true
    fi
    if command -v gtk-update-icon-cache > /dev/null && [[ -f $icons/index.theme ]]; then
        gtk-update-icon-cache -q -t -f "$icons" || true
    fi
}

case $action in
install)
    staged=$(mktemp -d)
    trap 'rm -rf "$staged"' EXIT
    # What will be new: every folder of the install that is missing now, and the caches.
    DESTDIR= cmake --install "$build" --prefix "$staged" > /dev/null
    : > "$staged.made"
    (cd "$staged" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do
        [[ -e $into/${dir#./} ]] || echo "$into/${dir#./}" >> "$staged.made"
    done
    missing=$into # and the folders above it that the install makes
    while [[ ! -e $missing ]]; do
        echo "$missing" >> "$staged.made"
        missing=$(dirname "$missing")
    done
    if [[ -z $root ]]; then
        for cache in "$apps/mimeinfo.cache" "$icons/icon-theme.cache"; do
            [[ -e $cache ]] || echo "$cache" >> "$staged.made"
        done
    fi
    DESTDIR=$root cmake --install "$build" --prefix "$prefix"
    # cmake keeps only the last install's list, whatever its prefix, and without DESTDIR. An install
    # into a prefix that an earlier one (before an update, say) filled adds to that one's lists: what
    # the earlier install put there or made is still ours to remove, though this one found it in place.
    { if [[ -f $manifest ]]; then cat "$manifest"; echo; fi; awk -v root="$root" '{ print root $0 }' "$build/install_manifest.txt"; } |
        { grep -v '^$' || true; } | LC_ALL=C sort -u > "$manifest.new"
    mv "$manifest.new" "$manifest"
    refresh_caches
    # a cache the refresh did not write is not ours to remove later; folders deepest first
    { if [[ -f $made ]]; then cat "$made"; fi; cat "$staged.made"; } | LC_ALL=C sort -ru |
        while read -r path; do
            if [[ -e $path ]]; then echo "$path"; fi
        done > "$made.new"
    mv "$made.new" "$made"
    rm -f "$staged.made"
    ;;
uninstall)
    [[ -f $manifest ]] || { echo "Nothing to uninstall in $into: nothing was installed there from $build (run make install first, with the same PREFIX)." >&2; exit 1; }
    while read -r file || [[ -n $file ]]; do
        if [[ -e $file || -L $file ]]; then echo "-- Removing: $file"; rm -f "$file"; fi
    done < "$manifest"
    refresh_caches
    if [[ -f $made ]]; then
        # caches first, then the folders, deepest first; a folder someone else filled since stays
        while read -r path; do
            if [[ -f $path ]]; then rm -f "$path"; fi
        done < "$made"
        while read -r path; do
            if [[ -d $path ]]; then rmdir --ignore-fail-on-non-empty "$path"; fi
        done < "$made"
        rm -f "$made"
    fi
    rm -f "$manifest"
    ;;
*)
    echo "usage: $0 install|uninstall BUILD PREFIX" >&2
    exit 2
    ;;
esac
