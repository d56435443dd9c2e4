#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: once in the
# release build, once under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the multi-threaded engine tests once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANTH_SANITIZE=ON -DVELMORANTH_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer: only the tests that run engines on several threads at once
# (CTest label "tsan"); nothing else is built in this tree.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANTH_TSAN=ON -DVELMORANTH_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target shell_kernel_engine_thread_tests
ctest --test-dir build-tsan --output-on-failure -L tsan -j "$jobs"

# libFuzzer harnesses: each over its seed corpus plus a few seconds of new
# inputs (scripts/fuzz.sh); a crash fails the run.
bash scripts/fuzz.sh
