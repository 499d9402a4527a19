#!/usr/bin/env bash
# Installs the Debian packages that building (and, with "test", testing) needs, when missing.
set -euo pipefail

build_pkgs=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
# Independent programs that judge our files and protocols in the tests.
test_pkgs=(libraw-bin imagemagick clang libclang-rt-14-dev libtiff-tools libimage-exiftool-perl gdal-bin)
demo_pkgs=(imagemagick libtiff-tools)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  test) want+=("${test_pkgs[@]}") ;;
  demo) want+=("${demo_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere than Debian's packages; any working pair will do.
if [ "${1:-build}" = test ] && ! { command -v node && command -v npm; } >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# node-mavlink, the peer that writes the autopilot's MAVLink frames in the tests, in a test-only
# folder (ignored by git) at the versions its package.json names.
if [ "${1:-build}" = test ]; then
  peer="$(dirname "$0")/../tests/support/mavlink"
  if [ ! -f "$peer/node_modules/node-mavlink/package.json" ]; then
    echo "Installing node-mavlink into $peer"
    npm install --prefix "$peer" --no-audit --no-fund --no-package-lock
  fi
fi
