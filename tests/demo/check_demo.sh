#!/usr/bin/env bash
# Runs scripts/demo on a built tree and checks that it shows everything
# working: the job finishes with status 0, its intermediate upload reaches
# the client (answered with status 0, not -163), and the guest's web page
# answers over TCP through the forwarded host port.
# Usage: check_demo.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set +e
output=$(KAVLOR_DEMO_BUILD=$2 KAVLOR_DEMO_DIR=$work KAVLOR_DEMO_STATUS_LINE=0 \
  "$source_dir/scripts/demo" 2>&1)
status=$?
set -e
printf '%s\n' "$output"
fail() {
  echo "demo check: $*" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
grep -q '^zivra-client: finished, exit status 0.*uploads 1,' <<<"$output" || fail "no upload counted"
transcript=$(sed -n 's/^Transcript: *//p' <<<"$output")
grep -q '"event":"upload","name":"partial_checksum.txt","exists":true,.*"status":0' "$transcript" ||
  fail "the upload did not reach the client: $(grep '"upload"' "$transcript")"
grep -q '^Web page: .* answered: demo guest: fraction done' <<<"$output" ||
  fail "the forwarded web port did not answer"
timeline=$(sed -n 's/^Timeline: *\([^ ]*\) .*/\1/p' <<<"$output")
grep -q 'class="band running"' "$timeline" || fail "no timeline with the VM running in $timeline"
rsvg-convert --format=png --output="$work/timeline.png" "$timeline" || fail "the timeline does not render"
echo "1 passed, 0 failed"
