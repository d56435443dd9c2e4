#!/usr/bin/env bash
# `cmake --install BUILD --component vst3` puts Velmoranth.vst3, in the Linux
# bundle layout, into the VST3 folder (below a staging DESTDIR here, so that
# nothing of the user's is touched).
# Usage: install_test.sh CMAKE BUILD_DIR STAGING_DIR VST3_DIR
set -euo pipefail
cmake=$1
build=$2
staging=$3
vst3_dir=$4

rm -rf "$staging"
DESTDIR="$staging" "$cmake" --install "$build" --component vst3
bundle=$staging$vst3_dir/Velmoranth.vst3
fail() { echo "FAIL: $1"; find "$staging" | head -n 20; exit 1; }
[ -f "$bundle/Contents/x86_64-linux/Velmoranth.so" ] || fail "no module at $bundle/Contents/x86_64-linux/Velmoranth.so"
[ -d "$bundle/Contents/Resources" ] || fail "no Contents/Resources folder"
cmp -s "$bundle/Contents/x86_64-linux/Velmoranth.so" \
  "$build/shell/processor/Velmoranth.vst3/Contents/x86_64-linux/Velmoranth.so" || fail "the installed module is not the built one"
[ -z "$(find "$staging" -type f ! -path "$bundle/*")" ] || fail "the vst3 component installs more than the bundle"
echo "PASS: installed $bundle"
