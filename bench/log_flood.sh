#!/bin/sh
# Log flood benchmark: builds the server and the flood client in build-bench/ (Release)
# and prints one table. Arguments go to the client (--before BIN for an older server
# binary in the same run, --seconds S, --line-bytes N[,N...], --cap-mb M, --clients C,
# --keep-home).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target zldrserver log_flood >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "$(nproc) CPUs, $(uname -r), log folder on $(df -P /tmp | awk 'NR==2 {print $1}')"
exec build-bench/bench/log_flood "$@"
