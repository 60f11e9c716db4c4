# bash completion for quorvin-clean                          -*- shell-script -*-
# Works with the bash-completion package and without it.

_quorvin_clean() {
  local cur prev words cword split=false
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]:-}
    # COMP_WORDBREAKS splits --opt=value into --opt, = and value.
    if [[ $cur == = ]]; then
      cur="" split=true
    elif [[ $prev == = ]] && ((cword >= 2)); then
      prev=${COMP_WORDS[COMP_CWORD - 2]} split=true
    elif [[ $cur == --*=* ]]; then
      prev=${cur%%=*} cur=${cur#*=} split=true
    fi
  fi

  # Values of the options that take one.
  local values=""
  case $prev in
    --line-ends) values="auto crlf keep" ;;
    --markup) values="html classic" ;;
    --color) values="always never auto" ;;
    --mask | -j | --jobs) return ;;
  esac
  if [[ -n $values ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
    return
  fi
  $split && return

  local i
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -- ]] && break
  done
  if [[ $cur == -* ]] && ((i == cword)); then
    local options="--mask --plain --no-subfolders --no-backup --skip-protected
      --keep-line-ends --line-ends= --markup= --like-window --allow-no-match
      --fail-fast --break-links -j --jobs --check --json -q --quiet --restore
      --force --diff --color= --remove-backups -h --help -V --version -"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi

  # Operands: folders and files.
  if declare -F _filedir >/dev/null; then
    _filedir
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _quorvin_clean quorvin-clean
