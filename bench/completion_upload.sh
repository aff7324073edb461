#!/bin/sh
# Completion upload benchmark: builds the server and the benchmark in build-bench/ (Release)
# and prints one table, the sqlite3 tool's time for the same rows measured in the same run.
# Arguments go to the benchmark (--lines N, --runs K).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
. bench/sqlite3_tool.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target zldrserver completion_upload >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "sqlite3 $(sqlite3 --version | cut -d' ' -f1), $(nproc) CPUs"
exec build-bench/bench/completion_upload "$@"
