#!/usr/bin/env bash
# The demo: a sandbox, the camera started in it, driven through its real interfaces, then stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$PWD/build/bin
DEMO=$PWD/demo
SBX=$DEMO/sandbox
IMAGES=$SBX/home/mirovane/RORERE/ZELJPGS
SHUTTER=$SBX/sys/class/gpio/gpio6/value

rm -rf "$DEMO"
mkdir -p "$DEMO"
"$BIN/zelsim" setup "$SBX"
# Log every capture in the event log.
printf '281     1\n' >"$SBX/home/mirovane/RORERE/settings.txt"
echo "== sandbox set up in $SBX"

export ZEL_ROOT=$SBX
export ZEL_SHM_KEY=$((0x30000000 + ($$ & 0xffff) * 16))
"$BIN/zelmain" </dev/null >"$DEMO/console.txt" 2>"$DEMO/zel.log" &
CAM=$!
cleanup() { kill -KILL $CAM 2>/dev/null || true; }
trap cleanup EXIT

wait_for() { # what-to-test description seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do eval "$1" && return 0; sleep 0.1; done
  echo "timed out waiting for $2" >&2; return 1
}
count() { tr '\r' '\n' <"$DEMO/zel.log" | grep -c "$1" || true; }

wait_for 'grep -qF "Zelmain Application Version" "$DEMO/zel.log"' "the camera to start" 20
wait_for '[ -e "$SHUTTER" ]' "the shutter switch line (GPIO 6)" 20
wait_for 'ls "$SBX"/sim/ready/raspistill.* >/dev/null 2>&1' "raspistill to wait for signals" 20
echo "== camera running (pid $CAM); console greeting: $(cat "$DEMO/console.txt")"

for n in 1 2 3; do
  echo "== pressing the shutter switch ($n of 3)"
  echo 0 >"$SHUTTER"; sleep 0.2   # pressed (active low)
  echo 1 >"$SHUTTER"; sleep 0.2   # released: the picture is requested now
  wait_for '[ "$(count "Stillcapture: finished capture")" -ge $n ]' "capture $n" 30
done

echo "== stopping the camera with SIGTERM"
kill -TERM $CAM
wait $CAM && echo "== camera ended with status 0"
trap - EXIT

echo "== camera messages (standard error):"
tr '\r' '\n' <"$DEMO/zel.log" | sed '/^$/d; s/^/   /'
echo "== commands the camera ran (sandbox calls log):"
sed 's/^/   /' "$SBX/sim/calls.log"
echo "== captures in $IMAGES:"
for f in "$IMAGES"/QVR*.JPG; do
  echo "-- $(basename "$f"): $(stat -c %s "$f") bytes (JPEG, raw block, 1024-byte metadata block)"
  if command -v identify >/dev/null; then
    echo "   JPEG part: $(identify -format '%wx%h, EXIF %[EXIF:Make] %[EXIF:Model], exposure %[EXIF:ExposureTime] s' "$f" 2>/dev/null)"
  fi
  echo "   metadata block:"
  tail -c 1024 "$f" | tr -d '\0' | sed 's/^/      /'
done
echo "== event log ($SBX/home/mirovane/RORERE/CURRENT.LOG):"
sed 's/^/   /' "$SBX/home/mirovane/RORERE/CURRENT.LOG" 2>/dev/null || echo "   (none)"
echo "== settings file on the data disk ($SBX/home/mirovane/RORERE/settings.txt), first lines:"
head -n 6 "$SBX/home/mirovane/RORERE/settings.txt" | sed 's/^/   /'
cmp -s "$SBX/home/mirovane/RORERE/settings.txt" "$SBX/home/mirovane/settings.txt" &&
  echo "== the home backup is identical ($(wc -l <"$SBX/home/mirovane/settings.txt") lines)"
