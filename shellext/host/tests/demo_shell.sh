#!/usr/bin/env bash
# The host against the signed-in demo program and its mounted disk: the
# extension libraries and the host lie in an install folder beside the main
# program (a link to it), the main program admits the host by its
# Application.ini [IPC] ShellHostPrograms, the host registers both libraries
# and shows the drive's menu of a file and the overlays of the disk's
# shared folders (the host reads their folder first, as a file manager
# does, and the program knows an item once its folder was read); the run
# then ends in order.
# Usage: demo_shell.sh <source-dir> <build-dir> <host> <overlay-library> <menu-library>
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/kd-demo-shell.XXXXXX")"
demo=""
stop_demo() {
  if [[ -n "$demo" ]]; then
    kill -TERM "$demo" 2>/dev/null || true
    wait "$demo" || true
    demo=""
  fi
}
trap 'stop_demo; rm -rf "$work"' EXIT
out="$work/out.txt"
: > "$out"
run="$work/demo-run"

KD_BUILD_DIR="$build_dir" KD_DEMO_DIR="$run" "$source_dir/scripts/demo" --headless > "$out" 2>&1 &
demo=$!

fail() { echo "FAILED: $1"; cat "$out"; exit 1; }
# Until the sign-in completed and the disk is mounted; tail follows the file
# by inotify.
until_line() {
  timeout 250 grep -q -m1 "$1" <(tail -n +1 -f "$out") || fail "$2"
}
until_line "Server Time: " "the program did not sign in"
until_line "demo: W: is mounted at " "the disk was not mounted"
until_line "demo: the sync folder .* holds:" "the sync folder did not receive the server folder"

# The install folder: the main program (a link), the libraries, the host.
install="$work/install"
mkdir -p "$install" "$work/machine"
ln -s "$build_dir/NuExplorer/Vesper/KelmoDriveExplorer" "$install/KelmoDriveExplorer"
cp "$3" "$4" "$5" "$install/"
host="$install/$(basename "$3")"
overlay="$install/$(basename "$4")"
menu="$install/$(basename "$5")"
printf '[IPC]\nShellHostPrograms=%s\n' "$host" >> "$run/data/Tavvo Kelmo Drive/Application.ini"

# The demo's profile, its disk at $HOME/KelmoDrive-W (W:).
run_host() {
  HOME="$run" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" \
    KELMODRIVE_MACHINE_REGISTRY="$work/machine" "$host" "$@"
}
run_host register user "$menu" >> "$out" 2>&1 || fail "the menu library was not registered"
run_host register "$overlay" >> "$out" 2>&1 || fail "the overlay library was not registered"

disk="$run/KelmoDrive-W"
menu_out="$(run_host menu "$menu" "$disk/My Drive/Documents/Welcome.txt" 2>&1)" || fail "menu: $menu_out"
# The drive information reaches a freshly loaded library on its own thread,
# after the first questions may have been answered without it; a file manager
# asks again on the drive's change notice, the host by being run again (a
# bounded number of times: each run waits for the program's answers).
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  overlay_out="$(run_host overlay "$overlay" /tmp "$disk/Collaborative Drive/Handbook" \
    "$disk/Collaborative Drive/Team Plans" "$disk/Collaborative Drive/Handbook/rules.txt" 2>&1)" ||
    fail "overlay: $overlay_out"
  grep -q 'Handbook: TAVVO' <<< "$overlay_out" && break
done
stop_demo
echo "$menu_out"
echo "$overlay_out"

# The drive's submenu for a file of the user's own drive.
grep -qx "Tavvo Kelmo Drive Explorer >" <<< "$menu_out" || fail "no drive submenu: $menu_out"
for entry in "Share Link" "Lock"; do
  grep -qx "  $entry" <<< "$menu_out" || fail "no '$entry' in the menu: $menu_out"
done
# A read-only shared folder, a shared folder of another owner, one of its
# files and a local folder.
grep -qx 'C:\\tmp: -' <<< "$overlay_out" || fail "a local folder shows an overlay: $overlay_out"
grep -qx 'W:\\Collaborative Drive\\Handbook: TAVVOKELMODRIVE03.ReadonlyOverlayIcon, TAVVOKELMODRIVE04.MemberReceivedOverlayIcon' \
  <<< "$overlay_out" || fail "the read-only shared folder's overlays: $overlay_out"
grep -qx 'W:\\Collaborative Drive\\Team Plans: TAVVOKELMODRIVE04.MemberReceivedOverlayIcon' <<< "$overlay_out" ||
  fail "the shared folder's overlay: $overlay_out"
grep -qx 'W:\\Collaborative Drive\\Handbook\\rules.txt: -' <<< "$overlay_out" || fail "the file's overlay: $overlay_out"
grep -q "KelmoDriveExplorer ended with 0" "$out" || fail "the program did not end with 0"
! findmnt --mountpoint "$disk" > /dev/null || fail "the disk is still mounted"
echo "demo_shell: passed"
