#!/bin/sh
# Record lines benchmark: builds in build-bench/ (Release) and prints one table.
# Arguments go to the benchmark (--rows N, --runs K).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
. bench/sqlite3_tool.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target record_lines >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "sqlite3 $(sqlite3 --version | cut -d' ' -f1), $(nproc) CPUs"
exec build-bench/bench/record_lines "$@"
