# Shared by the bench scripts that take their own work folder ($work) and
# number of runs ($runs): timing, medians, alternating comparisons and the
# many-file test tree.
# shellcheck shell=bash

# t CMD...: milliseconds CMD took (its output and exit status dropped: a
# grep that finds nothing is timed like one that does).
t() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
# median < numbers
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# compare NAME_A 'CMD_A' NAME_B 'CMD_B': the two shell commands in turn,
# $runs times each; the medians in ms and their ratio.
compare() {
  : >"$work/a"; : >"$work/b"
  for _ in $(seq "$runs"); do
    t sh -c "$2" >>"$work/a"
    t sh -c "$4" >>"$work/b"
  done
  local a b
  a=$(median <"$work/a"); b=$(median <"$work/b")
  printf '%-34s %6d ms   %-26s %6d ms   ratio %s\n' "$1" "$a" "$3" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
}

# make_many_tree DIR FILES FOLDERS: FILES small text files (0 to 499 bytes)
# with long names, spread over FOLDERS folders of DIR.
make_many_tree() {
  mkdir -p "$1"
  python3 - "$1" "$2" "$3" <<'P'
import os, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per = -(-files // folders)
n = 0
for d in range(folders):
    p = f'{root}/folder_{d:04d}'
    os.makedirs(p, exist_ok=True)
    for f in range(per):
        if n == files: break
        with open(f'{p}/file_{n:07d}_some_longer_name.txt', 'w') as fh: fh.write('x' * (n % 500))
        n += 1
P
}
