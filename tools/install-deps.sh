#!/usr/bin/env bash
# Installs the Debian packages that building (and, with "test", testing) needs, when missing.
set -euo pipefail

# ccache: the build folders (and checkouts) share what each compiled.
build_pkgs=(g++ cmake make ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
# Independent programs that judge our files and protocols in the tests (php-cli brings shmop,
# with which the web pages talk to the camera; Chromium with its WebDriver opens the pages).
test_pkgs=(libraw-bin imagemagick clang libclang-rt-14-dev libtiff-tools libimage-exiftool-perl gdal-bin lrzsz php-cli
  chromium chromium-driver python3-selenium)
# The package test: systemd-analyze judges the service unit, visudo (sudo) the sudoers drop-in;
# useradd (passwd) works in its root.
test_pkgs+=(systemd sudo passwd)
# QGIS itself loads zelproc's map files, headless, as a user's drag into the map does.
test_pkgs+=(python3-qgis)
demo_pkgs=(imagemagick libtiff-tools php-cli)
# The pages served from a sandbox: PHP's built-in server; ImageMagick makes the camera's previews.
web_pkgs=(imagemagick php-cli)
# Cross compilers for 32- and 64-bit Raspberry Pi OS with their libraries, GoogleTest's sources
# to build for them, and qemu-user to run their tests here.
cross_pkgs=(g++-arm-linux-gnueabihf g++-aarch64-linux-gnu googletest qemu-user)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  test) want+=("${test_pkgs[@]}") ;;
  demo) want+=("${demo_pkgs[@]}") ;;
  web) want+=("${web_pkgs[@]}") ;;
  cross) want+=("${cross_pkgs[@]}") ;;
  package) want+=("${cross_pkgs[@]}") ;; # dpkg-deb, readelf and strip are there already
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Test peers from npm, each folder under tests/peers with its locked packages.
if [ "${1:-build}" = test ]; then
  if ! command -v npm >/dev/null; then
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends nodejs npm
  fi
  root="$(cd "$(dirname "$0")/.." && pwd)"
  for dir in "$root"/tests/peers/*/; do
    [ -f "$dir/package-lock.json" ] || continue
    [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ] && continue
    (cd "$dir" && npm ci --no-audit --no-fund)
  done
fi
