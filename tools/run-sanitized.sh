#!/bin/sh
# Builds with clang and sanitizers in a folder of its own and runs the tests there.
#   tools/run-sanitized.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   tools/run-sanitized.sh tsan   ThreadSanitizer, the listener, exchange and registration tests
# A finding in a test or in a server process a test started fails the run.
set -eu
cd "$(dirname "$0")/.."
flavour=${1:?asan or tsan}
case "$flavour" in
  asan) sanitize=address,undefined; targets=all; labels="" ;;
  tsan) sanitize=thread; targets="zldrserver listener_test exchange_test registration_test"
        labels='^(listener_test|exchange_test|registration_test)$' ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
dir=build-$flavour
tools/install-deps.sh
# The AddressSanitizer folder also holds the fuzz targets (fuzz/run.sh): one build of the
# libraries serves both.
fuzz=OFF
[ "$flavour" = asan ] && fuzz=ON
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DZLDR_BUILD_TESTS=ON -DZLDR_SANITIZE="$sanitize" -DZLDR_FUZZ=$fuzz >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" --target $targets

reports="$PWD/$dir/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
supp="$PWD/tools/sanitizers"
# Reports go to files: a server process a test started has no terminal of its own.
export ASAN_OPTIONS="log_path=$reports/report:detect_leaks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="log_path=$reports/report:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="log_path=$reports/report:halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
status=0
# Instrumented code runs several times slower, so a test that races a clock may fail once
# on a loaded machine; it gets a second run. A sanitizer report is never retried away: the
# report files are checked below, whatever the tests said.
if [ -n "$labels" ]; then
  ctest --test-dir "$dir" --output-on-failure -j "${JOBS:-$(nproc)}" --repeat until-pass:2 -L "$labels" || status=$?
else
  ctest --test-dir "$dir" --output-on-failure -j "${JOBS:-$(nproc)}" --repeat until-pass:2 || status=$?
fi
if [ -n "$(ls -A "$reports")" ]; then
  for f in "$reports"/*; do echo "== $f"; cat "$f"; done
  echo "$flavour: sanitizer findings above" >&2
  status=1
fi
exit $status
