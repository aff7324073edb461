#!/bin/sh
# Builds everything and runs every test, in a few lines: configure, build and test output
# go to files in build/, failures are named as they happen, and the run ends with a summary
# (counts, each failed test with the file that holds its output, the skipped ones, the time).
#   tools/run-tests.sh [ctest arguments…]   e.g. -R ServiceInstall; JOBS=N: N at a time
set -eu
cd "$(dirname "$0")/.."
t0=$(date +%s)
tools/install-deps.sh
mkdir -p build
say() { echo "run-tests: $*"; }

say "configuring (build/configure.log)"
if ! cmake -S . -B build -G Ninja -DZLDR_BUILD_TESTS=ON >build/configure.log 2>&1; then
  tail -n 30 build/configure.log >&2
  say "configuring failed (the whole output: build/configure.log)" >&2
  exit 1
fi
say "building (build/build.log)"
if ! cmake --build build ${JOBS:+-j "$JOBS"} >build/build.log 2>&1; then
  # The compiler's messages, without ninja's progress lines.
  grep -v '^\[[0-9]*/[0-9]*\] ' build/build.log | tail -n 60 >&2
  say "building failed (the whole output: build/build.log)" >&2
  exit 1
fi

say "testing, ${JOBS:-$(nproc)} at a time (build/test.log)"
rm -rf build/test-output build/test-results.xml
# ctest's whole output goes to build/test.log; here only the failures, as they come.
ctest --test-dir build -j "${JOBS:-$(nproc)}" --no-tests=error --output-junit test-results.xml "$@" 2>&1 |
  tee build/test.log |
  sed -n '/\*\*\*Skipped/d; s/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*\([A-Za-z]*\).*/  \2: \1/p' || true
if [ ! -s build/test-results.xml ]; then
  tail -n 20 build/test.log >&2
  say "ctest ran no test (build/test.log)" >&2
  exit 1
fi
exec python3 tools/test-summary.py build/test-results.xml build/test.log build/test-output "$(( $(date +%s) - t0 ))"
