#!/usr/bin/env bash
# Runs every test of orvala: the C++ core tests, pytest against the installed
# module, the C++ core tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and short runs of every fuzz target. Installs
# what is missing first. Exits non-zero on any failure.
#
# The core is compiled twice, not once per kind of test:
#   build/release  gcc, Release: the extension module that pip installs and
#                  the C++ tests, from one tree. Each file compiles on its
#                  own here, so a missing include fails.
#   build/sanitize clang, both sanitizers and libFuzzer's coverage in every
#                  object: the C++ tests and the fuzz targets link the same
#                  core.
# Each stage prints its seconds ("== stage ... : N s"), and a summary closes
# the run, so a slowdown shows where it starts.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ORVALA_JOBS:-2}
fuzz_cxx=${ORVALA_FUZZ_CXX:-clang++-19}

# CPU seconds (user + system) of the commands run so far: on a busy machine
# they show a stage's cost better than its wall time.
# (times runs in this shell: in a pipe or $(...) it would count a subshell.)
times_file=$(mktemp)
cpu_seconds() {
  times >"$times_file"
  awk 'NR == 2 { gsub(/s/, ""); split($1, u, "m"); split($2, s, "m");
                 printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file"
}
stage_name=""
stage_start=$SECONDS
stage_cpu=0
run_start=$SECONDS
summary=""
end_stage() {
  if [ -n "$stage_name" ]; then
    local took=$((SECONDS - stage_start)) cpu=$(($(cpu_seconds) - stage_cpu))
    printf '== stage %s: %d s (cpu %d s)\n' "$stage_name" "$took" "$cpu"
    summary+=$(printf '%6d s  %6d cpu s  %s' "$took" "$cpu" "$stage_name")$'\n'
  fi
  stage_name=""
}
stage() {
  end_stage
  stage_name=$1
  stage_start=$SECONDS
  stage_cpu=$(cpu_seconds)
  printf '\n== %s ==\n' "$stage_name"
}
on_exit() {
  local status=$?
  end_stage
  printf '\n== stage times ==\n%s%6d s  %6d cpu s  total\n' "$summary" "$((SECONDS - run_start))" "$(cpu_seconds)"
  [ "$status" = 0 ] || printf '== failed (exit %d)\n' "$status"
  rm -f "$times_file"
}
trap on_exit EXIT

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

apt_updated=0
apt_install() {
  if [ "$apt_updated" = 0 ]; then as_root apt-get update -qq; apt_updated=1; fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

# Whether $fuzz_cxx links a libFuzzer target with both sanitizers.
fuzz_cxx_works() {
  local out
  out=$(mktemp)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    "$fuzz_cxx" -x c++ -fsanitize=fuzzer,address,undefined - -o "$out" >/dev/null 2>&1
  local status=$?
  rm -f "$out"
  return $status
}

stage "dependencies"
[ -f /usr/include/gtest/gtest.h ] || apt_install libgtest-dev
fuzz_cxx_works || apt_install clang-19 libclang-rt-19-dev
fuzz_cxx_works || { echo "$fuzz_cxx cannot link a libFuzzer target with the sanitizers"; exit 1; }
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore \
  "scikit-build-core>=0.10" "numpy>=2.0" cmake ninja pytest hypothesis

stage "layers: no include reaches a higher layer"
python3 scripts/check_layers.py

stage "build: module and C++ tests (gcc, Release)"
# The wheel's own build tree, with the C++ tests in it too.
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation \
  -C build-dir=build/release -C cmake.define.ORVALA_TESTS=ON .

stage "C++ core tests"
(cd build/release && ctest --output-on-failure -j "$jobs")

stage "Python tests"
set +e
python3 -m pytest -q tests/python
status=$?
set -e
if [ "$status" = 5 ]; then echo "pytest collected no tests"; exit 1; fi
[ "$status" = 0 ] || exit "$status"

stage "build: C++ tests and fuzz targets ($fuzz_cxx, AddressSanitizer, UndefinedBehaviorSanitizer)"
# -O1 keeps the sanitized tests and the fuzz runs quick; line tables are
# enough for the sanitizers' stack traces and cost little to compile.
CXX=$fuzz_cxx cmake -S . -B build/sanitize -G Ninja -DORVALA_TESTS=ON -DORVALA_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" >/dev/null
ninja -C build/sanitize -j "$jobs" >/dev/null

stage "C++ core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# clang's AddressSanitizer moves frames to a fake stack by default (to catch
# use after return); the engine's check of the stack room left (deep
# expressions, nested records) then reads the fake stack's addresses and
# refuses every statement as "nested too deeply". The real stack is kept.
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

stage "fuzz targets (short runs over the seed corpora)"
fuzz_one() {
  local name=$1 work seeds status
  work=$(mktemp -d)
  seeds=tests/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=""
  build/sanitize/tests/fuzz/"$name" -max_total_time="${ORVALA_FUZZ_SECONDS:-5}" \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=0 \
    "$work" $seeds >"$work.log" 2>&1
  status=$?
  if [ "$status" = 0 ]; then echo "$name: ok"; else echo "$name: FAILED"; tail -40 "$work.log"; fi
  rm -rf "$work" "$work.log"
  return $status
}
export -f fuzz_one
targets=$(cd tests/fuzz && ls fuzz_*.cc | sed 's/\.cc$//')
[ -n "$targets" ] || { echo "no fuzz targets"; exit 1; }
# Each target runs on its own core; a failure fails the stage.
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {}
