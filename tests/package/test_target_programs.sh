#!/usr/bin/env bash
# The statically linked programs of a cross build run on the target (here under its emulator):
# zelhalt lights both LEDs in a sandbox made by this machine's simulator.
#   tests/package/test_target_programs.sh HOST_BIN_DIR TARGET_BIN_DIR EMULATOR...
set -uo pipefail
host_bin=$1
target_bin=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$host_bin/zelsim" setup "$work/sb" >/dev/null || { echo "FAIL: no sandbox"; exit 1; }
readelf -l "$target_bin/zelhalt" | grep -q 'INTERP' && { echo "FAIL: zelhalt is not linked statically"; exit 1; }
out=$(ZEL_ROOT=$work/sb "$@" "$target_bin/zelhalt" 2>&1) || { echo "FAIL: zelhalt: $out"; exit 1; }
for line in 23 24; do
  value=$(cat "$work/sb/sys/class/gpio/gpio$line/value" 2>/dev/null)
  [ "${value:0:1}" = 1 ] || { echo "FAIL: LED line $line reads '$value'"; exit 1; }
done
echo "ok: zelhalt for the target lit both LEDs${out:+ ($out)}"
