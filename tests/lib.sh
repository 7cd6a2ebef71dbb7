# Shared by the shell tests: source it after `set -u` (bash). Gives a scratch folder $work that is
# removed on exit (with any background job still running), a failure count, and the checks below.
# A test ends with `finish "what passed"`, which exits 1 after any failure.

work=$(mktemp -d)
failures=0
cleanup() {
  local pids
  pids=$(jobs -p)
  [ -z "$pids" ] || kill $pids 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect STATUS CMD...: runs CMD, checks its exit status, keeps its output in $work/out and $work/err
expect() {
  local want=$1; shift
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want: $(cat "$work/err")"
}
stderr_has() { grep -q -- "$1" "$work/err" || fail "stderr lacks '$1': $(cat "$work/err")"; }
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
size() { stat -c %s "$1"; }

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$*"
}
