#!/usr/bin/env bash
# Runs Ardour's VST3 scanner, a real host's loader, on a bundle and checks
# from its output and its cache file that it read the class, the vendor,
# the category and the buses. Usage: ardour_scan_test.sh BUNDLE WORKDIR MODE
# MODE "sanitized": skipped, since an instrumented module cannot be loaded
# into the scanner, which is not instrumented.
# Exit 77 means skipped (with the reason on standard output).
set -euo pipefail
bundle=$1
work=$2
mode=$3
scanner=/usr/lib/ardour7/ardour-vst3-scanner

if [ "$mode" = sanitized ]; then
  echo "SKIP: the module is built with AddressSanitizer; Ardour's scanner is not, and cannot load it"
  exit 77
fi
if [ ! -x "$scanner" ]; then
  echo "SKIP: $scanner is missing (install Debian's ardour package: scripts/setup.sh)"
  exit 77
fi

# A copy of our own, back-dated so that the scanner's cache counts as newer,
# and a HOME and cache folder of our own, so that nothing of the user's is
# read or written.
rm -rf "$work"
mkdir -p "$work/home/.cache"
cp -r "$bundle" "$work/"
copy="$(cd "$work" && pwd)/$(basename "$bundle")"
find "$copy" -name '*.so' -exec touch -d '-2 seconds' {} +

output=$(HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
  timeout 120 "$scanner" -v -f "$copy" 2>&1) || { echo "$output"; echo "FAIL: the scanner did not finish"; exit 1; }
echo "$output"

fail() { echo "FAIL: $1"; exit 1; }
grep -q "Found Plugin: Velmoranth Test Gain" <<<"$output" || fail "the scanner found no plug-in"
grep -q "media: kAudio dir: kInput type: kMain n_busses: 1" <<<"$output" || fail "no main audio input bus"
grep -q "media: kAudio dir: kOutput type: kMain n_busses: 1" <<<"$output" || fail "no main audio output bus"

cache=$(find "$work/home" -name '*.v3i' | head -n 1)
[ -n "$cache" ] || fail "the scanner wrote no cache file"
info=$(grep '<VST3Info' "$cache") || fail "the cache file has no VST3Info"
for expected in 'uid="7E1A00015A1E4C3B9D2F6E7011223344"' 'name="Velmoranth Test Gain"' 'vendor="Tarvo Music"' \
  'category="Fx"' 'version="0.0.0"' 'sdk-version="VST 3.8.1"' 'n_inputs="2"' 'n_outputs="2"' \
  'n_aux_inputs="0"' 'n_midi_inputs="0"'; do
  grep -qF "$expected" <<<"$info" || fail "the cache file lacks $expected: $info"
done
echo "PASS: Ardour's scanner read the bundle"
