#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz in build-fuzz/ (clang 14 with
# the address and undefined-behaviour sanitizers) and runs each over its seed
# corpus in tests/fuzz/corpus/<name>/ plus a few seconds of new inputs. A
# crash, a leak or a failed property stops the script with a non-zero status;
# the input that caused it is kept in build-fuzz/artifacts/.
#
#   bash scripts/fuzz.sh                 # every harness, 5 seconds each
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh state_document   # one, for longer
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-5}
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORANTH_FUZZ=ON -DVELMORANTH_BENCH=OFF -DVELMORANTH_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target velmoranth_fuzzers

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for source in tests/fuzz/*_fuzz.cpp; do
    base=$(basename "$source")
    names+=("${base%_fuzz.cpp}")
  done
fi

mkdir -p build-fuzz/artifacts
for name in "${names[@]}"; do
  binary="build-fuzz/fuzz/${name}_fuzz"
  corpus="tests/fuzz/corpus/$name"
  if [ ! -x "$binary" ] || [ ! -d "$corpus" ]; then
    echo "fuzz: harness $name has no binary ($binary) or no corpus ($corpus)" >&2
    exit 1
  fi
  # New inputs go to a scratch folder, so the seed corpus in the tree stays
  # as committed.
  scratch="build-fuzz/corpus/$name"
  mkdir -p "$scratch"
  echo "fuzz: $name for ${seconds}s"
  log="build-fuzz/logs/$name.log"
  mkdir -p build-fuzz/logs
  status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/${name}-" "$scratch" "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log" >&2
    echo "fuzz: $name failed (status $status); the input is in build-fuzz/artifacts/, the log in $log" >&2
    exit "$status"
  fi
  grep -E '^(Done|stat::new_units_added)' "$log" || true
done
echo "fuzz: all harnesses passed"
