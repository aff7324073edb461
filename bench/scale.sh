#!/bin/sh
# Scale benchmark: builds the server and the benchmark in build-bench/ (Release) and prints
# one table of every command at two sizes of a shop's history. The generated shops are kept
# in ~/.cache/zldr-scale/ (ZLDR_SCALE_CACHE to put them elsewhere): the large one takes a
# few minutes to make and about 4 GB of disk. Arguments go to the benchmark (--runs R,
# --budget S, --sizes small,large, --fresh).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target zldrserver scale scale_texts >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "$(nproc) CPUs"
exec build-bench/bench/scale "$@"
