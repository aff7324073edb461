#!/bin/sh
# Shop-floor queries benchmark: builds the server and the benchmark in build-bench/
# (Release) and prints one table. Arguments go to the benchmark (--goods N,
# --requests R, --runs K).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target zldrserver shop_floor >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "$(nproc) CPUs"
exec build-bench/bench/shop_floor "$@"
