#!/usr/bin/env bash
# The demo: a sandbox, the camera started in it, driven through its real interfaces, then stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$PWD/build/bin
DEMO=$PWD/demo
SBX=$DEMO/sandbox

rm -rf "$DEMO"
mkdir -p "$DEMO"
"$BIN/zelsim" setup "$SBX"
echo "== sandbox set up in $SBX"

export ZEL_ROOT=$SBX
export ZEL_SHM_KEY=$((0x30000000 + ($$ & 0xffff) * 16))
"$BIN/zelmain" </dev/null >"$DEMO/console.txt" 2>"$DEMO/zel.log" &
CAM=$!
cleanup() { kill -KILL $CAM 2>/dev/null || true; }
trap cleanup EXIT

wait_for() { # text file seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do grep -qF "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$1' in $2" >&2; return 1
}

wait_for "Zelmain Application Version" "$DEMO/zel.log" 20
sleep 2
echo "== camera running (pid $CAM); asking for a picture with SIGUSR1"
kill -USR1 $CAM
wait_for "Fifo In message T" "$DEMO/zel.log" 20
echo "== stopping the camera with SIGTERM"
kill -TERM $CAM
wait $CAM && echo "== camera ended with status 0"
trap - EXIT

echo "== camera messages (standard error):"
tr '\r' '\n' <"$DEMO/zel.log" | sed '/^$/d; s/^/   /'
echo "== commands the camera ran (sandbox calls log):"
sed 's/^/   /' "$SBX/sim/calls.log"
echo "== settings file on the data disk ($SBX/home/mirovane/RORERE/settings.txt), first lines:"
head -n 6 "$SBX/home/mirovane/RORERE/settings.txt" | sed 's/^/   /'
cmp -s "$SBX/home/mirovane/RORERE/settings.txt" "$SBX/home/mirovane/settings.txt" &&
  echo "== the home backup is identical ($(wc -l <"$SBX/home/mirovane/settings.txt") lines)"
