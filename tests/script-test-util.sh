# Sourced by the shell tests: a work folder removed at exit, and fail(), which
# reports a failure and lets the test go on; a test ends with `exit "$failed"`.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
