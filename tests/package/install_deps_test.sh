#!/usr/bin/env bash
# install_deps_test.sh SOURCE_DIR: runs scripts/install-deps against stand-ins
# for dpkg-query, apt-get, sudo and sleep, and checks that it waits while
# another apt holds a lock, gives up after its time-out, and fails on every
# other failure.
set -uo pipefail
script=$(realpath "$1")/scripts/install-deps

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
stubs=$scratch/bin
mkdir "$stubs"

# dpkg-query: every package is missing unless FAKE_INSTALLED is set.
cat >"$stubs/dpkg-query" <<'STUB'
#!/usr/bin/env bash
[ -n "${FAKE_INSTALLED:-}" ] && printf 'install ok installed'
STUB
# apt-get: logs its arguments; update fails FAKE_LOCKED times as apt does when
# another apt holds the lists' lock (-1: always), or as FAKE_UPDATE says.
cat >"$stubs/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_LOG"
case " $* " in
  *" update "*)
    locked=$(cat "$FAKE_STATE" 2>/dev/null || echo "${FAKE_LOCKED:-0}")
    if [ "$locked" != 0 ]; then
      [ "$locked" -gt 0 ] && echo $((locked - 1)) >"$FAKE_STATE"
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
      exit 100
    fi
    [ "${FAKE_UPDATE:-ok}" = ok ] || { echo "E: $FAKE_UPDATE" >&2; exit 100; }
    ;;
  *" install "*) [ "${FAKE_INSTALL:-ok}" = ok ] || { echo "E: $FAKE_INSTALL" >&2; exit 100; } ;;
esac
exit 0
STUB
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$stubs/sudo"
printf '#!/usr/bin/env bash\nexec /bin/sleep 0.05\n' >"$stubs/sleep"
chmod +x "$stubs"/*

# NAME|ENVIRONMENT|STATUS|UPDATES|INSTALLS|STDERR: the exit status, how many
# updates and installs apt-get saw, and a text standard error must hold.
cases=(
  "all installed|FAKE_INSTALLED=1|0|0|0|"
  "free|FAKE_LOCKED=0|0|1|1|"
  "locked twice|FAKE_LOCKED=2|0|3|1|waiting for another apt"
  "locked past the time-out|FAKE_LOCKED=-1 QUORVIN_APT_LOCK_TIMEOUT=1|100|*|0|Could not get lock"
  "update fails|FAKE_UPDATE=Temporary_failure_resolving|100|1|0|Temporary_failure_resolving"
  "install fails|FAKE_INSTALL=Unable_to_acquire_the_dpkg_frontend_lock|100|1|1|Unable_to_acquire"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name environment want_status want_updates want_installs want_stderr <<<"$entry"
  log=$scratch/$RANDOM.log
  : >"$log"
  status=0
  # shellcheck disable=SC2086
  env -i PATH="$stubs:/usr/bin:/bin" FAKE_LOG="$log" FAKE_STATE="$log.state" $environment \
    timeout 20 bash "$script" >"$log.out" 2>"$log.err" || status=$?
  updates=$(grep -Ec '(^| )update( |$)' "$log")
  installs=$(grep -Ec '(^| )install( |$)' "$log")
  problems=()
  [ "$status" = "$want_status" ] || problems+=("exit status $status")
  [ "$want_updates" = "*" ] || [ "$updates" = "$want_updates" ] || problems+=("$updates updates")
  [ "$installs" = "$want_installs" ] || problems+=("$installs installs")
  [ -z "$want_stderr" ] || grep -q "$want_stderr" "$log.err" || problems+=("standard error lacks '$want_stderr'")
  # Every apt-get call waits for the dpkg locks.
  if grep -v -- '-o DPkg::Lock::Timeout=' "$log" | grep -q .; then problems+=("a call without DPkg::Lock::Timeout"); fi
  if [ ${#problems[@]} -gt 0 ]; then
    echo "FAIL ($name): ${problems[*]}; apt-get saw: $(paste -sd ';' "$log"); stderr: $(cat "$log.err")" >&2
    failures=$((failures + 1))
  fi
done
# Package names as arguments are what it installs, instead of the build's list.
log=$scratch/named.log
: >"$log"
status=0
env -i PATH="$stubs:/usr/bin:/bin" FAKE_LOG="$log" FAKE_STATE="$log.state" \
  timeout 20 bash "$script" debootstrap >"$log.out" 2>&1 || status=$?
installed=$(grep -E '(^| )install( |$)' "$log" | sed 's/.* --no-install-recommends //')
if [ "$status" != 0 ] || [ "$installed" != debootstrap ]; then
  echo "FAIL (named): exit status $status, installed '$installed'; output: $(cat "$log.out")" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "install-deps checked"
