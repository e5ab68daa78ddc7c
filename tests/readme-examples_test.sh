#!/usr/bin/env bash
# Runs the README's examples as written. A line "<!-- example NAME[,NAME...] FILE -->"
# before an indented block appends the block to FILE in each named example's
# folder. There, commands.sh runs first (with bash, in the folder), config.c is
# compiled into tests/readme-example-runner.c after the core configuration, and
# the program must print the folder's expected.txt on the test samples, and
# without.txt without the example's lines; the other files are the example's
# data. An example made only of function-body.c (the core of the C example) is
# compiled as a function body. The model, the token tables and the expected
# texts come from tests/fixtures/make_readme_examples.py: every example there
# must be in the README and the other way round.
# Arguments: source folder, build folder, fixture folder.
set -euo pipefail
src="$1" bin="$2" fixtures="$3/readme-examples"
source "$(dirname "$0")/script-test-util.sh"

awk -v work="$work" '
  function finish() {
    if (state == 1) { print "README.md:" marker ": the marker has no indented block"; bad = 1 }
    state = 0
  }
  $1 == "<!--" && $2 == "example" && $5 == "-->" && NF == 5 {
    finish()
    n = split($3, names, ",")
    file = $4
    marker = NR
    for (i = 1; i <= n; ++i) system("mkdir -p \"" work "/" names[i] "\"")
    state = 1
    blanks = 0
    next
  }
  state && /^    / {
    for (i = 1; i <= n; ++i) {
      out = work "/" names[i] "/" file
      for (k = 0; state == 2 && k < blanks; ++k) print "" >> out
      print substr($0, 5) >> out
      close(out)
    }
    state = 2
    blanks = 0
    next
  }
  state && /^[ \t]*$/ { ++blanks; next }
  state { finish() }
  END { finish(); exit bad }
' "$src/README.md"

cc_flags=(-std=gnu11 -Wall -Wextra -Werror -I"$src" -L"$bin/c-api" -ltovana-c-api
          -Wl,-rpath,"$bin/c-api")

for dir in "$fixtures"/*/; do
  name="$(basename "$dir")"
  [ "$name" = model ] && continue
  [ -d "$work/$name" ] || fail "$name: no example of that name in README.md"
done

: > "$work/empty.c"
cc "$src/tests/readme-example-runner.c" -DREADME_EXAMPLE="\"$work/empty.c\"" "${cc_flags[@]}" \
  -o "$work/core-only"

for dir in "$work"/*/; do
  name="$(basename "$dir")"
  dir="${dir%/}"
  if [ -f "$dir/function-body.c" ]; then
    cat > "$dir/body.c" <<'EOF'
#include <string.h>
#include "c-api/c-api.h"
void Body(const float *samples, int32_t n);
void Body(const float *samples, int32_t n) {
#include "function-body.c"
}
EOF
    echo "+ $name: compile"
    cc -fsyntax-only -std=gnu11 -Wall -Wextra -Werror -I"$src" "$dir/body.c" ||
      fail "$name: the code does not compile"
    continue
  fi
  if [ ! -d "$fixtures/$name" ]; then
    fail "$name: no fixture folder (tests/fixtures/make_readme_examples.py)"
    continue
  fi
  for f in "$fixtures/$name"/*; do
    [ -e "$dir/$(basename "$f")" ] || cp "$f" "$dir/"
  done
  ln -s "$fixtures/model/encoder.onnx" "$fixtures/model/decoder.onnx" \
    "$fixtures/model/joiner.onnx" "$dir/"
  if [ -f "$dir/commands.sh" ]; then
    echo "+ $name: commands.sh"
    (cd "$dir" && bash -euo pipefail commands.sh) || { fail "$name: commands.sh failed"; continue; }
  fi
  echo "+ $name: config.c"
  cc "$src/tests/readme-example-runner.c" -DREADME_EXAMPLE="\"$dir/config.c\"" \
    "${cc_flags[@]}" -o "$dir/runner" || { fail "$name: config.c does not compile"; continue; }
  for run in runner:expected core-only:without; do
    program="${run%%:*}" want="$(cat "$dir/${run#*:}.txt")"
    [ "$program" = core-only ] && program="../core-only"
    got="$(cd "$dir" && "./$program" "$fixtures/hi-world.f32" 2> "$dir/stderr")" || true
    echo "  ${run#*:}: $got"
    [ "$got" = "$want" ] || fail "$name: ${run#*:} '$want', got '$got'"
    if [ -s "$dir/stderr" ]; then
      cat "$dir/stderr" >&2
      fail "$name: messages on stderr"
    fi
  done
done
exit "$failed"
