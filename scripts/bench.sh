#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmarks of the hot paths
# (bench/benchmarks.cc): time and heap allocations per event. Further
# arguments go to the benchmark binary, e.g. --benchmark_filter=throttle.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
exec "$top/build/benchmarks" "$@"
