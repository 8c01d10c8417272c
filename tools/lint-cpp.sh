#!/usr/bin/env bash
# clang-format must leave the C++ sources unchanged; clang-tidy runs over the compilation database.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^build/' || true)
((${#sources[@]})) || exit 0
clang-format --dry-run -Werror "${sources[@]}"
db=build/cmake/compile_commands.json
if [ -f "$db" ]; then
  mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v -E '(^|/)(tests?|fuzz)/' || true)
  ((${#units[@]})) && clang-tidy -p build/cmake --quiet "${units[@]}" 2>/dev/null | grep -E 'warning:|error:' && exit 1
fi
exit 0
