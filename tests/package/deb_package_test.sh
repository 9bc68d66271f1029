#!/usr/bin/env bash
# `cpack -G DEB` makes trelk-mouse_VERSION_ARCH.deb, with the fields a
# Debian package needs, exactly the tool's installed files under /usr (the
# man page compressed, Debian's copyright file), and Depends that name the
# package of every shared library the binary really loads (and nothing
# else); and python3-trelk-mouse_VERSION_all.deb, the Python client where
# Debian's python3 finds it. apt accepts both, the tool runs, and the
# module imports and lists windows through it.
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
pydeb=$work/python3-trelk-mouse_${version}_all.deb
[ -f "$deb" ] && [ -f "$pydeb" ] || fail "cpack made: $(ls "$work")"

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
expected="./usr/bin/trelk-mouse"
# The Wayland providers' executable comes with them.
if grep -q '^TRELK_\(KWIN\|GNOME\):BOOL=ON' "$build/CMakeCache.txt"; then
  expected+="
./usr/libexec/trelk-mouse/trelk-mouse-wayland"
fi
expected+="
./usr/share/doc/trelk-mouse/LICENSE
./usr/share/doc/trelk-mouse/README.md
./usr/share/doc/trelk-mouse/copyright"
# The Shell extension comes with the GNOME provider.
if grep -q '^TRELK_GNOME:BOOL=ON' "$build/CMakeCache.txt"; then
  expected+="
./usr/share/gnome-shell/extensions/trelk-mouse@trelk-mouse.invalid/extension.js
./usr/share/gnome-shell/extensions/trelk-mouse@trelk-mouse.invalid/metadata.json"
fi
expected+="
./usr/share/man/man1/trelk-mouse.1.gz
./usr/share/trelk-mouse/schema/record.schema.json
./usr/share/trelk-mouse/schema/windows.schema.json"
[ "$files" = "$expected" ] || fail "the package holds:
$files"

# Depends: the packages of the libraries the binaries name (DT_NEEDED), as
# the dynamic loader finds them here, each named once.
dpkg-deb -x "$deb" "$work/root"
tool=$work/root/usr/bin/trelk-mouse
binaries=("$tool")
wayland=$work/root/usr/libexec/trelk-mouse/trelk-mouse-wayland
[ -e "$wayland" ] && binaries+=("$wayland")
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
needed=$(for binary in "${binaries[@]}"; do
  readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | while read -r soname; do
    # "libx.so.1 => /path (addr)", or for the loader itself "/path (addr)"
    lib=$(ldd "$binary" | awk -v n="$soname" '$1 == n && $3 ~ /^\// {print $3}
                                               $1 ~ "/" n "$" {print $1}' | head -n1)
    [ -n "$lib" ] || fail "the loader finds no $soname"
    dpkg -S "$(readlink -f "$lib")" 2>/dev/null || dpkg -S "$lib"
  done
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
for binary in "${binaries[@]}"; do
  readelf -S "$binary" | grep -q '\.debug_info' && fail "the packaged $binary is not stripped"
done

apt-get install --simulate -qq "$deb" "$pydeb" >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log"; fail "apt-get refuses them"; }
out=$(env -u DISPLAY "$tool" --windows) || fail "the packaged tool failed"
[ "$out" = "[]" ] || fail "--windows without a display wrote: $out"

# The man page as Debian's are: gzip with the best compression (XFL 2), no
# file name (FLG 0) and no time (MTIME 0), and the page itself lints clean.
page=$work/root/usr/share/man/man1/trelk-mouse.1.gz
header=$(head -c 10 "$page" | od -An -tx1 | tr -d ' \n')
[ "${header:0:8}" = 1f8b0800 ] && [ "${header:8:8}" = 00000000 ] && [ "${header:16:2}" = 02 ] \
  || fail "the man page's gzip header is $header, not that of gzip -9n"
gzip -dc "$page" >"$work/trelk-mouse.1" || fail "the man page does not decompress"
mandoc -Tlint "$work/trelk-mouse.1" || fail "the packaged man page"

# The copyright file: machine-readable, with LICENSE's holder and text.
top=$(cd "$(dirname "$0")/../.." && pwd)
copyright=$work/root/usr/share/doc/trelk-mouse/copyright
[ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
  || fail "copyright is not machine-readable: $(head -n1 "$copyright")"
holder=$(sed -n 's/^Copyright (c) //p' "$top/LICENSE")
grep -qx "Files: \*" "$copyright" && grep -qx "Copyright: $holder" "$copyright" \
  && grep -qx "License: Expat" "$copyright" || fail "copyright paragraphs: $(cat "$copyright")"
# Its License paragraph, unfolded, is LICENSE's text after the notice.
diff <(sed -n '/^License: /,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
     <(sed '1,/^Copyright (c)/d' "$top/LICENSE" | sed '1{/^$/d}') \
  || fail "copyright's licence text differs from LICENSE"

# The Python package: the module where Debian's python3 looks, for it alone.
pyfield() { dpkg-deb -f "$pydeb" "$1"; }
[ "$(pyfield Architecture)" = all ] || fail "python3-trelk-mouse Architecture: $(pyfield Architecture)"
[ "$(pyfield Depends)" = "python3, trelk-mouse (= $version)" ] \
  || fail "python3-trelk-mouse Depends: $(pyfield Depends)"
pyfiles=$(dpkg-deb -c "$pydeb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$pyfiles" = "./usr/lib/python3/dist-packages/trelk_mouse/__init__.py
./usr/share/doc/python3-trelk-mouse/copyright" ] || fail "python3-trelk-mouse holds:
$pyfiles"
/usr/bin/python3 -c 'import sys; sys.exit("/usr/lib/python3/dist-packages" not in sys.path)' \
  || fail "Debian's python3 does not look in /usr/lib/python3/dist-packages"
dpkg-deb -x "$pydeb" "$work/pyroot"
out=$(cd / && env -u DISPLAY PYTHONPATH="$work/pyroot/usr/lib/python3/dist-packages" \
      PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, trelk_mouse
print(trelk_mouse.__file__.startswith(sys.argv[1]), trelk_mouse.list_windows(binary=sys.argv[2]))
' "$work/pyroot/" "$tool") || fail "the packaged module"
[ "$out" = "True []" ] || fail "the packaged module gave: $out"
echo "$(basename "$deb"): Depends: $(field Depends); $(basename "$pydeb")"
