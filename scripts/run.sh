#!/usr/bin/env bash
# The main job: builds the plug-in, installs Velmoranth.vst3 into ~/.vst3
# (VELMORANTH_VST3_INSTALL_DIR), and renders a short generated test signal,
# or the WAV file named as the first argument, through the bundle with
# tools/vst3-host, which loads it as a DAW does.
# Usage: scripts/run.sh [IN.wav [OUT.wav]]
set -euo pipefail

input=${1:-}
output=${2:-}
[ -z "$input" ] || input=$(realpath "$input")
[ -z "$output" ] || output=$(realpath -m "$output")
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target velmoranth_module vst3-host
cmake --install build --component vst3

bundle=$PWD/build/shell/processor/Velmoranth.vst3
installed=$(sed -n 's/^VELMORANTH_VST3_INSTALL_DIR:PATH=//p' build/CMakeCache.txt)/Velmoranth.vst3
mkdir -p build/run
if [ -z "$input" ]; then
  input=$PWD/build/run/test-signal.wav
  python3 scripts/make_test_signal.py "$input"
fi
[ -n "$output" ] || output=$PWD/build/run/$(basename "${input%.*}")-velmoranth.wav

build/tools/vst3-host/vst3-host render "$bundle" "$input" "$output"

echo "run: bundle built at $bundle"
echo "run: bundle installed at $installed"
echo "run: rendered $input"
echo "run:       to $output"
