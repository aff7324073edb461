#!/bin/sh
# The balanced site's drill: builds the server and the drill in build-bench/ (Release) and
# runs it. Arguments go to the drill (--binary PATH, --tcp-checks, --grace S, --terminals N).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target zldrserver balancer_drill >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "$(nproc) CPUs, $(uname -r)"
exec build-bench/bench/balancer_drill "$@"
