#!/bin/sh
# Flood benchmark: builds the server and the benchmark in build-bench/ (Release) and runs
# them in a network namespace of their own, so that the firewall rule that makes
# connections vanish lives and dies there and nothing outside sees the traffic. Prints one
# table. Arguments go to the benchmark: --server NAME=BIN adds another server binary (an
# older build, say) side by side with this one; --seconds S per phase; --goods N.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_BENCH=ON -DZLDR_BUILD_TESTS=OFF >/dev/null
mkdir -p build-bench
if ! cmake --build build-bench --target zldrserver flood >build-bench/bench-build.log 2>&1; then
  cat build-bench/bench-build.log
  exit 1
fi
echo "$(nproc) CPUs, $(uname -r)"
bench="$PWD/build-bench/bench/flood"
this="$PWD/build-bench/zldrserver"
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  # The namespace has only its loopback, down until raised; it goes with the process.
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$bench" "$@" --server "this=$this"
fi
echo "not root: no network namespace, no vanished connections" >&2
exec "$bench" "$@" --server "this=$this"
