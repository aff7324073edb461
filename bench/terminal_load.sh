#!/bin/sh
# Terminal load benchmark: builds the server and the load generator in build-bench/
# (Release) and prints one table. Arguments go to the load generator (--duration S,
# --idle N, --levels 1,8,..., --db-levels 8,32, --keep-home).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target zldrserver terminal_load >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "$(nproc) CPUs, $(uname -r)"
exec build-bench/bench/terminal_load "$@"
