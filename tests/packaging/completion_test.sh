#!/usr/bin/env bash
# The bash completion of dravoiso-cli, driven as bash drives it: the
# subcommands and options --help lists, option values, and paths inside an
# image made by genisoimage for ls, extract and edit's --rm and --rename.
# The zsh completion must at least parse.
#   completion_test.sh DRAVOISO-CLI COMPLETION.bash _COMPLETION.zsh
set -uo pipefail
export DRAVO_CLI_PROGRAM=$1
# shellcheck source=/dev/null
. "$2"
zsh_completion=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/Sub Dir/deep" "$work/tree/docs"
echo a >"$work/tree/readme.txt"
echo b >"$work/tree/Sub Dir/a file.txt"
echo c >"$work/tree/docs/b.txt"
genisoimage -quiet -R -J -o "$work/t.iso" "$work/tree" || exit 1
img=$work/t.iso

failures=0
# expect WORD... -- REPLY...: completing the last word gives exactly REPLY...
expect() {
  local -a words=() want=()
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  want=("$@")
  COMP_WORDS=(dravoiso-cli "${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _dravoiso_cli
  local got want_text
  got=$(printf '<%s>' "${COMPREPLY[@]}" | tr '\n' ' ')
  want_text=$(printf '<%s>' "${want[@]}")
  if [ "$got" != "$want_text" ]; then
    echo "FAIL: dravoiso-cli ${words[*]}|  gave $got, expected $want_text"
    failures=$((failures + 1))
  fi
}

subcommands=$("$DRAVO_CLI_PROGRAM" --help | awk '/^Subcommands:/ {s = 1; next} s && /^  [^ ]/ {print $1}')
# shellcheck disable=SC2086
expect "" -- $subcommands
expect ed -- edit
expect vdisc "" -- create info extract
expect ls "$img" - -- -h --help -R --recursive --json
expect edit "$img" --re -- --rename
expect build --rock "" -- on off
expect convert "" -- iso2bin bin2iso any2iso any2bin
# In-image paths, one folder level at a time, folders ending in /.
expect edit "$img" --rm "" -- "docs/" "readme.txt" 'Sub\ Dir/'
expect edit "$img" --rm /S -- '/Sub\ Dir/'
expect edit "$img" --rename '/Sub\ Dir/' -- '/Sub\ Dir/a\ file.txt' '/Sub\ Dir/deep/'
expect edit "$img" --label x --rm /r -- /readme.txt
expect extract "$img" -o out /docs/ -- /docs/b.txt
expect extract "$img" /readme.txt /d -- /docs/
expect ls "$img" /do -- /docs/
# The value of an option is not taken for the image.
expect edit "$img" --add "$work/tree/docs" --rm /docs/ -- /docs/b.txt

if ! zsh -n "$zsh_completion"; then
  echo "FAIL: the zsh completion does not parse"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] && echo "completion checks passed"
[ "$failures" = 0 ]
