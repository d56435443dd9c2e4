#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: once in the
# release build, once under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the multi-threaded engine tests once more under ThreadSanitizer, and
# the kernel's tests once more with the block forms' scalar code. Every
# build treats a compiler warning as an error.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}  # JOBS=n caps the parallel jobs on a shared machine
bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORANTH_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANTH_SANITIZE=ON -DVELMORANTH_BENCH=OFF -DVELMORANTH_WERROR=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer: only the tests that run engines on several threads at once
# (CTest label "tsan"); nothing else is built in this tree.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANTH_TSAN=ON -DVELMORANTH_BENCH=OFF -DVELMORANTH_WERROR=ON
cmake --build build-tsan -j "$jobs" --target shell_kernel_engine_thread_tests shell_cc_map_router_thread_tests
ctest --test-dir build-tsan --output-on-failure -L tsan -j "$jobs"

# The block forms without two- and four-double registers, which no other
# x86-64 build compiles, against the ticks and the regression fixture.
cmake -S . -B build-scalar -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORANTH_SCALAR_BLOCKS=ON -DVELMORANTH_BENCH=OFF \
  -DVELMORANTH_WERROR=ON
cmake --build build-scalar -j "$jobs" --target kernel_nodes_tests kernel_nodes_alloc_tests kernel_graph_tests \
  kernel_abi_tests kernel_abi_alloc_tests
ctest --test-dir build-scalar --output-on-failure -L kernel -j "$jobs"

# libFuzzer harnesses: each over its seed corpus plus a few seconds of new
# inputs (scripts/fuzz.sh); a crash fails the run.
bash scripts/fuzz.sh
