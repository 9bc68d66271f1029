#!/usr/bin/env bash
# The README's route to the Python client for a Python that is not Debian's
# own packages: a venv over Debian's python3 with its site packages, and pip
# installing clients/python with no build isolation and no package index.
# The venv's python then imports the module from the venv, away from the
# source tree, and lists windows through the tool.
#   python_venv_test.sh BINARY VERSION
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
binary=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A copy, so the build pip makes in the folder stays out of the source tree.
cp -r "$top/clients/python" "$work/python"
rm -rf "$work/python/tests"
/usr/bin/python3 -m venv --system-site-packages "$work/V" || fail "python3 -m venv (python3-venv)"
PIP_NO_INDEX=1 "$work/V/bin/pip" install --quiet --no-build-isolation "$work/python" \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install --no-build-isolation"; }
rm -rf "$work/python"

out=$(cd / && env -u DISPLAY -u PYTHONPATH "$work/V/bin/python" -c '
import importlib.metadata, sys, trelk_mouse
print(trelk_mouse.__file__.startswith(sys.argv[1]), importlib.metadata.version("trelk-mouse"),
      trelk_mouse.list_windows(binary=sys.argv[2]))
' "$work/V/" "$binary") || fail "the installed module"
[ "$out" = "True $version []" ] || fail "the installed module gave: $out"
echo "venv route ok"
