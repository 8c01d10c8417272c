#!/usr/bin/env bash
# clang-format must leave the C++ sources unchanged; clang-tidy (.clang-tidy) must find nothing in
# the product's sources, checked over the build's compilation database.
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
((${#sources[@]})) || exit 0
clang-format --dry-run -Werror "${sources[@]}" || exit 1

db=build/cmake/compile_commands.json
[ -f "$db" ] || { echo "lint: $db is missing: run make build first" >&2; exit 1; }
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v -E '(^|/)(tests?|fuzz)/')
findings=$(printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 2 clang-tidy -p build/cmake --quiet 2>/dev/null | grep -E 'warning:|error:' | sort -u)
if [ -n "$findings" ]; then
  echo "$findings"
  exit 1
fi
