#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it in the current folder.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target tovana-desktop >/dev/null
cd "$here"
exec "$root/build/desktop-app/tovana-desktop" "$@"
