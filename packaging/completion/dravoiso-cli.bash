# bash completion for dravoiso-cli                       -*- shell-script -*-
#
# Completes subcommands and options as the program's own --help lists them
# (so a new option completes without a change here), local files for image
# and output arguments, and paths inside the image, read with
# "dravoiso-cli ls", for ls, extract and search and for edit's --rm,
# --rename, --cp and --mv. Needs nothing from the bash-completion package.

# _dravoiso_cli_help [SUBCOMMAND...]: what "dravoiso-cli SUBCOMMAND... --help"
# lists, one "opt NAME", "val NAME" (an option that takes a value) or
# "sub NAME" a line. The options are the names that start a line of the
# Options section (or of an option group's section) and the long options
# the description names (edit takes its operations as they come and lists
# them there).
_dravoiso_cli_help() {
  dravoiso-cli "$@" --help 2>/dev/null | LC_ALL=C awk '
    /^Usage:/ { usage = 1; next }
    /^[A-Z][A-Za-z]*:$/ { section = $0; next }
    !usage {
      line = $0
      while (match(line, /(^|[^A-Za-z0-9-])--[a-z][a-z0-9-]*/)) {
        name = substr(line, RSTART, RLENGTH)
        sub(/^[^-]/, "", name)
        print "opt " name
        line = substr(line, RSTART + RLENGTH)
      }
      next
    }
    /^  -/ && section != "Subcommands:" {
      n = split($1, names, ",")
      for (i = 1; i <= n; ++i) sub(/[{=[].*/, "", names[i])  # "--flag{false}", "--opt=..."
      for (i = 1; i <= n; ++i) print "opt " names[i]
      # "--label TEXT": a value follows the name.
      if (substr($0, 3 + length($1), 2) ~ /^ [^ ]/)
        for (i = 1; i <= n; ++i) print "val " names[i]
    }
    /^  [^ ]/ && section == "Subcommands:" { print "sub " $1 }
  ' | awk '!seen[$0]++'
}

# _dravoiso_cli_entries IMAGE PREFIX: the entries inside IMAGE whose path
# starts with PREFIX, one folder level at a time; folders end in "/".
_dravoiso_cli_entries() {
  local image=$1 prefix=$2 lead="" folder kind size date time path
  [ -f "$image" ] || return 0
  if [ "${prefix#/}" = "$prefix" ]; then
    lead=/ # typed without the leading slash: answer without it too
    prefix=/$prefix
  fi
  folder=${prefix%/*}
  dravoiso-cli ls "$image" "${folder:-/}" 2>/dev/null |
    while read -r kind size date time path; do
      case $path in "$prefix"*) ;; *) continue ;; esac
      [ "$kind" = d ] && path=$path/
      printf '%s\n' "${path#"$lead"}"
    done
}

_dravoiso_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # The subcommand (and vdisc's own subcommand), what its --help lists,
  # and the positional words typed so far.
  local i=1 word subcmd=() positional=() listed=() wants_value=0
  while [ "$i" -lt "$COMP_CWORD" ] && [[ ${COMP_WORDS[i]} != -* ]]; do
    subcmd+=("${COMP_WORDS[i]}")
    ((++i))
    [ "${subcmd[0]-}" = vdisc ] && [ ${#subcmd[@]} -lt 2 ] && continue
    break
  done
  mapfile -t listed < <(_dravoiso_cli_help "${subcmd[@]}")
  # Options that take the next word as their value: those whose help line
  # names a value, and edit's operations.
  local value_options=" $(printf '%s\n' "${listed[@]}" | sed -n 's/^val //p' | tr '\n' ' ') "
  [ "${subcmd[0]-}" = edit ] && value_options+=" --add --mkdir --rm --rename --cp --mv --label --joliet --rock --udf --iso-level --text --serial-pvd --serial-svd --boot-load --save-as --fs "
  for (( ; i < COMP_CWORD; ++i)); do
    word=${COMP_WORDS[i]}
    if [ "$wants_value" = 1 ]; then wants_value=0; continue; fi
    case $word in
      -*) [[ $value_options == *" $word "* ]] && wants_value=1 ;;
      *) positional+=("$word") ;;
    esac
  done

  local entry_prefix=${cur//\\/}
  entry_prefix=${entry_prefix#[\"\']}

  # Paths inside the image.
  local image=${positional[0]-}
  image=${image//\\/}
  local -a found=()
  case "${subcmd[0]-}:$prev" in
    edit:--rm | edit:--rename | edit:--cp | edit:--mv) ;;
    ls:* | extract:* | search:*)
      if [ "$wants_value" = 1 ] || [ ${#positional[@]} -eq 0 ] || [[ $cur == -* ]]; then image=""; fi
      [ "${subcmd[0]-}" = extract ] || [ ${#positional[@]} -le 1 ] || image=""
      ;;
    *) image="" ;;
  esac
  if [ -n "$image" ]; then
    mapfile -t found < <(_dravoiso_cli_entries "$image" "$entry_prefix")
    for word in "${found[@]}"; do COMPREPLY+=("$(printf '%q' "$word")"); done
    [[ ${COMPREPLY[*]} == */ && ${#COMPREPLY[@]} -eq 1 ]] && compopt -o nospace 2>/dev/null
    return 0
  fi

  # Option values that are words of their own.
  case $prev in
    --rock | --joliet | --udf) mapfile -t COMPREPLY < <(compgen -W "on off" -- "$cur"); return 0 ;;
    --fs) mapfile -t COMPREPLY < <(compgen -W "auto udf iso joliet" -- "$cur"); return 0 ;;
    --iso-level) mapfile -t COMPREPLY < <(compgen -W "1 2" -- "$cur"); return 0 ;;
    --blank) mapfile -t COMPREPLY < <(compgen -W "cd-r cd-rw" -- "$cur"); return 0 ;;
    --serial-pvd | --serial-svd) mapfile -t COMPREPLY < <(compgen -W "keep" -- "$cur"); return 0 ;;
    -o | --output | --boot | --device | --from | --session | --add | --boot-load | --save-as)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    --label | --name | --text | --after | --before | --speed | --capacity | --audio | --mkdir) return 0 ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(printf '%s\n' "${listed[@]}" | sed -n 's/^opt //p')" -- "$cur")
    return 0
  fi
  local subs
  subs=$(printf '%s\n' "${listed[@]}" | sed -n 's/^sub //p')
  if [ -n "$subs" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$subs" -- "$cur")
    return 0
  fi
  case ${subcmd[0]-} in
    convert)
      if [ ${#positional[@]} -eq 0 ]; then
        mapfile -t COMPREPLY < <(compgen -W "iso2bin bin2iso any2iso any2bin" -- "$cur")
        return 0
      fi
      ;;
    read-cd | burn | blank)
      if [ ${#positional[@]} -eq 0 ]; then
        mapfile -t COMPREPLY < <(compgen -W "$(compgen -G '/dev/sr*')" -- "$cur")
        return 0
      fi
      ;;
    drives) return 0 ;;
  esac
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _dravoiso_cli dravoiso-cli
