#!/usr/bin/env bash
# `cpack -G DEB` makes trelk-mouse_VERSION_ARCH.deb with the fields a
# Debian package needs, exactly the installed files under /usr, and Depends
# that name the package of every shared library the binary really loads
# (and nothing else); apt accepts it, and the tool it holds runs.
#   deb_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb=$work/trelk-mouse_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trelk-mouse ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = x11 ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[ "$(head -n1 <<<"$description")" = "report pointer activity on the desktop as JSON lines" ] \
  || fail "Description: $description"
[ "$(wc -l <<<"$description")" -gt 3 ] || fail "no long description: $description"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected="./usr/bin/trelk-mouse
./usr/share/doc/trelk-mouse/LICENSE
./usr/share/doc/trelk-mouse/README.md
./usr/share/man/man1/trelk-mouse.1
./usr/share/trelk-mouse/schema/record.schema.json
./usr/share/trelk-mouse/schema/windows.schema.json"
[ "$files" = "$expected" ] || fail "the package holds:
$files"

# Depends: the packages of the libraries the binary names (DT_NEEDED), as
# the dynamic loader finds them here, each named once.
dpkg-deb -x "$deb" "$work/root"
tool=$work/root/usr/bin/trelk-mouse
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | while read -r soname; do
  # "libx.so.1 => /path (addr)", or for the loader itself "/path (addr)"
  lib=$(ldd "$tool" | awk -v n="$soname" '$1 == n && $3 ~ /^\// {print $3}
                                           $1 ~ "/" n "$" {print $1}' | head -n1)
  [ -n "$lib" ] || fail "the loader finds no $soname"
  dpkg -S "$(readlink -f "$lib")" 2>/dev/null || dpkg -S "$lib"
done | sed 's/:.*//' | sort -u)
[ -n "$needed" ] || fail "ldd found no libraries"
[ "$depends" = "$needed" ] || fail "Depends: $(field Depends)
but the binary loads libraries of:
$needed"
for p in libxcb1 libxcb-record0 libxcb-xinput0 libxcb-randr0 libxcb-res0; do
  grep -qx "$p" <<<"$depends" || fail "Depends lacks $p: $(field Depends)"
done
grep -q '^libstdc++' <<<"$depends" && fail "Depends names libstdc++, linked in statically"

# The packaged binary carries no debug sections.
readelf -S "$tool" | grep -q '\.debug_info' && fail "the packaged binary is not stripped"

apt-get install --simulate -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get refuses it"; }
out=$(env -u DISPLAY "$tool" --windows) || fail "the packaged tool failed"
[ "$out" = "[]" ] || fail "--windows without a display wrote: $out"
mandoc -Tlint "$work/root/usr/share/man/man1/trelk-mouse.1" || fail "the packaged man page"
echo "$(basename "$deb"): Depends: $(field Depends)"
