#!/usr/bin/env bash
# Sandbox figures of a build's camera program (docs/PERFORMANCE.md); BIN defaults to build/bin.
#   tools/measure-sandbox.sh shutter [BIN] [PRESSES]          shutter release to finished extraction
#   tools/measure-sandbox.sh idle [BIN] [CAPTURES] [SECONDS]  CPU of an idle camera, processing on,
#                                                             with CAPTURES processed pictures listed
#   tools/measure-sandbox.sh scale [BIN] [CAPTURES]           start-up, inventory ('I'), one delete ('d')
# Needs php-cli with shmop (make check installs it) for the web link. MEASURE_LOG=FILE keeps the
# camera's standard error.
set -euo pipefail
what="${1:?usage: measure-sandbox.sh shutter|idle|scale [BIN] ...}"
root="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$(cd "${2:-$root/build/bin}" && pwd)"
SBX="$(mktemp -d /tmp/zelmeasure.XXXXXX)"
export ZEL_ROOT="$SBX"
export ZEL_SHM_KEY=$((0x31000000 + ($$ & 0xffff) * 16))
IMAGES=$SBX/home/mirovane/RORERE/ZELJPGS
EXTRACTIONS=$SBX/home/mirovane/RORERE/EXTRACTIONS
SHUTTER=$SBX/sys/class/gpio/gpio6/value
CAM=""
cleanup() {
    [ -n "$CAM" ] && kill -KILL "$CAM" 2>/dev/null || true
    # MEASURE_LOG=FILE keeps the camera's standard error.
    [ -n "${MEASURE_LOG:-}" ] && cp "$SBX/zel.log" "$MEASURE_LOG" 2>/dev/null || true
    for i in 0 1 2 3 4 5; do ipcrm -M $((ZEL_SHM_KEY + i)) 2>/dev/null || true; done
    rm -rf "$SBX"
}
trap cleanup EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
wait_for() { # condition, what, seconds
    local end=$(( $(now_ms) + $3 * 1000 ))
    until eval "$1"; do
        [ "$(now_ms)" -lt "$end" ] || { echo "timed out waiting for $2" >&2; exit 1; }
        sleep 0.005
    done
}
web() { php "$root/tests/php/webpage.php" "$@"; }

"$BIN/zelsim" setup "$SBX" >/dev/null
# Settings as the web page leaves them, background processing on (284).
for tag in $(seq 256 298); do
    case $tag in 257) v=260001 ;; 259) v=115200 ;; 284) v=1 ;; *) v=0 ;; esac
    printf '%d     %d\n' "$tag" "$v"
done >"$SBX/home/mirovane/RORERE/settings.txt"
echo 500 >>"$SBX/home/mirovane/RORERE/settings.txt"
captures="${3:-0}"
[ "$what" = shutter ] && captures=0
mkdir -p "$IMAGES"
[ "$captures" -gt 0 ] && (cd "$IMAGES" && seq -f 'QVA%05g.JPG' 1 "$captures" | xargs touch)

start=$(now_ms)
"$BIN/zelmain" </dev/null >/dev/null 2>"$SBX/zel.log" &
CAM=$!
wait_for 'web status >/dev/null 2>&1' "the web link" 120
ready=$(now_ms)
wait_for 'ls "$SBX"/sim/ready/raspistill.* >/dev/null 2>&1' "raspistill" 60

case "$what" in
shutter)
    for ((n = 1; n <= ${3:-3}; ++n)); do
        before=$(ls "$EXTRACTIONS" | grep -c '^QVX.*\.TIF$' || true)
        shots=$(ls "$IMAGES" | grep -c '^QV[RA].*\.JPG$' || true)
        echo 0 >"$SHUTTER"; sleep 0.2
        echo 1 >"$SHUTTER"; t0=$(now_ms)
        wait_for '[ "$(ls "$IMAGES" | grep -c "^QV[RA].*\.JPG$" || true)" -gt "$shots" ]' "capture $n" 120
        t1=$(now_ms)
        wait_for '[ "$(ls "$EXTRACTIONS" | grep -c "^QVX.*\.TIF$" || true)" -gt "$before" ]' "extraction $n" 120
        echo "shutter release to extraction file $n: $(( $(now_ms) - t0 )) ms (the capture file after $((t1 - t0)) ms)"
        sleep 1
    done
    ;;
idle)
    seconds="${4:-20}"
    sleep 5
    ticks=$(getconf CLK_TCK)
    a=$(awk '{ print $14 + $15 }' "/proc/$CAM/stat")
    sleep "$seconds"
    b=$(awk '{ print $14 + $15 }' "/proc/$CAM/stat")
    awk -v d=$((b - a)) -v t="$ticks" -v s="$seconds" -v n="$captures" \
        'BEGIN { printf "idle CPU with %d processed captures: %.1f %% of a core\n", n, 100 * d / t / s }'
    ;;
scale)
    echo "start-up with $captures captures (launch to the first status reply): $((ready - start)) ms"
    t0=$(now_ms); listed=$(web names | wc -l); t1=$(now_ms)
    echo "inventory ('I', $listed names): $((t1 - t0)) ms"
    t0=$(now_ms); web send d 1; t1=$(now_ms)
    echo "delete of picture 1 ('d'): $((t1 - t0)) ms"
    t0=$(now_ms); web status >/dev/null; t1=$(now_ms)
    echo "for comparison, one status request ('G'): $((t1 - t0)) ms"
    ;;
*)
    echo "unknown measurement $what" >&2
    exit 2
    ;;
esac
kill -TERM "$CAM"
wait "$CAM" || true
CAM=""
