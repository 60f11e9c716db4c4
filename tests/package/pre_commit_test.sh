#!/usr/bin/env bash
# pre_commit_test.sh SOURCE_DIR QUORVIN_CLEAN: runs the hooks of
# .pre-commit-hooks.yaml through pre-commit try-repo on the staged files of a
# scratch repository, with QUORVIN_CLEAN first on PATH.
set -euo pipefail
source_dir=$(realpath "$1") clean=$(realpath "$2")

command -v pre-commit >/dev/null || { echo "skipped: pre-commit is missing"; exit 77; }
command -v git >/dev/null || { echo "skipped: git is missing"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# holds FILE BYTES: FILE holds exactly BYTES (with \n for LF).
holds() { cmp -s "$1" <(printf '%b' "$2") || fail "$1 holds $(od -An -c "$1"), expected $(printf '%b' "$2" | od -An -c)"; }

export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config
PATH="$(dirname "$clean"):$PATH"
export PRE_COMMIT_HOME=$scratch/pre-commit-cache PATH
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org
mkdir -p "$HOME"

# The hooks as a repository of their own, so that the worktree's state does
# not matter.
hooks=$scratch/hooks
git init -q "$hooks"
cp "$source_dir/.pre-commit-hooks.yaml" "$hooks/"
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" commit -qm hooks

project=$scratch/project
git init -q "$project"
cd "$project"
mkdir sub
printf '<p>a   b</p>  \n' >page.html
printf '<p>c</p>   \n' >sub/OLD.HTM
printf '<p>clean</p>\n' >clean.htm
printf 'text  \n' >notes.txt
printf '<p>x   y</p>  \n' >unstaged.html
git add page.html sub/OLD.HTM clean.htm notes.txt

# pre-commit names the staged files one by one.
try() { pre-commit try-repo "$hooks" "$1" >"$scratch/out" 2>&1; }

status=0
try quorvin-clean-check || status=$?
[ "$status" -eq 1 ] || fail "the check hook exited $status: $(cat "$scratch/out")"
grep -q 'page.html' "$scratch/out" || fail "the check hook does not name page.html: $(cat "$scratch/out")"
holds page.html '<p>a   b</p>  \n'

status=0
try quorvin-clean || status=$?
# pre-commit fails a hook that changed files, so that they are staged again.
[ "$status" -eq 1 ] || fail "the fixing hook exited $status: $(cat "$scratch/out")"
holds page.html '<p>a b</p>\n'
holds sub/OLD.HTM '<p>c</p>\n'
holds clean.htm '<p>clean</p>\n'
holds notes.txt 'text  \n'
holds unstaged.html '<p>x   y</p>  \n'
leftovers=$(find . -path ./.git -prune -o -type f -print | grep -Ev '^\./(page\.html|sub/OLD\.HTM|clean\.htm|notes\.txt|unstaged\.html)$' || true)
[ -z "$leftovers" ] || fail "the fixing hook left files behind: $leftovers"

git add page.html sub/OLD.HTM
try quorvin-clean-check || fail "the check hook fails on cleaned files: $(cat "$scratch/out")"
echo "pre-commit hooks checked"
