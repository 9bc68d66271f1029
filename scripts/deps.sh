#!/usr/bin/env bash
# Installs the Debian packages the tool, its tests and its benchmarks need,
# under the names of this machine's release (Debian 12 bookworm, Debian 13
# trixie). Does nothing when they are all there already.
#
#   scripts/deps.sh                   install what is missing
#   scripts/deps.sh --list [RELEASE]  print the package names of RELEASE
#                                     (a codename; this machine's by default)
set -euo pipefail

# This machine's release, from os-release.
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
list=false
if [ "${1:-}" = --list ]; then
  list=true
  release=${2:-$release}
elif [ $# -gt 0 ]; then
  echo "usage: scripts/deps.sh [--list [RELEASE]]" >&2; exit 2
fi
case $release in
  bookworm | trixie) ;;
  *) echo "deps.sh: ${release:-this release} is not one the tool is tested on (bookworm, trixie); trying bookworm's names" >&2 ;;
esac

packages=(
  # build
  build-essential cmake pkg-config clang
  libxcb1-dev libxcb-record0-dev libxcb-xinput-dev libxcb-randr0-dev libxcb-res0-dev libxcb-sync-dev
  nlohmann-json3-dev
  # the GNOME pointer source: PipeWire (sd-bus from libsystemd-dev, below)
  libpipewire-0.3-dev
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev libxcb-xtest0-dev libxcb-icccm4-dev
  xvfb openbox xdotool x11-utils x11-xserver-utils xinput wmctrl locales procps
  # the input rig: a real Xorg on emulated evdev devices, and an xterm to point at
  xserver-xorg-core xserver-xorg-video-dummy xserver-xorg-input-libinput
  umockdev libumockdev-dev xterm
  # a real Xwayland, under Weston's headless back end
  weston xwayland
  # KDE Plasma's Wayland session: the provider's libraries, and a headless
  # KWin with its fake-input protocol and a private bus for the tests
  libsystemd-dev libinput-dev libudev-dev
  kwin-wayland plasma-wayland-protocols libwayland-dev wayland-protocols dbus
  # GNOME's Wayland session: headless mutter with PipeWire and WirePlumber on
  # a private bus, and pw-dump to see the streams it leaves
  mutter pipewire pipewire-bin wireplumber
  # and GNOME Shell, for the window-list extension
  gnome-shell
  # GNOME's pointer settings, read through GIO's GSettings from the user's
  # dconf database; gsettings and dconf-service write them in the tests
  libglib2.0-dev gsettings-desktop-schemas dconf-gsettings-backend dconf-service libglib2.0-bin
  # --windows under window managers of every kind, with real applications
  i3-wm fluxbox xfwm4 metacity twm awesome xterm x11-apps qterminal zenity
  # the session bus those tests start for them (xfwm4 keeps its settings behind one)
  dbus-daemon
  # fuzzing (clang is above): libFuzzer's runtime
  libclang-rt-dev
  # the man page, the schemas, the Debian package and the client libraries:
  # mandoc lints the page, Debian's python3 with jsonschema validates the
  # output, dpkg-dev gives dpkg-shlibdeps to cpack, the Python client is
  # tested with /usr/bin/python3, and installed into a venv as the README says
  # (whose build needs Debian's setuptools: since Python 3.12, Debian 13's, a
  # venv no longer brings its own)
  mandoc python3 python3-jsonschema python3-venv python3-wheel python3-setuptools dpkg-dev file
  # the debian13 stage builds a Debian 13 root to test in
  debootstrap
)
# The Node client's tests need node and npm; Debian's own are the fallback
# when the machine has no node of its own.
# The list names them both: it describes a machine that has neither.
if $list || ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if $list || ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

if $list; then printf '%s\n' "${packages[@]}"; exit 0; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# A locale whose decimal separator is a comma, for the locale tests.
comma_locale=yes
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || comma_locale=""

# As root directly (a minimal Debian has no sudo); as a user through sudo.
sudo=""
if [ "$(id -u)" -ne 0 ] && { [ ${#missing[@]} -gt 0 ] || [ -z "$comma_locale" ]; }; then
  command -v sudo >/dev/null || { echo "deps.sh: run as root, or install sudo, to install packages" >&2; exit 1; }
  sudo="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  # Through env, since sudo leaves the caller's environment behind.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ -z "$comma_locale" ]; then
  $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
