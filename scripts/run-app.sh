#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it in the current folder.
# JOBS sets the number of build jobs (default: every core).
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
echo "Checking dependencies..."
"$root/scripts/install-deps.sh"
echo "Configuring..."
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
# The first build takes minutes: the build tool's own [n/m] progress lines show.
echo "Building the dictation program with $jobs jobs..."
cmake --build "$root/build" -j"$jobs" --target tovana-desktop
cd "$here"
exec "$root/build/desktop-app/tovana-desktop" "$@"
