#!/usr/bin/env bash
# scripts/install-deps.sh on stand-ins for the package manager and npm: one line
# per step on stdout, the tools' own output in the log, and on a failure a
# message naming the log.
# Argument: source folder.
set -euo pipefail
src="$1"
source "$(dirname "$0")/script-test-util.sh"

mkdir "$work/bin"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
for p in ${MISSING:-}; do [ "${!#}" = "$p" ] && exit 1; done
echo "install ok installed"
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*"
if [ -n "${APT_FAIL:-}" ] && [ "$1" = install ]; then echo "E: Unable to locate package" >&2; exit 100; fi
STUB
printf '#!/usr/bin/env bash\nexec "$@"\n' > "$work/bin/sudo"
printf '#!/usr/bin/env bash\necho "npm notice packing $*"\necho not-the-runtime > package.tgz\n' \
  > "$work/bin/npm"
chmod +x "$work/bin"/*

# Runs the script with a fresh cache; sets out, err, rc.
run() {
  rm -rf "$work/cache"
  mkdir -p "$work/cache"
  if [ "$1" = cached ]; then
    mkdir -p "$work/cache/onnxruntime-1.29.0/lib" "$work/cache/onnxruntime-1.29.0/include"
    touch "$work/cache/onnxruntime-1.29.0/lib/libonnxruntime.so.1" \
      "$work/cache/onnxruntime-1.29.0/include/onnxruntime_c_api.h"
  fi
  shift
  rc=0
  env PATH="$work/bin:$PATH" TOVANA_DEPS_CACHE="$work/cache" "$@" \
    bash "$src/scripts/install-deps.sh" > "$work/out" 2> "$work/err" || rc=$?
  out="$(cat "$work/out")" err="$(cat "$work/err")" log="$(cat "$work/cache/install-deps.log" 2>/dev/null || true)"
}
expect() {  # name, condition
  if ! eval "$2"; then
    fail "$1: $2"
    printf 'stdout:\n%s\nstderr:\n%s\nlog:\n%s\n' "$out" "$err" "$log" >&2
  fi
}
logname="$work/cache/install-deps.log"

run cached
expect "installed" '[ $rc = 0 ] && [ -z "$err" ] && [ "$out" = "install-deps: packages already installed
install-deps: ONNX Runtime 1.29.0 already in $work/cache/onnxruntime-1.29.0" ]'

run cached MISSING="sox xauth"
expect "installing" '[ $rc = 0 ] && [ -z "$err" ] && [ "$out" = "install-deps: installing packages (takes minutes): xauth sox
install-deps: ONNX Runtime 1.29.0 already in $work/cache/onnxruntime-1.29.0" ]'
expect "installing, log" '[[ "$log" == *"apt-get install -y -q --no-install-recommends xauth sox"* ]]'

run cached MISSING=sox APT_FAIL=1
expect "package failure" '[ $rc != 0 ] && [ "$out" = "install-deps: installing packages (takes minutes): sox" ]'
expect "package failure, message" \
  '[ "$err" = "install-deps: installing the packages failed; details in $logname" ]'
expect "package failure, log" '[[ "$log" == *"E: Unable to locate package"* ]]'

run fetch
expect "checksum" '[ $rc != 0 ] && [ "$out" = "install-deps: packages already installed
install-deps: fetching ONNX Runtime 1.29.0 (about 150 MB)" ]'
expect "checksum, message" '[[ "$err" == "install-deps: checksum mismatch for "*"; details in $logname" ]]'
expect "checksum, log" '[[ "$log" == *"npm notice packing"* && "$log" == *FAILED* ]]'
[ ! -e "$work/cache/onnxruntime-1.29.0" ] || fail "a runtime that failed its checksum was cached"
exit "$failed"
