#!/usr/bin/env bash
# completion_test.sh COMPLETION QUORVIN_CLEAN: sources the bash completion of
# quorvin-clean, alone and under the bash-completion package, completes a
# table of command lines in a scratch folder, and checks that every option of
# quorvin-clean --help is offered.
set -uo pipefail
completion=$(realpath "$1") clean=$(realpath "$2")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/site"
touch "$scratch/site.html" "$scratch/--odd.html" "$scratch/other.htm"

# complete LINE: what completing at the end of LINE offers, sorted, one a
# line. The words are split as readline splits them: at blanks, and "=" as a
# word of its own.
complete_line() {
  local line=$1
  COMP_LINE=$line COMP_POINT=${#line} COMP_TYPE=9 COMP_KEY=9
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local function
  function=$(complete -p quorvin-clean | sed -E 's/.*-F ([^ ]+).*/\1/')
  "$function" quorvin-clean "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# LINE|EXPECTED, EXPECTED being the completions separated by blanks.
cases=(
  "quorvin-clean --lin|--line-ends="
  "quorvin-clean --li|--like-window --line-ends="
  "quorvin-clean --line-ends=|auto crlf keep"
  "quorvin-clean --line-ends=k|keep"
  "quorvin-clean --line-ends |auto crlf keep"
  "quorvin-clean --markup=|classic html"
  "quorvin-clean --color=n|never"
  "quorvin-clean --no-|--no-backup --no-subfolders"
  "quorvin-clean --restore --f|--fail-fast --force"
  "quorvin-clean -V|-V"
  "quorvin-clean --mask |"
  "quorvin-clean --jobs |"
  "quorvin-clean -j |"
  "quorvin-clean --mask *.htm si|site site.html"
  "quorvin-clean --check ot|other.htm"
  "quorvin-clean -- --|--odd.html"
)

failures=0
run_cases() {
  local mode=$1 entry line expected actual
  for entry in "${cases[@]}"; do
    line=${entry%|*} expected=${entry##*|}
    actual=$(complete_line "$line" | paste -sd ' ')
    if [[ $actual != "$expected" ]]; then
      echo "FAIL ($mode): '$line' offers '$actual', expected '$expected'" >&2
      failures=$((failures + 1))
    fi
  done
  # Every option that --help names is offered after "-".
  local offered option
  offered=" $(complete_line "quorvin-clean -" | sed 's/=$//' | paste -sd ' ') "
  for option in $("$clean" --help | grep -E '^ {2,6}-' |
    grep -oE -- '^ +(-[A-Za-z], )?--?[A-Za-z][A-Za-z-]*' | grep -oE -- '--?[A-Za-z][A-Za-z-]*'); do
    if [[ $offered != *" $option "* ]]; then
      echo "FAIL ($mode): $option of --help is not offered" >&2
      failures=$((failures + 1))
    fi
  done
}

cd "$scratch" || exit 1
(
  # shellcheck source=/dev/null
  source "$completion"
  run_cases "alone"
  exit $((failures > 0))
) || failures=$((failures + 1))

with_package=/usr/share/bash-completion/bash_completion
if [[ -f $with_package ]]; then
  (
    # shellcheck source=/dev/null
    source "$with_package"
    # shellcheck source=/dev/null
    source "$completion"
    declare -F _init_completion >/dev/null || { echo "FAIL: bash-completion has no _init_completion" >&2; exit 1; }
    run_cases "bash-completion"
    exit $((failures > 0))
  ) || failures=$((failures + 1))
fi

[[ $failures -eq 0 ]] || exit 1
if [[ ! -f $with_package ]]; then
  echo "skipped: bash-completion is not installed; checked without it only"
  exit 77
fi
echo "completion checked alone and under bash-completion"
