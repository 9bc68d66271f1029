#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests on
# the fake desktop and the end-to-end tests of the real binary on private
# Xvfb servers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$top/build"
ctest --output-on-failure -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --timeout 600
