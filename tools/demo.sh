#!/usr/bin/env bash
# The demo: a sandbox, the camera started in it with a GPS receiver on a moving aircraft, three
# pictures taken with the shutter switch, each turned in the background into its extraction file;
# the pages are shown as PNG files; then zelproc processes the data disk as a workstation would.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$PWD/build/bin
DEMO=$PWD/demo
SBX=$DEMO/sandbox
IMAGES=$SBX/home/mirovane/RORERE/ZELJPGS
EXTRACTIONS=$SBX/home/mirovane/RORERE/EXTRACTIONS
PAGES=$DEMO/pages
SHUTTER=$SBX/sys/class/gpio/gpio6/value

rm -rf "$DEMO"
mkdir -p "$DEMO"
"$BIN/zelsim" setup "$SBX"
# The settings as the web page would leave them: event log on (281), background processing on (284).
for tag in $(seq 256 298); do
  case $tag in 257) v=260001 ;; 259) v=115200 ;; 281|284) v=1 ;; *) v=0 ;; esac
  printf '%d     %d\n' "$tag" "$v"
done >"$SBX/home/mirovane/RORERE/settings.txt"
echo 500 >>"$SBX/home/mirovane/RORERE/settings.txt"
echo "== sandbox set up in $SBX"

wait_for() { # what-to-test description seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do eval "$1" && return 0; sleep 0.1; done
  echo "timed out waiting for $2" >&2; return 1
}
count() { tr '\r' '\n' <"$DEMO/zel.log" | grep -c "$1" || true; }

# A USB GPS receiver on an aircraft flying north-east at 12 m/s, 180 m above sea level: a fix
# (GGA and RMC) every second on the sandbox's port.
"$BIN/zelsim" track 52.2297 21.0122 180 60 12 600 --pace 1000 | "$BIN/zelsim" gps "$SBX" &
GPS=$!
wait_for '[ -e "$SBX/dev/ttyACM0" ]' "the GPS receiver's port" 20
echo "== GPS receiver on $SBX/dev/ttyACM0"

export ZEL_ROOT=$SBX
export ZEL_SHM_KEY=$((0x30000000 + ($$ & 0xffff) * 16))
"$BIN/zelmain" </dev/null >"$DEMO/console.txt" 2>"$DEMO/zel.log" &
CAM=$!
# The camera leaves its six shared-memory segments behind by design; the demo removes its own.
remove_segments() { for i in 0 1 2 3 4 5; do ipcrm -M $((ZEL_SHM_KEY + i)) 2>/dev/null || true; done; }
cleanup() { kill -KILL $CAM $GPS 2>/dev/null || true; remove_segments; }
trap cleanup EXIT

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

echo "== waiting for the background processing of the three captures"
wait_for '[ "$(count "bgproc: finished index extraction")" -ge 3 ]' "the extraction files" 300

echo "== the web page's view (tests/php/webpage.php, over the shared-memory link):"
echo "   status report ('G', HTML tags removed):"
php tests/php/webpage.php status | sed -e 's/<style>[^<]*<\/style>//' -e 's/<[^>]*>//g' -e 's/&nbsp;/ /g' -e '/^ *$/d' -e 's/^/     /'
echo "   pictures ('I'):"
php tests/php/webpage.php names | sed 's/^/     /'

echo "== stopping the camera with SIGTERM"
kill -TERM $CAM
wait $CAM && echo "== camera ended with status 0"
kill $GPS 2>/dev/null || true
trap - EXIT
remove_segments
unset ZEL_ROOT ZEL_SHM_KEY

echo "== camera messages (standard error), last lines:"
tr '\r' '\n' <"$DEMO/zel.log" | sed '/^$/d' | tail -n 12 | sed 's/^/   /'
echo "== captures in $IMAGES (QVA: processed):"
for f in "$IMAGES"/QV?*.JPG; do
  echo "-- $(basename "$f"): $(stat -c %s "$f") bytes (JPEG, raw block, 1024-byte metadata block)"
  echo "   JPEG part: $(/usr/bin/identify -format '%wx%h, EXIF %[EXIF:Make] %[EXIF:Model], exposure %[EXIF:ExposureTime] s' "$f" 2>/dev/null)"
  echo "   metadata block: $(tail -c 1024 "$f" | tr -d '\0' | tr -d '\n')"
done
echo "== event log ($SBX/home/mirovane/RORERE/CURRENT.LOG):"
sed 's/^/   /' "$SBX/home/mirovane/RORERE/CURRENT.LOG" 2>/dev/null || echo "   (none)"
echo "== extraction files in $EXTRACTIONS, each page turned into a PNG by ImageMagick:"
mkdir -p "$PAGES"
for f in "$EXTRACTIONS"/QVX*.TIF; do
  name=$(basename "$f" .TIF)
  echo "-- $(basename "$f"): $(stat -c %s "$f") bytes"
  tiffinfo "$f" 2>/dev/null | grep -E "^=== TIFF directory|Photometric" | sed 's/^/   /'
  /usr/bin/convert "$f" -resize 25% "$PAGES/$name-page%d.png" 2>/dev/null
  for p in "$PAGES/$name"-page*.png; do echo "   page: $p"; done
done
echo "== the pages are in $PAGES"

# The workstation's part: the data disk as users copy it, processed again by zelproc.
DISK=$SBX/home/mirovane/RORERE
OUT=$DEMO/zelproc
echo "== zelproc on the data disk $DISK:"
"$BIN/zelproc" "$DISK" --extract "$OUT/extract" --survey "$OUT/survey" --map "$OUT/map" | sed 's/^/   /'
echo "== zelproc's extraction files (the camera's, byte for byte):"
for f in "$OUT"/extract/QVX*.TIF; do
  name=$(basename "$f")
  if cmp -s "$f" "$EXTRACTIONS/$name"; then same="the same bytes as the camera's"; else same="DIFFERENT from the camera's"; fi
  echo "   $f: $(stat -c %s "$f") bytes, $same"
done
echo "== survey files (one 16-bit band each, with EXIF, GPS and XMP for survey tools):"
for f in "$OUT"/survey/*.TIF; do
  echo "   $f: $(tiffinfo "$f" 2>/dev/null | grep -m1 'Image Width' | sed 's/^ *//')"
done
echo "== the map of the captures (GeoJSON and KML: the points, and the footprints apart):"
for f in "$OUT"/map/captures.geojson "$OUT"/map/captures.kml "$OUT"/map/footprints.geojson "$OUT"/map/footprints.kml; do
  echo "   $f: $(stat -c %s "$f") bytes"
done
grep -o '"coordinates":\[[-0-9.]*,[-0-9.]*' "$OUT/map/captures.geojson" | sed 's/"coordinates":\[/   capture at longitude,latitude /'
