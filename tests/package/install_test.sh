#!/usr/bin/env bash
# `cmake --install` into a fresh prefix puts exactly the tool, its man page
# (compressed), the two schemas, the README, the licence (also as Debian's
# copyright file, for each package) and the Python client there, and the
# installed tool runs.
#   install_test.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
got=$(cd "$prefix" && find . -type f -o -type l | sort)
expected="./bin/trelk-mouse
./lib/python3/dist-packages/trelk_mouse/__init__.py"
# The Wayland providers' executable comes with them.
wayland=0
if grep -q '^TRELK_\(KWIN\|GNOME\):BOOL=ON' "$build/CMakeCache.txt"; then
  wayland=1
  expected+="
./libexec/trelk-mouse/trelk-mouse-wayland"
fi
expected+="
./share/doc/python3-trelk-mouse/copyright
./share/doc/trelk-mouse/LICENSE
./share/doc/trelk-mouse/README.md
./share/doc/trelk-mouse/copyright"
# The Shell extension comes with the GNOME provider.
if grep -q '^TRELK_GNOME:BOOL=ON' "$build/CMakeCache.txt"; then
  expected+="
./share/gnome-shell/extensions/trelk-mouse@trelk-mouse.invalid/extension.js
./share/gnome-shell/extensions/trelk-mouse@trelk-mouse.invalid/metadata.json"
fi
expected+="
./share/man/man1/trelk-mouse.1.gz
./share/trelk-mouse/schema/record.schema.json
./share/trelk-mouse/schema/windows.schema.json"
[ "$got" = "$expected" ] || fail "the install tree holds:
$got"
[ -x "$prefix/bin/trelk-mouse" ] || fail "the tool is not executable"
gzip -dc "$prefix/share/man/man1/trelk-mouse.1.gz" | cmp -s "$top/man/trelk-mouse.1" - || fail "man page differs"
cmp -s "$top/clients/python/trelk_mouse/__init__.py" "$prefix/lib/python3/dist-packages/trelk_mouse/__init__.py" \
  || fail "the Python client differs"
for s in record windows; do
  cmp -s "$top/schema/$s.schema.json" "$prefix/share/trelk-mouse/schema/$s.schema.json" \
    || fail "$s schema differs"
done
out=$(env -u DISPLAY "$prefix/bin/trelk-mouse" --windows) || fail "the installed tool failed"
[ "$out" = "[]" ] || fail "--windows without a display wrote: $out"
# Under a Wayland session the installed tool becomes the installed Wayland
# executable: the libraries the loader maps (LD_DEBUG=files) are that one's.
if [ "$wayland" = 1 ]; then
  mapped=$(env -u DISPLAY WAYLAND_DISPLAY=trelk-no-such-compositor DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
    LD_DEBUG=files "$prefix/bin/trelk-mouse" --windows 2>&1 >/dev/null)
  grep -q "file=libsystemd" <<<"$mapped" \
    || fail "under Wayland, the installed tool did not run the installed Wayland executable"
fi
echo "install tree ok"
