#!/usr/bin/env bash
# Builds the line engine and Modbus TCP receiver fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the protocol's sources and runs it for a fixed number of inputs; any
# finding fails.
#
#   tests/fuzz/run_engine_fuzz.sh SOURCE_DIR OUTPUT_DIR [RUNS]
#
# CTest runs it with RUNS=200000. A finding is written to OUTPUT_DIR as crash-* and can be replayed with
#   OUTPUT_DIR/fuzz_engine OUTPUT_DIR/crash-...
set -euo pipefail

source_dir=$(cd "${1:?source dir}" && pwd)
output_dir=${2:?output dir}
runs=${3:-200000}
mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)

sources=("$source_dir"/common/*.cpp "$source_dir"/protocol/*.cpp "$source_dir/tests/fuzz/fuzz_engine.cpp")
fuzzer="$output_dir/fuzz_engine"

rebuild=0
[[ -x $fuzzer ]] || rebuild=1
if [[ $rebuild == 0 ]]; then
    newer=$(find "$source_dir/common" "$source_dir/protocol" "$source_dir/tests/fuzz" -newer "$fuzzer" \
        \( -name '*.cpp' -o -name '*.h' \) -print -quit)
    [[ -z $newer ]] || rebuild=1
fi
if [[ $rebuild == 1 ]]; then
    echo "building $fuzzer"
    clang++ -std=c++20 -O1 -g -Wall -Wextra -Wpedantic -I"$source_dir" \
        -fsanitize=fuzzer,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined \
        -fno-omit-frame-pointer \
        "${sources[@]}" -o "$fuzzer.tmp"
    mv "$fuzzer.tmp" "$fuzzer"
fi

# A fresh corpus with one good exchange, and a fixed seed: the same inputs on every run.
corpus="$output_dir/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
# Engine, read of 8 registers, its answer in pieces of 5 bytes from address 1, then quiet.
printf '\x00\x00\x00\x03\x04\x01\x01\x0b' > "$corpus/exchange"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
started=$(date +%s)
"$fuzzer" -runs="$runs" -seed=1 -max_len=2048 -print_final_stats=1 -artifact_prefix="$output_dir/" "$corpus"
echo "fuzz_engine: $runs inputs without a finding in $(( $(date +%s) - started )) s"
