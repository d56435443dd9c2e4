#!/usr/bin/env bash
# Speed of the whole module as a host sees it: tools/vst3-host renders 60 s
# of stereo noise through Velmoranth.vst3 in 512-frame blocks, at 48000 Hz
# (the kernel's own rate) and at 44100 Hz (through the rate adapter), and
# this prints the time taken and the multiple of real time.
# Usage: bench/module_render.sh [BUILD_DIR]   (default: build, a release tree)
# Not a test: it prints figures and fails only when a render fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=60
block=512

if [ ! -x "$build/tools/vst3-host/vst3-host" ] || [ ! -d "$build/shell/processor/Velmoranth.vst3" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build" -j 8 --target velmoranth_module vst3-host
fi
host=$build/tools/vst3-host/vst3-host
bundle=$build/shell/processor/Velmoranth.vst3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "module render: ${seconds} s of stereo noise, ${block}-frame blocks, $(basename "$bundle")"
for rate in 48000 44100; do
  python3 scripts/make_test_signal.py "$work/noise-$rate.wav" --noise --rate "$rate" --seconds "$seconds"
  best=""
  for run in 1 2 3; do
    start=$(date +%s.%N)
    "$host" render "$bundle" "$work/noise-$rate.wav" "$work/out-$rate.wav" --block "$block"
    end=$(date +%s.%N)
    best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
  done
  awk -v r="$rate" -v b="$best" -v s="$seconds" 'BEGIN { printf "  %6d Hz: %.3f s (best of 3), %.1f x realtime\n", r, b, s / b }'
done
