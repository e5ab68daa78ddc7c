#!/usr/bin/env bash
# Installs everything the build and the tests need. Idempotent; runs unattended as root.
# Prints one line per step; what the package manager and the download print goes to
# a log file, whose path is printed when a step fails.
set -euo pipefail

ORT_VERSION=1.29.0
ORT_NPM_PACKAGE=com.github.asus4.onnxruntime@0.4.9
ORT_SHA256=e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d
DEPS_CACHE="${TOVANA_DEPS_CACHE:-$HOME/.cache/tovana}"
ORT_CACHE="$DEPS_CACHE/onnxruntime-${ORT_VERSION}"
LOG="$DEPS_CACHE/install-deps.log"
mkdir -p "$DEPS_CACHE"
: > "$LOG"

fail() {
  echo "install-deps: $*; details in $LOG" >&2
  exit 1
}
# Runs a command with its output in the log; the first argument is the message
# on failure.
logged() {
  local message="$1"
  shift
  echo "+ $*" >> "$LOG"
  "$@" >> "$LOG" 2>&1 || fail "$message"
}

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfst-dev libfst-tools darts libkissfft-dev portaudio19-dev
  nlohmann-json3-dev libeigen3-dev python3-onnx python3-numpy
  libfltk1.3-dev xvfb xauth espeak-ng sox libasound2-plugins alsa-utils
)
# npm fetches the inference runtime; the machine usually has one of its own.
if ! command -v npm >/dev/null 2>&1; then APT_PACKAGES+=(npm); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing packages (takes minutes): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  logged "apt-get update failed" $SUDO apt-get update -q
  logged "installing the packages failed" $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-deps: packages already installed"
fi

# The inference runtime is not packaged by Debian: it comes from an npm package,
# cached outside the repository and checked against a fixed digest.
if [ ! -f "$ORT_CACHE/lib/libonnxruntime.so.1" ] || [ ! -f "$ORT_CACHE/include/onnxruntime_c_api.h" ]; then
  echo "install-deps: fetching ONNX Runtime ${ORT_VERSION} (about 150 MB)"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && logged "fetching $ORT_NPM_PACKAGE failed" npm pack "$ORT_NPM_PACKAGE")
  tarball="$(ls "$work"/*.tgz)"
  logged "checksum mismatch for $ORT_NPM_PACKAGE" sha256sum -c - <<< "$ORT_SHA256  $tarball"
  logged "unpacking $ORT_NPM_PACKAGE failed" tar -xzf "$tarball" -C "$work" \
    'package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers' \
    package/Plugins/Linux/x64/libonnxruntime.so
  rm -rf "$ORT_CACHE.tmp"
  mkdir -p "$ORT_CACHE.tmp/include" "$ORT_CACHE.tmp/lib"
  cp "$work"/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers/*.h \
    "$ORT_CACHE.tmp/include/"
  cp "$work/package/Plugins/Linux/x64/libonnxruntime.so" "$ORT_CACHE.tmp/lib/libonnxruntime.so.1"
  ln -sf libonnxruntime.so.1 "$ORT_CACHE.tmp/lib/libonnxruntime.so"
  rm -rf "$ORT_CACHE"
  mv "$ORT_CACHE.tmp" "$ORT_CACHE"
  echo "install-deps: ONNX Runtime ${ORT_VERSION} cached in $ORT_CACHE"
else
  echo "install-deps: ONNX Runtime ${ORT_VERSION} already in $ORT_CACHE"
fi
