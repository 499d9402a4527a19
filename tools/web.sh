#!/usr/bin/env bash
# The web pages on a sandbox camera: sets up a sandbox, starts the camera in it and serves
# web/public with PHP's built-in server on 127.0.0.1, the sandbox root and the segment key
# passed to the pages. Runs until interrupted (Ctrl-C), then stops both and removes the segments.
#
#   tools/web.sh [--dir DIR] [--port PORT] [--bin BUILD_BIN_DIR]
#
# DIR (default build/web) receives the sandbox, the camera's console and log, the web server's
# log and its sessions. Without --port the first free port from 8000 on is taken. The line
# "Open http://127.0.0.1:PORT/ in a browser." tells that the pages answer.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BIN=$ROOT/build/bin
DIR=$ROOT/build/web
PORT=""
while [ $# -gt 0 ]; do
  case $1 in
    --dir) DIR=$2; shift 2 ;;
    --port) PORT=$2; shift 2 ;;
    --bin) BIN=$2; shift 2 ;;
    *) echo "usage: tools/web.sh [--dir DIR] [--port PORT] [--bin BUILD_BIN_DIR]" >&2; exit 2 ;;
  esac
done
SBX=$DIR/sandbox

rm -rf "$DIR"
mkdir -p "$DIR/sessions"
"$BIN/zelsim" setup "$SBX" >/dev/null

export ZEL_ROOT=$SBX
export ZEL_SHM_KEY=$((0x40000000 + ($$ & 0xffff) * 16))
CAM=""
WEB=""
# The camera leaves its six shared-memory segments behind by design; this set-up removes its own.
cleanup() {
  trap - EXIT INT TERM
  [ -n "$WEB" ] && kill -TERM -- "-$WEB" 2>/dev/null || true
  if [ -n "$CAM" ] && kill -TERM "$CAM" 2>/dev/null; then
    for _ in $(seq 1 100); do kill -0 "$CAM" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$CAM" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  for i in 0 1 2 3 4 5; do ipcrm -M $((ZEL_SHM_KEY + i)) 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 0' INT TERM

"$BIN/zelmain" </dev/null >"$DIR/console.txt" 2>"$DIR/zel.log" &
CAM=$!
for _ in $(seq 1 200); do
  grep -qF "Zelmain Application Version" "$DIR/zel.log" 2>/dev/null && break
  kill -0 "$CAM" 2>/dev/null || { echo "the camera did not start; see $DIR/zel.log" >&2; exit 1; }
  sleep 0.1
done

# The camera polls the pages' requests once its heartbeat file is there.
BEAT=$(printf '%s/run/lock/zelcam-camera-%x.beat' "$SBX" "$ZEL_SHM_KEY")
for _ in $(seq 1 300); do
  [ -f "$BEAT" ] && break
  kill -0 "$CAM" 2>/dev/null || { echo "the camera ended; see $DIR/zel.log" >&2; exit 1; }
  sleep 0.1
done

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# The web server in a process group of its own, so that its workers end with it. It is ours on
# the port once it says it started there (another one may answer on a port it could not take).
serve() {
  : >"$DIR/php.log"
  PHP_CLI_SERVER_WORKERS=4 setsid php -d display_errors=0 -d log_errors=1 \
    -d session.save_path="$DIR/sessions" -S "127.0.0.1:$1" -t "$ROOT/web/public" \
    >>"$DIR/php.log" 2>&1 </dev/null &
  WEB=$!
  for _ in $(seq 1 100); do
    grep -qF "(http://127.0.0.1:$1) started" "$DIR/php.log" && answers "$1" && return 0
    kill -0 "$WEB" 2>/dev/null || { WEB=""; return 1; }
    sleep 0.1
  done
  kill -TERM -- "-$WEB" 2>/dev/null || true
  WEB=""
  return 1
}
if [ -n "$PORT" ]; then
  serve "$PORT" || { echo "port $PORT cannot be served; see $DIR/php.log" >&2; exit 1; }
else
  for PORT in $(seq 8000 8099); do
    answers "$PORT" && continue
    serve "$PORT" && break
    PORT=""
  done
  [ -n "$PORT" ] || { echo "no free port from 8000 to 8099" >&2; exit 1; }
fi

echo "Camera running in the sandbox $SBX (pid $CAM, segment key $ZEL_SHM_KEY)."
echo "Open http://127.0.0.1:$PORT/ in a browser. Ctrl-C stops the camera and the web server."
wait "$WEB" || true
