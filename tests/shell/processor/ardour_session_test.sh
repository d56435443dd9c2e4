#!/usr/bin/env bash
# Velmoranth in a real DAW: a headless Ardour 7 session (ardour7-lua with the
# dummy audio backend at 48000 Hz) scans the bundle, inserts the plug-in on a
# stereo track behind a known test signal, lists its eleven parameters and
# six factory presets and renders it dry and at its defaults. Then, by
# SCENARIO:
#   parameters  a parameter is set and rendered, more are set, and
#   presets     a factory preset is chosen (its values must show in Ardour)
#               and rendered, then edited,
# and in both the session is saved with those non-default values (each
# step its own Ardour process, as after a restart) and a
# fresh Ardour process reloads it: the values come back and the render
# equals the one before the save, bit for bit. Every render must differ from
# the one before it.
# Usage: ardour_session_test.sh BUNDLE WORKDIR MODE VST3_HOST SCENARIO
# MODE is that of ardour_scan_test.sh: the session runs only with a plain
# (uninstrumented) module. VST3_HOST is tools/vst3-host, used to ask the
# bundle what it offers before Ardour is started.
# Exit 77 means skipped (with the reason on standard output).
set -euo pipefail
bundle=$1
work=$2
mode=$3
vst3_host=$4
scenario=$5
here="$(cd "$(dirname "$0")" && pwd)/ardour_session"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
plugin=Velmoranth
skip() { echo "SKIP: $1"; exit 77; }
fail() { echo "FAIL: $1"; exit 1; }

[ "$mode" = plain ] || skip "the module is built with sanitizers ($mode); Ardour is not, so the session runs in the release build only"
command -v ardour7-lua >/dev/null || skip "ardour7-lua is missing (install Debian's ardour package: scripts/setup.sh)"
[ -x "$scanner" ] || skip "$scanner is missing (install Debian's ardour package: scripts/setup.sh)"
command -v python3 >/dev/null || skip "python3 is missing (scripts/setup.sh installs it)"

# Ardour creates a plug-in's edit controller from the class id the processor
# names; without that class in the factory it cannot instantiate the plug-in.
info=$("$vst3_host" info "$bundle" 2>&1) || fail "vst3-host info failed: $info"
grep -q 'category "Component Controller Class"' <<<"$info" ||
  skip "the bundle's factory has no controller class yet, so no host can instantiate the plug-in"

# A HOME, caches and configuration of our own, so that nothing of the user's
# is read or written; the test source script and the export preset go where
# Ardour looks for them.
rm -rf "$work"
config="$work/home/.config/ardour7"
mkdir -p "$work/home/.cache" "$config/scripts" "$config/export" "$work/vst3"
cp "$here/test_source.lua" "$config/scripts/"
cp "$here/float32.preset" "$config/export/"
cp -r "$bundle" "$work/vst3/"
work="$(cd "$work" && pwd)"
copy="$work/vst3/$(basename "$bundle")"
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config"

# Ardour discovers VST3 plug-ins from its scanner's cache only, and takes a
# cache only when it is newer than the module.
find "$copy" -name '*.so' -exec touch -d '-2 seconds' {} +
scan=$(LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f "$copy" 2>&1) || fail "the scanner failed: $scan"
grep -qF "Found Plugin: $plugin" <<<"$scan" || fail "Ardour's scanner does not report $plugin: $scan"

# One Ardour process running the session script: ardour7-lua -- session.lua
# ARGS..., its output in LABEL.log. Ardour 7.3 may hang instead of failing
# (for instance when a plug-in calls back into it while it holds the
# plug-in's process lock), so each runs under a time limit, and a hang or a
# crash names the last step reached.
run_phase() {
  local label=$1 status=0
  shift
  timeout 30 ardour7-lua -- "$here/session.lua" "$@" >"$work/$label.log" 2>&1 || status=$?
  grep -v '^\[ERROR\]: Ignored format' "$work/$label.log" || true
  local step
  step=$(grep '^step ' "$work/$label.log" | tail -n 1)
  [ "$status" -ne 124 ] || fail "Ardour hung in the $label phase at: $step"
  [ "$status" -le 128 ] || fail "Ardour crashed (signal $((status - 128))) in the $label phase at: $step"
  [ "$status" -eq 0 ] || fail "the $label phase ended with status $status"
  grep -q '^step done' "$work/$label.log" || fail "the $label phase stopped early"
}
session() { local label=$1; shift; run_phase "$label" render "$work" "$plugin" "$label" "$@"; }

renders="$work/renders"
wav() { find "$renders/$1" -name '*.wav' | head -n 1; }
compare() { python3 "$here/compare_wav.py" "$1" "$(wav "$2")" "$(wav "$3")" || fail "the renders $2 and $3 should be $1"; }
values() { awk -v tag="$2" '$1 == "value" && $2 == tag { $2 = ""; print }' "$work/$1.log"; }

run_phase build build "$work" "$plugin"
names=$(awk '$1 == "param" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' "$work/build.log" | paste -sd,)
[ "$names" = "Drive,Tone,Echo,Feedback,Spring,Tone,Pulse,Rate,Air,Width,Output" ] ||
  fail "Ardour lists the parameters \"$names\", not the eleven macros"
presets=$(awk '$1 == "preset" { $1 = ""; $NF = ""; sub(/^ +/, ""); sub(/ +$/, ""); print }' "$work/build.log" | paste -sd,)
[ "$presets" = "Golden Hour,Dry River,Palm Shadow,Last Light,Dub Mirage,Hotel Radio" ] ||
  fail "Ardour offers the presets \"$presets\", not the six factory presets"

session defaults
compare differ dry defaults
# The values saved turn the modulation off (pulse depth 6 and air amount 8
# at 0): the tremolo and vibrato run freely from the plug-in's activation,
# and how long Ardour runs the plug-in before a render starts is its own.
case "$scenario" in
  parameters)
    session parameter 0=0.8
    compare differ defaults parameter
    session saved 0=0.7 2=0.25 6=0 8=0 10=0.6 save
    compare differ parameter saved
    ;;
  presets)
    session preset "preset=Dub Mirage"
    # After the preset Ardour's controls show its values.
    expected=(0.18 0.35 0.72 0.8 0.42 0.28 0.15 0.35 0.55 0.9 0.82)
    got=($(awk '$1 == "value" && $2 == "preset" { print $NF }' "$work/preset.log"))
    [ "${#got[@]}" -eq 11 ] || fail "Ardour shows ${#got[@]} values after the preset, not 11"
    for i in "${!expected[@]}"; do
      awk -v a="${got[$i]}" -v b="${expected[$i]}" 'BEGIN { d = a - b; exit !(d < 1e-6 && d > -1e-6) }' ||
        fail "after the preset, parameter $i is ${got[$i]} in Ardour, not ${expected[$i]}"
    done
    compare differ defaults preset
    session saved "preset=Dub Mirage" 0=0.7 6=0 8=0 save
    compare differ preset saved
    ;;
  *) fail "unknown scenario $scenario" ;;
esac

# Saving and reloading needs the processor to save its own state.
if ! state=$("$vst3_host" render "$bundle" "$(wav dry)" "$work/state-probe.wav" --save-state "$work/state-probe" 2>&1); then
  if grep -q "could not save its state" <<<"$state"; then
    skip "the processor does not save its state yet, so the save and reload check cannot run (everything before it passed)"
  fi
  fail "vst3-host could not render the dry signal: $state"
fi

session reloaded
saved=$(values saved saved)
[ -n "$saved" ] || fail "the saved phase listed no values"
[ "$saved" = "$(values reloaded reloaded)" ] ||
  fail "the values after the reload differ from those saved: $(values reloaded reloaded)"
compare same saved reloaded
echo "PASS: Ardour inserts $plugin, renders its $scenario, saves and reloads them"
