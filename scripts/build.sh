#!/usr/bin/env bash
# Configures and builds into the folder given (build/ by default), passing any
# further arguments to cmake.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
shift || true
cmake -S "$top" -B "$dir" "$@" >/dev/null
# At most eight jobs: the machines are shared.
cmake --build "$dir" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))"
