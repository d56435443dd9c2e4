#!/usr/bin/env bash
# vst3-host edit: a bad command line exits 2; a bundle whose controller has
# no editor exits 1 with a message; the product's bundle, under Xvfb, gives
# a PNG of the attached editor at its starting size (720 x 560).
# Usage: edit_command_test.sh VST3_HOST XVFB_RUN BUNDLE NO_EDITOR_BUNDLE WORK_DIR
set -euo pipefail
host=$1 xvfb=$2 bundle=$3 plain=$4 work=$5
mkdir -p "$work"
png="$work/editor.png"
rm -f "$png"

status=0
"$host" edit >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "edit without a bundle: status $status, expected 2"; exit 1; }
status=0
"$host" edit "$bundle" --screenshot >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "--screenshot without a file: status $status, expected 2"; exit 1; }

run() { "$xvfb" -a -s "-noreset -screen 0 1600x1200x24" "$host" edit "$@"; }

status=0
message=$(run "$plain" --screenshot "$work/none.png" 2>&1) || status=$?
[ "$status" -eq 1 ] || { echo "a bundle without an editor: status $status, expected 1"; exit 1; }
case "$message" in *"vst3-host: "*) ;; *) echo "no message for a bundle without an editor: $message"; exit 1 ;; esac

run "$bundle" --screenshot "$png"
[ -s "$png" ] || { echo "no screenshot written"; exit 1; }
# PNG signature, then the IHDR chunk's width and height.
header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
[ "${header:0:16}" = "89504e470d0a1a0a" ] || { echo "not a PNG: $header"; exit 1; }
[ "${header:32:16}" = "000002d000000230" ] || { echo "not 720 x 560: ${header:32:16}"; exit 1; }
echo "edit: screenshot $png"
