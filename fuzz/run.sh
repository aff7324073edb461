#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-asan/ (the folder of tools/run-sanitized.sh asan, configured the same) and runs each
# in turn.
#   fuzz/run.sh                     every target for 5 000 runs (what CI does)
#   fuzz/run.sh --time 600 [NAME..] every (or the named) target for 600 s each
#   fuzz/run.sh --runs N [NAME..]   N runs each
# New inputs land in build-asan/corpus/<name>/, crash inputs in build-asan/crashes/: copy
# a crash input into fuzz/regressions/<name>/ and the tests replay it from then on.
set -eu
cd "$(dirname "$0")/.."
limit="-runs=5000"
case "${1:-}" in
  --time) limit="-max_total_time=$2"; shift 2 ;;
  --runs) limit="-runs=$2"; shift 2 ;;
esac
names="$*"
[ -n "$names" ] || names=$(for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)

tools/install-deps.sh
dir=build-asan
CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DZLDR_FUZZ=ON -DZLDR_BUILD_TESTS=ON \
  -DZLDR_SANITIZE=address,undefined >/dev/null
targets=""
for n in $names; do targets="$targets fuzz_$n"; done
# shellcheck disable=SC2086
cmake --build $dir --target $targets

export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p $dir/crashes
status=0
for n in $names; do
  mkdir -p "$dir/corpus/$n"
  echo "== $n"
  # The first folder takes the new inputs; the kept seeds and regressions stay as they are.
  regressions="fuzz/regressions/$n"
  [ -d "$regressions" ] || regressions=""
  # shellcheck disable=SC2086
  if ! "$dir/fuzz/fuzz_$n" $limit -max_len=4096 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$dir/crashes/$n-" "$dir/corpus/$n" "fuzz/corpus/$n" $regressions \
      2>"$dir/$n.log"; then
    tail -60 "$dir/$n.log"
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$dir/$n.log" || true
done
exit $status
