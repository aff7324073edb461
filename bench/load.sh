#!/bin/sh
# Shop load benchmark: builds the server and the load generator in build-bench/ (Release)
# and prints the tables. Arguments go to the load generator (--terminals N, --duration S,
# --think-ms M, --goods G, --docs D, --history H, --ceiling S, --shop small|large: the scale
# benchmark's shop of that size, which bench/scale.sh makes).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target zldrserver load >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "$(nproc) CPUs, $(uname -r)"
exec build-bench/bench/load "$@"
