#!/usr/bin/env bash
# The npm tarball: `npm pack` of the Node client with the built binary inside,
# installed into an empty folder with no network, then imported by a program
# that records on a private Xvfb and lists its windows, with neither
# TRELK_MOUSE_BIN nor a trelk-mouse on PATH: the packed binary must serve.
# Then the README's routes from the source tree, each in an empty folder:
# `npm pack` of clients/node as it stands, and `npm install` of the folder.
#   npm_package_test.sh BINARY VERSION
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
binary=$1 version=$2
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tgz=$("$top/scripts/npm-pack.sh" "$binary" "$version" "$work/out")
[ "$(basename "$tgz")" = "trelk-mouse-$version.tgz" ] || fail "tarball named $tgz"
platform=$(node -p 'process.platform + "-" + process.arch')
listing=$(tar tzf "$tgz" | sort | tr '\n' ' ')
expected="package/LICENSE package/README.md package/bin/$platform/trelk-mouse "
# The Wayland providers' executable, where the build has it.
[ -e "$(dirname "$binary")/trelk-mouse-wayland" ] && expected+="package/bin/$platform/trelk-mouse-wayland "
expected+="package/index.d.ts package/index.js package/package.json "
[ "$listing" = "$expected" ] || fail "tarball holds: $listing"

mkdir "$work/app"
(cd "$work/app" && npm install --offline --no-audit --no-fund --silent "$tgz") \
  || fail "npm install of the tarball"
[ -x "$work/app/node_modules/trelk-mouse/bin/$platform/trelk-mouse" ] || fail "no packed binary"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$work/display" &
xvfb=$!
for _ in $(seq 400); do [ -s "$work/display" ] && break; sleep 0.05; done  # waiting for Xvfb's answer
[ -s "$work/display" ] || fail "Xvfb gave no display"

cat >"$work/app/main.mjs" <<'JS'
import { record, listWindows, binaryPath } from "trelk-mouse";
const bin = binaryPath();
if (!bin.includes("/node_modules/trelk-mouse/bin/")) throw new Error(`binary is ${bin}`);
const recording = record();
const first = await recording.next();
if (first.done || first.value.k !== "s" || first.value.t !== 0) throw new Error(JSON.stringify(first));
const status = await recording.stop();
if (status !== 0) throw new Error(`status ${status}`);
const windows = await listWindows();
if (!Array.isArray(windows)) throw new Error(JSON.stringify(windows));
console.log("ok", bin);
JS
out=$(cd "$work/app" && env -u TRELK_MOUSE_BIN PATH=/usr/local/sbin:/usr/sbin:/sbin:/bin \
      DISPLAY=":$(head -n1 "$work/display")" timeout 60 "$(command -v node)" main.mjs) \
  || fail "the program that imports the package"
echo "$out"

# From the source tree the package has no binary inside; the tool is found
# through TRELK_MOUSE_BIN (or PATH).
mkdir "$work/src" "$work/from-tarball" "$work/from-folder"
(cd "$top/clients/node" && npm pack --offline --silent --pack-destination "$work/src" >/dev/null) \
  || fail "npm pack in clients/node"
[ -f "$work/src/trelk-mouse-$version.tgz" ] || fail "npm pack in clients/node made: $(ls "$work/src")"
(cd "$work/from-tarball" && npm install --offline --no-audit --no-fund --silent "$work/src/trelk-mouse-$version.tgz") \
  || fail "npm install of clients/node's tarball"
(cd "$work/from-folder" && npm install --offline --no-audit --no-fund --silent "$top/clients/node") \
  || fail "npm install of the folder clients/node"
for app in from-tarball from-folder; do
  # The README's example is an ES module: app.mjs, or "type": "module".
  cat >"$work/$app/app.mjs" <<'JS'
import { listWindows, binaryPath } from "trelk-mouse";
console.log(binaryPath(), JSON.stringify(await listWindows()));
JS
  out=$(cd "$work/$app" && env -u DISPLAY TRELK_MOUSE_BIN="$binary" timeout 60 node app.mjs) \
    || fail "$app: the program that imports the package"
  [ "$out" = "$binary []" ] || fail "$app: the program wrote: $out"
done
echo "npm pack and npm install of clients/node ok"
