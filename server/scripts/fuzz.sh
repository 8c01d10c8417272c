#!/usr/bin/env bash
# Builds the body-reader fuzz target with clang (libFuzzer) and runs it.
# Usage: server/scripts/fuzz.sh [seconds, default 60]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${VELMORA_FUZZ_BUILD:-/tmp/velmora-fuzz-build}"
command -v clang++ >/dev/null || { echo "clang++ is needed for the fuzz target" >&2; exit 1; }
CXX=clang++ cmake -S "$here" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --target velmora-body-fuzz -j"$(nproc)"
mkdir -p "$out/corpus"
printf '{"flow":"f","profile":{"name":"x","consent":true}}' >"$out/corpus/seed1"
printf '{"flow":"f","verifier":"v"}' >"$out/corpus/seed2"
"$out/velmora-body-fuzz" -max_total_time="${1:-60}" -max_len=4096 "$out/corpus"
