#!/usr/bin/env bash
# The C example built the two ways the README gives: its build line exactly as
# written (run from a folder that looks like the source tree with the build in
# ./build), and pkg-config on an installed copy. Each program must turn a tone
# file into the fixture model's words.
# Arguments: source folder, build folder, fixture folder, python.
set -euo pipefail
src="$1" bin="$2" fixtures="$3" python="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

line="$(grep -m1 '^    cc c-api/example.c' "$src/README.md" | sed 's/^    //')"
if [ -z "$line" ]; then
  echo "README.md has no build line for c-api/example.c" >&2
  exit 1
fi

# 400 Hz is "HI" and 1000 Hz "THERE" for the tone fixture.
"$python" - "$work/tones.wav" <<'PY'
import math, struct, sys, wave
rate = 16000
parts = [(0, 0.32), (400, 0.4), (0, 0.2), (1000, 0.32)]
frames = bytearray()
for freq, seconds in parts:
    for i in range(round(seconds * rate)):
        v = 0.3 * math.sin(2 * math.pi * freq * i / rate) if freq else 0.0
        frames += struct.pack("<h", round(v * 32767))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(bytes(frames))
PY

check() {
  local out
  out="$("$1" "$fixtures/ravel2-transducer" "$work/tones.wav")"
  echo "$out"
  if [ "$out" != "0: HI THERE" ]; then
    echo "$1: wrong transcript" >&2
    exit 1
  fi
}

mkdir "$work/tree"
ln -s "$src/c-api" "$work/tree/c-api"
ln -s "$bin" "$work/tree/build"
echo "+ $line"
(cd "$work/tree" && eval "$line")
check "$work/tree/example"

cmake --install "$bin" --prefix "$work/prefix" >/dev/null
pc="$(find "$work/prefix" -name tovana-c-api.pc)"
flags="$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs tovana-c-api)"
echo "+ cc c-api/example.c $flags"
cc "$src/c-api/example.c" $flags -o "$work/example-installed"
check "$work/example-installed"

# Neither program, nor the installed library, finds a library through the
# current folder.
bash "$(dirname "$0")/runpath_test.sh" "$work/tree/example" "$work/example-installed" "$work/prefix"
