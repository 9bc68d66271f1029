#!/usr/bin/env bash
# A cached Debian root of another release, to build and test the tool there.
#
#   scripts/debian-root.sh RELEASE [PACKAGE...]            make sure the root is there
#   scripts/debian-root.sh RELEASE [PACKAGE...] -- CMD...  and run CMD inside it
#
# The root is a `debootstrap --variant=minbase` of RELEASE (trixie, ...) from
# the Debian mirror this machine's apt uses, with the PACKAGEs installed, in
# $TRELK_ROOTS/RELEASE-KEY (/var/cache/trelk-mouse/roots by default), KEY
# naming the release, mirror and package list. It is built once and kept, so
# checkouts whose lists differ each have theirs, side by side; of one
# release's roots the three used last are kept, and an older one is removed
# when nothing runs in it. Downloaded packages are kept in
# $TRELK_ROOTS/debs/RELEASE for every build.
#
# CMD runs as root in a mount namespace of its own (nothing stays mounted
# when it ends) with the checkout bind-mounted at the same path, /proc,
# /dev, /dev/pts, /sys and /tmp from this machine (so X servers inside and
# outside see each other's display numbers), in the checkout, with a clean
# environment: PATH, HOME=/root, LANG=C.UTF-8, and CI and TERM when set.
# Needs root (debootstrap, chroot, mounts).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

usage() { echo "usage: scripts/debian-root.sh RELEASE [PACKAGE...] [-- COMMAND...]" >&2; exit 2; }
[ $# -gt 0 ] && [ "$1" != -- ] || usage
release=$1; shift
case $release in *[!a-z0-9-]*) usage ;; esac
packages=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do packages+=("$1"); shift; done
command=()
if [ $# -gt 0 ]; then shift; command=("$@"); fi
for p in ${packages[@]+"${packages[@]}"}; do
  case $p in -* | *[!a-z0-9.+:-]*) echo "debian-root.sh: not a package name: $p" >&2; exit 2 ;; esac
done
if [ "$(id -u)" -ne 0 ]; then
  echo "debian-root.sh: needs root (debootstrap, chroot and mounts)" >&2; exit 1
fi

roots=${TRELK_ROOTS:-/var/cache/trelk-mouse/roots}
debs=$roots/debs/$release

# The mirror of this machine's Debian archive: the first URI of a sources
# entry (deb822 or one-line) ending in /debian, else deb.debian.org.
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
  grep -oE '(URIs:|^deb) +(\[[^]]*\] +)?https?://[^ ]+/debian/?( |$)' | grep -oE 'https?://[^ ]+' |
  sed 's,/$,,' | head -n1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

# What the root is made of.
key=$(printf '%s\n' "release $release" "mirror $mirror" "variant minbase" \
  ${packages[@]+"${packages[@]}"} | sort -u | sha256sum | cut -c1-16)
root=$roots/$release-$key
log=$root.log

mkdir -p "$roots" "$debs"
# Each root has a lock: held exclusively while it is built or removed, shared
# by every command running in it (the command's processes inherit it).
exec 9>"$roots/.$release-$key.lock"

build() {
  local new=$root.new
  rm -rf "$new"
  echo "debian-root.sh: building the $release root in $root ($mirror)" >&2
  debootstrap --variant=minbase --cache-dir="$debs" "$release" "$new" "$mirror" >"$log" 2>&1 ||
    { echo "debian-root.sh: debootstrap failed, see $log" >&2; exit 1; }
  cp /etc/resolv.conf "$new/etc/resolv.conf"
  if [ ${#packages[@]} -gt 0 ]; then
    inside "$new" "$debs" /var/cache/apt/archives -- sh -c \
      'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null' \
      sh "${packages[@]}" >>"$log" 2>&1 ||
      { echo "debian-root.sh: installing the packages failed, see $log" >&2; exit 1; }
  fi
  echo "$key" >"$new/.trelk-root-key"
  mv "$new" "$root"
}

# Removes this release's roots but the three used last, each only once no
# command runs in it.
prune() {
  local old
  for old in $(ls -1dt "$roots/$release"-????????????????/ 2>/dev/null | tail -n +4); do
    old=${old%/}
    (exec 8>"$roots/.$(basename "$old").lock" && flock -xn 8 && rm -rf "$old" "$old.log") || true
  done
}

# A root from before roots were named by their key: taken over when its
# list is this one and nothing runs in it.
adopt() {
  local legacy=$roots/$release
  [ "$(cat "$legacy/.trelk-root-key" 2>/dev/null)" = "$key" ] || return 0
  (exec 8>"$roots/.$release.lock" && flock -xn 8 && mv "$legacy" "$root") || true
}

# inside ROOT [SOURCE TARGET]... -- COMMAND...: runs COMMAND in ROOT with the
# system folders and each further SOURCE bind-mounted at TARGET.
inside() {
  local dir=$1; shift
  local binds=()
  while [ "$1" != -- ]; do binds+=("$1" "$2"); shift 2; done
  shift
  local env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
  [ -n "${CI:-}" ] && env+=("CI=$CI")
  [ -n "${TERM:-}" ] && env+=("TERM=$TERM")
  unshare --mount --propagation private /bin/sh -euc '
    dir=$1; shift
    mount -t proc proc "$dir/proc"
    for d in /dev /dev/pts /sys /tmp; do mkdir -p "$dir$d"; mount --bind "$d" "$dir$d"; done
    while [ "$1" != -- ]; do mkdir -p "$dir$2"; mount --bind "$1" "$dir$2"; shift 2; done
    shift
    exec chroot "$dir" "$@"' sh "$dir" ${binds[@]+"${binds[@]}"} -- \
    env -i "${env[@]}" "$@"
}

flock -x 9
[ -d "$root" ] || adopt
if [ "$(cat "$root/.trelk-root-key" 2>/dev/null)" != "$key" ]; then build; fi
flock -s 9
touch "$root"  # used last now
prune
[ ${#command[@]} -gt 0 ] || exit 0
inside "$root" "$top" "$top" -- /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$top" "${command[@]}"
