#!/usr/bin/env bash
# check_package.sh CPACK CPACK_CONFIG VERSION SOURCE_DIR: builds the .deb into
# a scratch folder, checks its fields, dependencies and files, unpacks it with
# dpkg -x, runs the unpacked quorvin-clean on a small tree, and last runs
# lintian on it, failing on any error or warning.
set -euo pipefail
cpack=$1 config=$2 version=$3 source_dir=$4

for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$config" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/quorvin_"$version"_*.deb)
[ -f "${debs[0]}" ] || fail "no quorvin_${version}_*.deb in $(ls "$scratch/out")"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
for name in Maintainer Section Description; do
  [ -n "$(field "$name")" ] || fail "no $name"
done
depends=$(field Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] ||
    fail "Depends lacks $lib: $depends"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/bin/quorvin usr/bin/quorvin-clean; do
  [ -x "$root/$file" ] || fail "no program $file"
done
# A compressed manual page for each program, and no page left uncompressed.
for program in "$root"/usr/bin/*; do
  page=$root/usr/share/man/man1/$(basename "$program").1.gz
  [ -f "$page" ] || fail "no manual page $(basename "$page")"
  gzip -t "$page" || fail "$(basename "$page") is no gzip file"
done
uncompressed=$(find "$root/usr/share/man" -type f ! -name '*.gz')
[ -z "$uncompressed" ] || fail "uncompressed manual pages: $uncompressed"

# The copyright file gives LICENSE's holder, years and terms.
docs=$root/usr/share/doc/quorvin
[ -f "$docs/copyright" ] || fail "no copyright file"
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
grep -qx "Copyright: $holder" "$docs/copyright" || fail "the copyright file does not name $holder"
grep -v -e '^Copyright' -e '^MIT License' -e '^$' "$source_dir/LICENSE" | while IFS= read -r line; do
  grep -qxF " $line" "$docs/copyright" || fail "the copyright file lacks the licence's line: $line"
done
# The changelog's latest entry is this version, so that a new version needs one.
[ -f "$docs/changelog.gz" ] || fail "no changelog.gz"
latest=$(gzip -dc "$docs/changelog.gz" | head -n 1)
[[ $latest == "quorvin ($version) "* ]] || fail "the changelog's latest entry is $latest, not $version"

completion=$root/usr/share/bash-completion/completions/quorvin-clean
[ -f "$completion" ] || fail "no bash completion"
bash -c 'source "$1" && complete -p quorvin-clean' _ "$completion" >/dev/null ||
  fail "the bash completion sets no completion for quorvin-clean"
desktop=$root/usr/share/applications/quorvin.desktop
[ -f "$desktop" ] || fail "no desktop entry"
grep -Eq '^Exec=quorvin( |$)' "$desktop" || fail "the desktop entry does not start quorvin"
icons=("$root"/usr/share/icons/hicolor/*/apps/quorvin.*)
[ -f "${icons[0]}" ] || fail "no icon"
# Nothing of the build tree may come along.
extra=$(cd "$root" && find . -type f |
  grep -Ev '^\./usr/(bin|share/(man|applications|icons|doc/quorvin|bash-completion/completions))/' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"
if ldd "$root/usr/bin/quorvin" | grep -q 'not found'; then fail "quorvin lacks libraries"; fi

clean=$root/usr/bin/quorvin-clean
[ "$("$clean" --version)" = "quorvin-clean $version" ] || fail "--version: $("$clean" --version)"

export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config
mkdir -p "$HOME" "$scratch/tree/sub"
printf '<p>a   b</p>  \r\n' >"$scratch/tree/index.htm"
printf 'x  \r\n' >"$scratch/tree/sub/page.htm"
"$clean" -j 1 "$scratch/tree" >"$scratch/run.out" || fail "the run: $(cat "$scratch/run.out")"
[ "$(cat "$scratch/tree/index.htm")" = $'<p>a b</p>\r' ] || fail "index.htm not cleaned"
[ "$(cat "$scratch/tree/sub/page.htm")" = $'x\r' ] || fail "sub/page.htm not cleaned"
[ -f "$scratch/tree/index.htm.bak" ] || fail "no backup"
"$clean" --restore >/dev/null || fail "--restore"
[ "$(cat "$scratch/tree/index.htm")" = $'<p>a   b</p>  \r' ] || fail "index.htm not restored"

if ! command -v lintian >/dev/null; then
  echo "skipped: lintian is missing; everything else was checked"
  exit 77
fi
status=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -Eq '^[EW]: ' "$scratch/lintian.out"; then
  cat "$scratch/lintian.out" >&2
  fail "lintian (status $status)"
fi
echo "package $(basename "$deb") checked, lintian clean"
