#!/usr/bin/env bash
# Fails when dravoiso-cli's --help and its manual page disagree: a command
# (also vdisc's own) that one lists and the other does not, or an option of
# a command that is in its --help and has no .TP entry in the command's
# .SS section of the manual page, or the other way round.
#   man_vs_help.sh DRAVOISO-CLI MANPAGE.1 COMPLETION.bash
# The options are read from --help by the bash completion's own reader
# (_dravoiso_cli_help), so the completion and this test see the same list.
set -euo pipefail
cli=$1 man=$2 completion=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$(realpath "$cli")" "$work/bin/dravoiso-cli"
export PATH=$work/bin:$PATH
# shellcheck source=/dev/null
. "$completion"

# "COMMAND<TAB>OPTION" and "COMMAND<TAB>" lines for every command --help
# lists, the top level being the empty command. -h/--help of a command is
# documented once, at the top.
help_entries() {
  local -a path=("$@")
  local kind name
  printf '%s\t\n' "${path[*]}"
  while read -r kind name; do
    case $kind in
      opt)
        if [ ${#path[@]} -eq 0 ] || { [ "$name" != -h ] && [ "$name" != --help ]; }; then
          printf '%s\t%s\n' "${path[*]}" "$name"
        fi
        ;;
      sub) help_entries "${path[@]}" "$name" ;;
    esac
  done < <(_dravoiso_cli_help "${path[@]}")
}

# The same lines from the manual page: .SH OPTIONS holds the top level's
# options, each .SS under .SH COMMANDS one command, the first words of each
# .TP tag its options.
man_entries() {
  LC_ALL=C awk '
    function clean(s) {
      gsub(/\\-/, "-", s); gsub(/\\f[BIRP]/, "", s); gsub(/\\e/, "", s); gsub(/"/, "", s)
      return s
    }
    /^\.SH/ {
      section = clean(substr($0, 5)); cmd = ""
      scope = section == "OPTIONS" ? "top" : section == "COMMANDS" ? "commands" : ""
      if (scope == "top") print "\t"
      next
    }
    /^\.SS/ && scope == "commands" {
      cmd = clean(substr($0, 5)); gsub(/^ +| +$/, "", cmd)
      print cmd "\t"
      next
    }
    /^\.TP/ { tag = 1; next }
    tag {
      tag = 0
      if (scope == "" || (scope == "commands" && cmd == "")) next
      line = " " clean($0)
      sub(/^ \.[A-Z]+/, " ", line)
      while (match(line, /[ ,|[(]--?[A-Za-z][A-Za-z0-9-]*/)) {
        print cmd "\t" substr(line, RSTART + 1, RLENGTH - 1)
        line = substr(line, RSTART + RLENGTH)
      }
    }
  ' "$1"
}

# compare MANPAGE: prints the differences, fails when there are any.
compare() {
  help_entries | LC_ALL=C sort -u >"$work/help"
  man_entries "$1" | LC_ALL=C sort -u >"$work/man"
  local only_help only_man
  only_help=$(LC_ALL=C comm -23 "$work/help" "$work/man" | sed 's/^\t/(top level)\t/; s/\t$/\t(the command)/')
  only_man=$(LC_ALL=C comm -13 "$work/help" "$work/man" | sed 's/^\t/(top level)\t/; s/\t$/\t(the command)/')
  [ -z "$only_help" ] && [ -z "$only_man" ] && return 0
  [ -z "$only_help" ] || printf 'In --help but not in %s:\n%s\n' "$(basename "$1")" "$only_help"
  [ -z "$only_man" ] || printf 'In %s but not in --help:\n%s\n' "$(basename "$1")" "$only_man"
  return 1
}

# The readers themselves: both sides must find the commands and options
# that are sure to be there, so an empty reading cannot pass as agreement.
help_entries >"$work/check"
man_entries "$man" >>"$work/check"
for expected in $'\t--version' $'ls\t-R' $'edit\t--rm' $'vdisc create\t--blank' $'extract\t--overwrite'; do
  [ "$(grep -cxF "$expected" "$work/check")" = 2 ] || {
    echo "man_vs_help: reading of --help or the manual page lost '${expected/$'\t'/ }'" >&2
    exit 1
  }
done

# And a page that lacks an option or names one too many must fail.
sed '/^\.SS ls$/,/^\.SS/{/^\.BR \\-R ", " \\-\\-recursive$/s/.*/.B \\-\\-recurse/}' "$man" >"$work/broken.1"
if compare "$work/broken.1" >"$work/broken.out"; then
  echo "man_vs_help: a page with ls --recurse for --recursive passed" >&2
  exit 1
fi
grep -q $'ls\t--recursive' "$work/broken.out" && grep -q $'ls\t--recurse' "$work/broken.out" || {
  cat "$work/broken.out" >&2
  echo "man_vs_help: the differences of the broken page were not both named" >&2
  exit 1
}

compare "$man"
echo "man page and --help agree: $(cut -f1 "$work/help" | sort -u | wc -l) commands, $(awk -F'\t' '$2 != ""' "$work/help" | wc -l) options"
