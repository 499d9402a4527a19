#!/usr/bin/env bash
# Side by side: builds the whole-capture benchmark against an earlier commit's pipeline (default
# 6201c52, the recorded baseline) and against this tree's, runs them alternately, and prints each
# run's CPU and wall time per capture with the medians and their ratios.
set -euo pipefail
base="${1:-6201c52}"
runs="${2:-5}"
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/build-base/src"
bld="$root/build-base/build"
benchFiles=(bench_capture.cpp benchroot.h benchroot.cpp)
# The base build is kept while it is of the same commit with the same benchmark sources.
same=yes
[ "$(cat "$root/build-base/commit" 2>/dev/null)" = "$(git -C "$root" rev-parse "$base")" ] || same=no
for f in "${benchFiles[@]}"; do cmp -s "$root/bench/$f" "$src/bench/$f" || same=no; done
if [ "$same" = no ]; then
    rm -rf "$src" "$bld" "$root/build-base/commit"
    mkdir -p "$src"
    git -C "$root" archive "$base" | tar -x -C "$src"
    for f in "${benchFiles[@]}"; do cp "$root/bench/$f" "$src/bench/"; done
    git -C "$root" rev-parse "$base" >"$root/build-base/commit"
fi
cmake -S "$src" -B "$bld" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$bld" -j"${JOBS:-2}" --target zelbench >/dev/null
cmake --build "$root/build" -j"${JOBS:-2}" --target zelbench >/dev/null

# One run: "cpu_ms wall_ms" per capture.
one() {
    "$1" --benchmark_filter=BM_WholeCapture --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"BM_WholeCapture/ { print $4, $3 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$bld/runs.txt"
for i in $(seq "$runs"); do
    read -r bc bw < <(one "$bld/bin/zelbench")
    read -r nc nw < <(one "$root/build/bin/zelbench")
    echo "run $i: $base cpu ${bc} ms wall ${bw} ms | now cpu ${nc} ms wall ${nw} ms"
    echo "$bc $bw $nc $nw" >>"$bld/runs.txt"
done
bc=$(awk '{ print $1 }' "$bld/runs.txt" | median)
bw=$(awk '{ print $2 }' "$bld/runs.txt" | median)
nc=$(awk '{ print $3 }' "$bld/runs.txt" | median)
nw=$(awk '{ print $4 }' "$bld/runs.txt" | median)
echo "median: $base cpu $bc ms wall $bw ms | now cpu $nc ms wall $nw ms"
awk -v a="$nc" -v b="$bc" -v c="$nw" -v d="$bw" \
    'BEGIN { printf "ratio now / %s: cpu %.3f, wall %.3f\n", "'"$base"'", a / b, c / d }'
