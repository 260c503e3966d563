#!/usr/bin/env bash
# The run command end to end: scripts/demo --headless brings the servers and
# the program up, the program starts the sign-in (the login window's first
# page loads), and SIGTERM ends the program in order (exit 0) and stops the
# servers.
# Usage: demo_run.sh <source-dir> <build-dir>
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/kd-demo-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT
out="$work/out.txt"
: > "$out"

KD_BUILD_DIR="$build_dir" KD_DEMO_DIR="$work/demo-run" "$source_dir/scripts/demo" --headless > "$out" 2>&1 &
demo=$!

# Until the program's main window is up (tail follows the file by inotify); the
# script builds first, which takes a while when the tree changed since the
# last build.
if ! timeout 250 grep -q -m1 "First Page load end(200)" <(tail -n +1 -f "$out"); then
  echo "the program did not come up:"; cat "$out"; kill -TERM "$demo" 2>/dev/null || true; wait "$demo" || true
  exit 1
fi
kill -TERM "$demo"
status=0
wait "$demo" || status=$?
cat "$out"
fail() { echo "FAILED: $1"; exit 1; }
# The script ends as SIGTERM ends it; the program's own end is in its output.
[[ $status -eq 143 ]] || fail "scripts/demo ended with $status"
grep -q "Main window is ready" "$out" || fail "the main window did not come up"
grep -q "Quit app because ENDSESSION_LOGOFF" "$out" || fail "no orderly quit"
grep -q "KelmoDriveExplorer ended with 0" "$out" || fail "the program did not end with 0"
grep -q "demo: stopped" "$out" || fail "the servers were not stopped"
# (the bracket keeps this grep from finding its own command line)
if grep -las -- "$work/demo-run/serv[e]rs" /proc/[0-9]*/cmdline > /dev/null; then
  fail "a server of the run is still running"
fi
echo "demo_run: passed"
