#!/usr/bin/env bash
# The run command end to end: scripts/demo --headless brings the servers and
# the program up, the account stored beforehand signs in by itself (the
# program's log and both request logs show it), its disk is mounted at
# demo-run/KelmoDrive-W with the demo tree in it, a file of it reads through
# the mount, and SIGTERM ends the program in order (exit 0) without a logout
# at the authentication service, takes the disk down and stops the servers.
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

# Until the sign-in completed (the drive login event logs the server's time)
# and the disk is mounted (the script says so); tail follows the file by
# inotify. The script builds first, which takes a while when the tree changed
# since the last build.
until_line() {
  if ! timeout 250 grep -q -m1 "$1" <(tail -n +1 -f "$out"); then
    echo "$2:"; cat "$out"; kill -TERM "$demo" 2>/dev/null || true; wait "$demo" || true
    exit 1
  fi
}
until_line "Server Time: " "the program did not sign in"
until_line "demo: W: is mounted at " "the disk was not mounted"
until_line "demo: the sync folder .* holds:" "the sync folder did not receive the server folder"
mount_dir="$work/demo-run/KelmoDrive-W"
# The disk's root and the demo tree, listed through the mount.
root_listing="$(ls -1 "$mount_dir" 2>&1 || true)"
documents_listing="$(ls -1 "$mount_dir/My Drive/Documents" 2>&1 || true)"
# A file of it read through the mount (its bytes come from the drive API).
welcome_text="$(cat "$mount_dir/My Drive/Documents/Welcome.txt" 2>&1 || true)"
# The stored sync pair, attached after the sign-in: the server folder came
# down into the local one.
synced_text="$(cat "$work/demo-run/Sync/Welcome.txt" 2>&1 || true)"
control_port="$(sed -n 's|^demo: test server control https://127.0.0.1:\([0-9]*\).*|\1|p' "$out")"
requests() {
  curl -sS --fail --cacert "$work/demo-run/servers/ca.crt" "https://127.0.0.1:$control_port$1" || echo "[]"
}
auth_log="$(requests /control/auth/requests)"
drive_log="$(requests /control/requests)"
kill -TERM "$demo"
status=0
wait "$demo" || status=$?
cat "$out"
fail() { echo "FAILED: $1"; exit 1; }
# The script ends as SIGTERM ends it; the program's own end is in its output.
[[ $status -eq 143 ]] || fail "scripts/demo ended with $status"
grep -q "Main window is ready" "$out" || fail "the main window did not come up"
grep -q "kd-demo-account: stored 100001" "$out" || fail "the demo account was not stored beforehand"
grep -q "100001(Name: Demo User, Nickname: ) has logged in." "$out" || fail "no drive login of the demo user"
grep -Eq "Server Time: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.000\+0900" "$out" ||
  fail "no server time of the drive login"
# The stored session was checked at the authentication service, and the
# drive API answered the signed-in client.
python3 - "$auth_log" "$drive_log" <<'PY' || fail "the request logs do not show the sign-in and the read"
import json, sys
auth, drive = json.loads(sys.argv[1]), json.loads(sys.argv[2])
checked = [r for r in auth if r.get("path") == "/api/tokenInfo/get" and r.get("status") == 200]
answered = [r for r in drive if r.get("status") == 200]
if not checked: sys.exit("no session check in the auth log: %s" % auth)
if not answered: sys.exit("no answered drive request: %s" % drive)
downloads = [r for r in drive if r.get("method") == "GET" and r.get("path", "").startswith("/download/")
             and r.get("status") in (200, 206)]
if not downloads:
  sys.exit("the read through the mount downloaded nothing: %s" % [(r.get("path"), r.get("status")) for r in drive])
PY
grep -qx "My Drive" <<< "$root_listing" || fail "the disk's root does not list My Drive: $root_listing"
grep -qx "demo:   My Drive" "$out" || fail "the script did not list the disk's root"
grep -qx "Welcome.txt" <<< "$documents_listing" || fail "My Drive/Documents does not list Welcome.txt: $documents_listing"
[[ "$welcome_text" == "Welcome to the drive." ]] || fail "Welcome.txt read through the mount: $welcome_text"
grep -q "^demo: My Drive/Documents/Welcome.txt reads: Welcome to the drive.$" "$out" ||
  fail "the script did not read Welcome.txt"
grep -q "Add '.*Sync' <-> '\\\\My Drive\\\\Documents' 1:1 sync" "$out" || fail "the sync pair was not attached"
[[ "$synced_text" == "Welcome to the drive." ]] || fail "Welcome.txt in the sync folder: $synced_text"
grep -q "Quit app because ENDSESSION_LOGOFF" "$out" || fail "no orderly quit"
# The end of the session signs out locally: the authentication service
# heard of no logout.
python3 - "$work/demo-run/servers/auth-requests.json" <<'PY' || fail "the auth log shows a logout at the quit"
import json, sys
requests = json.load(open(sys.argv[1]))
if not requests: sys.exit("the auth log was not kept")
logouts = [r for r in requests if "logout" in r.get("path", "").lower()]
if logouts: sys.exit("logout requests: %s" % logouts)
PY
grep -q "KelmoDriveExplorer ended with 0" "$out" || fail "the program did not end with 0"
grep -q "demo: stopped" "$out" || fail "the servers were not stopped"
# (the bracket keeps this grep from finding its own command line)
if grep -las -- "$work/demo-run/serv[e]rs" /proc/[0-9]*/cmdline > /dev/null; then
  fail "a server of the run is still running"
fi
! findmnt --mountpoint "$mount_dir" > /dev/null || fail "the disk is still mounted"
echo "demo_run: passed"
