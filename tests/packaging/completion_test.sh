#!/usr/bin/env bash
# The bash completion of dravoiso-cli, driven as bash drives it: the
# subcommands and options --help lists, option values, and paths inside an
# image made by genisoimage for ls, extract and edit's --rm and --rename.
# The zsh completion the same way, with zsh's completion builtins stubbed.
#   completion_test.sh DRAVOISO-CLI COMPLETION.bash _COMPLETION.zsh
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The completions run dravoiso-cli as the shell finds it.
mkdir "$work/bin"
ln -s "$(realpath "$1")" "$work/bin/dravoiso-cli"
export PATH=$work/bin:$PATH
# shellcheck source=/dev/null
. "$2"
zsh_completion=$3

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

subcommands=$(dravoiso-cli --help | awk '/^Subcommands:/ {s = 1; next} s && /^  [^ ]/ {print $1}')
# shellcheck disable=SC2086
expect "" -- $subcommands
expect ed -- edit
expect vdisc "" -- create info extract
expect ls "$img" - -- -h --help -R --recursive --json --fs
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

# The zsh completion, with zsh's completion builtins standing in as
# functions that print what they were given.
zsh_expect() {
  local -a words=() want=()
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  want=("$@")
  local got want_text
  got=$(zsh -f -c '
    compadd() {
      while [[ $1 == -* && $1 != -- ]]; do [[ $1 == -S ]] && shift; shift; done
      [[ $1 == -- ]] && shift
      (( $# )) && print -rl -- "$@"
    }
    _describe() { local -a pairs; pairs=("${(@P)4}"); print -rl -- "${pairs[@]%%:*}"; }
    _files() { print -r -- "(files)"; }
    _call_program() { shift; "$@"; }
    words=("$@"); CURRENT=$#; PREFIX=${words[CURRENT]}
    source "$ZSH_COMPLETION"
  ' zsh dravoiso-cli "${words[@]}" 2>&1 | tr '\n' ' ')
  want_text=$(printf '%s ' "${want[@]}")
  if [ "$got" != "$want_text" ]; then
    echo "FAIL: zsh: dravoiso-cli ${words[*]}|  gave '$got', expected '$want_text'"
    failures=$((failures + 1))
  fi
}
export ZSH_COMPLETION=$zsh_completion
zsh_expect "" -- $subcommands
zsh_expect vdisc "" -- create info extract
zsh_expect ls "$img" --j -- -h --help -R --recursive --json --fs
zsh_expect edit "$img" --rm "" -- 'docs/' 'Sub\ Dir/' 'readme.txt'
zsh_expect edit "$img" --rename /Sub -- '/Sub\ Dir/'
zsh_expect extract "$img" /docs/ -- /docs/b.txt
zsh_expect build -o "" -- '(files)'
[ "$failures" = 0 ] && echo "completion checks passed"
[ "$failures" = 0 ]
