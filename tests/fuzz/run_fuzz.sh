#!/usr/bin/env bash
# Builds the accumulator fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# from the core's sources and runs it for a fixed number of inputs; any finding fails.
#
#   tests/fuzz/run_fuzz.sh SOURCE_DIR OUTPUT_DIR [RUNS]
#
# CTest runs it with RUNS=200000 (about a minute with the build). The longer run, 10 million inputs,
# takes about two hours on one core (some 1400 inputs a second once inputs reach full length):
#   tests/fuzz/run_fuzz.sh . build/fuzz-long 10000000
# A finding is written to OUTPUT_DIR as crash-* and can be replayed with
#   OUTPUT_DIR/fuzz_accumulator OUTPUT_DIR/crash-...
set -euo pipefail

source_dir=$(cd "${1:?source dir}" && pwd)
output_dir=${2:?output dir}
runs=${3:-200000}
mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)

sources=(
    "$source_dir/common/text.cpp"
    "$source_dir/protocol/accumulator.cpp"
    "$source_dir/protocol/catalogue.cpp"
    "$source_dir/protocol/frames.cpp"
    "$source_dir/protocol/reply.cpp"
    "$source_dir/protocol/rows.cpp"
    "$source_dir/tests/fuzz/fuzz_accumulator.cpp"
)
fuzzer="$output_dir/fuzz_accumulator"

# Rebuild only when a source or header is newer than the fuzzer.
rebuild=0
[[ -x $fuzzer ]] || rebuild=1
if [[ $rebuild == 0 ]]; then
    newer=$(find "$source_dir/common" "$source_dir/protocol" "$source_dir/tests/fuzz" -newer "$fuzzer" \
        \( -name '*.cpp' -o -name '*.h' \) -print -quit)
    [[ -z $newer ]] || rebuild=1
fi
if [[ $rebuild == 1 ]]; then
    echo "building $fuzzer"
    # No vptr check: the core has no polymorphic types, and the check alone makes the run four times slower.
    clang++ -std=c++20 -O1 -g -Wall -Wextra -Wpedantic -I"$source_dir" \
        -fsanitize=fuzzer,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined \
        -fno-omit-frame-pointer \
        "${sources[@]}" -o "$fuzzer.tmp"
    mv "$fuzzer.tmp" "$fuzzer"
fi

# A fresh corpus and a fixed seed: the same inputs on every run.
corpus="$output_dir/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
started=$(date +%s)
"$fuzzer" -runs="$runs" -seed=1 -max_len=1024 -print_final_stats=1 \
    -artifact_prefix="$output_dir/" "$corpus"
echo "fuzz_accumulator: $runs inputs without a finding in $(( $(date +%s) - started )) s"
