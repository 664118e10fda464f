#!/usr/bin/env bash
# Runs the examples of docs/jobs.md as a packager would: the job file (the
# first xml block), the guest (the first sh block) and the recipe (the second
# sh block), against the built programs. Passes when the recipe's job
# finishes successfully and kavlor-check finds no error in the example.
# Usage: run_guide_examples.sh GUIDE BUILD_DIR
set -euo pipefail
guide=$1
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Nth fenced block of the given language.
block() {
  awk -v lang="$1" -v want="$2" '
    $0 == "```" lang { n++; inside = (n == want); next }
    /^```/ { inside = 0; next }
    inside { print }' "$guide"
}

block xml 1 >"$work/my_vbox_job.xml"
block sh 1 >"$work/my_guest.sh"
block sh 2 >"$work/recipe.sh"
for f in my_vbox_job.xml my_guest.sh recipe.sh; do
  [ -s "$work/$f" ] || { echo "no example for $f in $guide" >&2; exit 1; }
done
# The recipe names the build tree build/demo under the current directory.
mkdir -p "$work/build"
ln -s "$build_dir" "$work/build/demo"
cd "$work"
set +e
output=$(bash recipe.sh 2>&1)
status=$?
set -e
printf '%s\n' "$output"
[ "$status" -eq 0 ] || { echo "the recipe ended with status $status" >&2; exit 1; }
if grep -q ': error: ' <<<"$output"; then
  echo "kavlor-check found an error in the example" >&2
  exit 1
fi
grep -q '^zivra-client: finished, exit status 0' <<<"$output" || { echo "no finished job" >&2; exit 1; }
grep -q 'uploads 1,' <<<"$output" || { echo "the upload did not reach the client" >&2; exit 1; }
grep -q 'The job finished successfully' <<<"$output" || { echo "no closing sentence" >&2; exit 1; }
echo "1 passed, 0 failed"
