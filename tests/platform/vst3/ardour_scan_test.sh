#!/usr/bin/env bash
# Runs Ardour's VST3 scanner, a real host's loader, on a bundle and checks
# from its output and its cache file that it read the class, the vendor,
# the category and the buses.
# Usage: ardour_scan_test.sh BUNDLE WORKDIR MODE [NAME UID]
# NAME and UID are the processor class's name and id (32 hex digits) that
# the scanner must report; they default to the test gain effect's.
# MODE "plain": the module is not instrumented.
# MODE "preload=RUNTIME": the module is built with AddressSanitizer; the
# scanner is not, so RUNTIME (the sanitizer's shared runtime) is preloaded
# into it, which lets it load the instrumented module. Leak checks stay off:
# the leaks would be the scanner's own.
# MODE "tsan": skipped, since a module built with ThreadSanitizer cannot be
# loaded into a scanner that is not.
# Exit 77 means skipped (with the reason on standard output).
set -euo pipefail
bundle=$1
work=$2
mode=$3
name=${4:-Velmoranth Test Gain}
uid=${5:-7E1A00015A1E4C3B9D2F6E7011223344}
scanner=/usr/lib/ardour7/ardour-vst3-scanner

preload=""
case "$mode" in
  plain) ;;
  preload=*)
    preload=${mode#preload=}
    if [ ! -f "$preload" ]; then
      echo "SKIP: the sanitizer runtime $preload is missing, so the scanner cannot load the instrumented module"
      exit 77
    fi
    ;;
  tsan)
    echo "SKIP: the module is built with ThreadSanitizer; Ardour's scanner is not, and cannot load it"
    exit 77
    ;;
  *) echo "FAIL: unknown mode $mode"; exit 1 ;;
esac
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

environment=(HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" LD_LIBRARY_PATH=/usr/lib/ardour7)
limit=120
if [ -n "$preload" ]; then
  environment+=(LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0)
  limit=20
fi
status=0
output=$(env "${environment[@]}" timeout "$limit" "$scanner" -v -f "$copy" 2>&1) || status=$?
echo "$output"
if [ "$status" -ne 0 ]; then
  # With the sanitizer runtime preloaded, the scanner deadlocks in a system
  # library's exit handler (a locale lock taken in libp11-kit's destructor),
  # after it has unloaded the module and saved its cache. That hang is the
  # scanner's own; what it read is checked below all the same.
  if [ -n "$preload" ] && [ "$status" -eq 124 ] && grep -q "Saved VST3 plugin cache" <<<"$output"; then
    echo "NOTE: the scanner hung on exit after saving its cache (a known hang of the uninstrumented scanner under the preloaded sanitizer runtime)"
  else
    echo "FAIL: the scanner did not finish (status $status)"
    exit 1
  fi
fi

fail() { echo "FAIL: $1"; exit 1; }
grep -qF "Found Plugin: $name" <<<"$output" || fail "the scanner found no plug-in"
grep -q "media: kAudio dir: kInput type: kMain n_busses: 1" <<<"$output" || fail "no main audio input bus"
grep -q "media: kAudio dir: kOutput type: kMain n_busses: 1" <<<"$output" || fail "no main audio output bus"

cache=$(find "$work/home" -name '*.v3i' | head -n 1)
[ -n "$cache" ] || fail "the scanner wrote no cache file"
info=$(grep '<VST3Info' "$cache") || fail "the cache file has no VST3Info"
for expected in "uid=\"$uid\"" "name=\"$name\"" 'vendor="Tarvo Music"' \
  'category="Fx"' 'version="0.0.0"' 'sdk-version="VST 3.8.1"' 'n_inputs="2"' 'n_outputs="2"' \
  'n_aux_inputs="0"' 'n_midi_inputs="0"'; do
  grep -qF "$expected" <<<"$info" || fail "the cache file lacks $expected: $info"
done
echo "PASS: Ardour's scanner read the bundle"
