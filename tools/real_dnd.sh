#!/usr/bin/env bash
# A real drag and drop on a virtual X server (Xvfb, no window manager) with
# two running copies of the desktop program, driven by xdotool:
#   1. from the image list of copy A onto the explorer pane of copy B: the
#      files arrive in B's folder (through A's temporary folder);
#   2. from a folder in B's explorer pane into B's image: the folder and
#      what it holds show up in B's image;
#   3. from the results of a search window of copy A onto the explorer
#      pane of copy B: the file arrives in B's folder;
#   4. from the same results onto a folder of A's image list: the entry
#      moves into that folder.
# Each copy writes where its views are and what its image's current folder
# holds to the file named by DRAVO_DRAG_PROBE (see MainWindow::DragProbeText).
#   tools/real_dnd.sh [DRAVOISO]   (default: build/release/src/ui/dravoiso)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/release/src/ui/dravoiso}")
for tool in Xvfb xdotool genisoimage; do
  command -v "$tool" >/dev/null || { echo "real_dnd: $tool is missing" >&2; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}" $(cat "$work/pids" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  # A copy with an edited image asks whether to save: it is not asked.
  sleep 0.5
  for pid in $(cat "$work/pids" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "real_dnd: FAILED: $*" >&2
  for f in "$work"/probe.*; do echo "--- $f" >&2; cat "$f" >&2 || true; done
  for f in "$work"/log.*; do echo "--- $f" >&2; tail -20 "$f" >&2 || true; done
  exit 1
}

# Our own X server on a display nobody uses: another one found there (or a
# server of ours that died) means trying the next number.
start_x() {
  local n=$1 _
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && return 1
  # -noreset: by default the server resets when its last client leaves (the
  # check below is one), and a copy connecting during the reset fails.
  Xvfb ":$n" -screen 0 1900x1500x24 -nolisten tcp -noreset >"$work/log.xvfb" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    if DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
      sleep 0.3
      kill -0 "$xvfb_pid" 2>/dev/null && return 0
      return 1
    fi
    sleep 0.1
  done
  kill "$xvfb_pid" 2>/dev/null
  return 1
}
display=
for _ in 1 2 3 4 5; do
  n=$((200 + RANDOM % 300))
  if start_x "$n"; then display=":$n"; pids+=("$xvfb_pid"); break; fi
done
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=$display

# The sender's image: a file and a folder with a file.
mkdir -p "$work/tree/PICS"
printf 'hello from A\n' >"$work/tree/NOTE.TXT"
head -c 30000 /dev/urandom >"$work/tree/PICS/ONE.BIN"
genisoimage -quiet -J -r -V DNDVOL -o "$work/a.iso" "$work/tree"

# Copy A: the image. Copy B: a new image; its explorer pane shows its home,
# which holds the folder "payload".
for who in a b; do
  mkdir -p "$work/home.$who" "$work/config.$who" "$work/tmp.$who"
done
mkdir -p "$work/home.b/ADDME/inner"
printf 'from the pane\n' >"$work/home.b/ADDME/inner/p.txt"

# start_copy WHO ARGS...: runs a copy and prints its window once shown. A
# copy that could not reach the X server (seen once on a loaded machine) is
# started again, three times at most.
start_copy() {
  local who=$1 pid id= _ try
  shift
  for try in 1 2 3; do
    HOME="$work/home.$who" XDG_CONFIG_HOME="$work/config.$who" TMPDIR="$work/tmp.$who" \
      QT_QPA_PLATFORM=xcb DRAVO_DRAG_PROBE="$work/probe.$who" \
      "$program" "$@" >"$work/log.$who" 2>&1 &
    pid=$!
    echo "$pid" >>"$work/pids"
    echo "$pid" >"$work/pid.$who"
    for _ in $(seq 100); do
      id=$(xdotool search --pid "$pid" --name "Dravo ISO Maker" 2>/dev/null | head -1) || true
      [ -n "$id" ] && { echo "$id"; return 0; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    grep -q "could not connect to display" "$work/log.$who" || break
    echo "real_dnd: copy $who could not connect (try $try)" >&2
  done
  return 1
}
win_a=$(start_copy a "$work/a.iso") || true
win_b=$(start_copy b) || true
pid_a=$(cat "$work/pid.a")
[ -n "$win_a" ] && [ -n "$win_b" ] || fail "the windows did not show"
xdotool windowmove "$win_a" 0 0 windowsize "$win_a" 900 900
xdotool windowmove "$win_b" 950 0 windowsize "$win_b" 900 900

# probe WHO KEY: "X Y" (or the entry lines for KEY=entry), once the copy
# has written it after the move.
probe() {
  local who=$1 key=$2 line=
  for _ in $(seq 60); do
    line=$(grep "^$key " "$work/probe.$who" 2>/dev/null | head -1 | cut -d' ' -f2-) || true
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.1
  done
  return 1
}
sleep 1.2  # the probes are rewritten every half second

# drag X1 Y1 X2 Y2: press, small moves past the drag distance, over to the
# target in steps, a pause for the drop target's answer, release.
drag() {
  local x1=$1 y1=$2 x2=$3 y2=$4 i
  xdotool mousemove "$x1" "$y1"
  sleep 0.2
  xdotool mousedown 1
  sleep 0.2
  for i in 3 6 10 15 20 30; do xdotool mousemove "$((x1 + i))" "$((y1 + i / 3))"; sleep 0.05; done
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove "$((x1 + (x2 - x1) * i / 8))" "$((y1 + (y2 - y1) * i / 8))"
    sleep 0.08
  done
  xdotool mousemove "$x2" "$y2"
  sleep 0.5
  xdotool mousemove "$((x2 + 2))" "$((y2 + 1))"
  sleep 0.7
  xdotool mouseup 1
}

# 1. Image entry of A onto B's explorer pane.
read -r ax ay < <(probe a image_row0) || fail "no rows in A's list"
read -r bx by < <(probe b explorer_empty) || fail "no explorer list in B"
# A release that comes before the target answered is a cancelled drag: on a
# busy machine the drag is tried again (three times at most).
arrived() {
  local _
  for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
  return 1
}
# drag_until N X1 Y1 X2 Y2 CHECK...: drag N, tried until CHECK holds (three
# times at most); fails with CHECK still false.
drag_until() {
  local n=$1 x1=$2 y1=$3 x2=$4 y2=$5 attempt
  shift 5
  for attempt in 1 2 3; do
    drag "$x1" "$y1" "$x2" "$y2"
    arrived "$@" && return 0
    echo "real_dnd: drag $n, attempt $attempt: nothing arrived" >&2
  done
  return 1
}
drag_until 1 "$ax" "$ay" "$bx" "$by" test -e "$work/home.b/PICS/ONE.BIN" || true
[ -e "$work/home.b/PICS/ONE.BIN" ] || fail "the dragged folder did not arrive in B's pane folder"
cmp -s "$work/tree/PICS/ONE.BIN" "$work/home.b/PICS/ONE.BIN" || fail "the file arrived changed"
# It came through A's temporary folder, which A keeps until it exits.
compgen -G "$work/tmp.a/DravoISO_*/PICS" >/dev/null || fail "no drag folder in A's temporary folder"
echo "real_dnd: image list of copy A -> explorer pane of copy B: ok"

# 2. B's explorer folder "ADDME" (the first row) into B's image.
sleep 1.0
read -r px py < <(probe b explorer_row0) || fail "no rows in B's explorer list"
read -r ix iy < <(probe b image_empty) || fail "no image list in B"
drag_until 2 "$px" "$py" "$ix" "$iy" grep -qx "entry ADDME" "$work/probe.b" || true
grep -qx "entry ADDME" "$work/probe.b" || fail "the pane's folder did not arrive in B's image"
echo "real_dnd: explorer pane of copy B -> image of copy B: ok"

# open_search WHO: a search window of the copy over the folder its list
# shows (a click on the list's empty space leaves no row selected), moved
# below the windows and started: it lists every entry below that folder.
open_search() {
  local who=$1 pid search= _
  pid=$(cat "$work/pid.$who")
  read -r ex ey < <(probe "$who" image_empty) || fail "no image list in $who"
  xdotool mousemove "$ex" "$ey" click 1
  sleep 0.3
  read -r sx sy < <(probe "$who" list_search) || fail "no Search button in $who's list toolbar"
  xdotool mousemove "$sx" "$sy" click 1
  for _ in $(seq 50); do
    search=$(xdotool search --pid "$pid" --name '^Search' 2>/dev/null | head -1) || true
    [ -n "$search" ] && break
    sleep 0.1
  done
  [ -n "$search" ] || fail "no search window in $who"
  xdotool windowmove "$search" 0 930
  sleep 1.2
  read -r gx gy < <(probe "$who" search_start) || fail "$who's search window is not probed"
  xdotool mousemove "$gx" "$gy" click 1
  sleep 1.2
}

# 3. A search row of copy A onto B's explorer pane.
sleep 1.0
open_search a
read -r rx ry < <(probe a search_row_ONE.BIN) || fail "the search found no ONE.BIN"
drag_until 3 "$rx" "$ry" "$bx" "$by" test -e "$work/home.b/ONE.BIN" || true
[ -e "$work/home.b/ONE.BIN" ] || fail "the search result did not arrive in B's pane folder"
cmp -s "$work/tree/PICS/ONE.BIN" "$work/home.b/ONE.BIN" || fail "the search result arrived changed"
echo "real_dnd: search results of copy A -> explorer pane of copy B: ok"

# A leaves its temporary folders behind only until it exits.
kill "$pid_a"
for _ in $(seq 50); do kill -0 "$pid_a" 2>/dev/null || break; sleep 0.1; done
if compgen -G "$work/tmp.a/DravoISO_*" >/dev/null; then fail "A left its temporary folders behind"; fi

# 4. A search row onto a folder of the same image (a new copy A): NOTE.TXT
# onto PICS, the list's first row, moves it there.
win_a=$(start_copy a "$work/a.iso") || fail "copy A did not start again"
xdotool windowmove "$win_a" 0 0 windowsize "$win_a" 900 900
sleep 1.2
open_search a
read -r nx ny < <(probe a search_row_NOTE.TXT) || fail "the search found no NOTE.TXT"
read -r fx fy < <(probe a image_row0) || fail "no rows in A's list"
drag_until 4 "$nx" "$ny" "$fx" "$fy" grep -qx "entry PICS/NOTE.TXT" "$work/probe.a" || true
grep -qx "entry PICS/NOTE.TXT" "$work/probe.a" || fail "the search result did not move into PICS"
sleep 0.6
if grep -qx "entry NOTE.TXT" "$work/probe.a"; then fail "the moved search result stayed in place"; fi
echo "real_dnd: search results of copy A -> folder of A's image: ok"
echo "real_dnd: ok"
