#!/usr/bin/env bash
# Builds the release tree and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
echo "run: built into build/; the plug-in module is not part of this tree yet"
