#!/usr/bin/env bash
# Packs the Node client with a built binary inside:
#   scripts/npm-pack.sh BINARY VERSION OUT_DIR
# writes OUT_DIR/trelk-mouse-VERSION.tgz and prints its path. The binary goes
# to bin/PLATFORM-ARCH/trelk-mouse (bin/linux-x64/ on a PC), stripped, where
# the client looks after options.binary and TRELK_MOUSE_BIN; the Wayland
# providers' executable, trelk-mouse-wayland, where the build has it beside
# the binary, goes beside it, where the binary looks for it. Needs no network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$1 version=$2 out=$3
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cp "$top"/clients/node/{package.json,index.js,index.d.ts,README.md} "$top/LICENSE" "$stage/"
platform=$(node -p 'process.platform + "-" + process.arch')
mkdir -p "$stage/bin/$platform"
names=(trelk-mouse)
[ -e "$(dirname "$binary")/trelk-mouse-wayland" ] && names+=(trelk-mouse-wayland)
for name in "${names[@]}"; do
  if [ "$name" = trelk-mouse ]; then from=$binary; else from=$(dirname "$binary")/$name; fi
  cp "$from" "$stage/bin/$platform/$name"
  strip "$stage/bin/$platform/$name" 2>/dev/null || true
  chmod 755 "$stage/bin/$platform/$name"
done
# The package's version is the project's (CMakeLists.txt).
packed=$(node -p 'require(process.argv[1]).version' "$stage/package.json")
[ "$packed" = "$version" ] || { echo "clients/node/package.json has version $packed, the project $version" >&2; exit 1; }
(cd "$stage" && npm pack --offline --silent --pack-destination "$out" >/dev/null)
echo "$out/trelk-mouse-$version.tgz"
