#!/usr/bin/env bash
# Builds one of the fuzzers with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) straight
# from the core's sources and runs it for a fixed number of inputs; any finding fails.
#
#   tests/fuzz/run_fuzz.sh accumulator|engine|backup|history SOURCE_DIR OUTPUT_DIR [RUNS]
#
#   accumulator  the receive side: accumulator, reply check and row decoding
#   engine       the line engine and the Modbus TCP receiver, from one good exchange
#   backup       the settings file parser, from a seed file and a dictionary of JSON tokens and keys
#   history      the battery history parser, likewise
#
# CTest runs each with RUNS=200000. The accumulator's long run, 10 million inputs, takes about two hours on
# one core (some 1400 inputs a second once inputs reach full length):
#   tests/fuzz/run_fuzz.sh accumulator . build/fuzz-long 10000000
# A finding is written to OUTPUT_DIR as crash-* and can be replayed with
#   OUTPUT_DIR/fuzz_<target> OUTPUT_DIR/crash-...
set -euo pipefail

target=${1:?accumulator, engine, backup or history}
case $target in
accumulator) folders=(common protocol) max_len=1024 ;;
engine) folders=(common protocol) max_len=2048 ;;
backup | history) folders=(common protocol meter) max_len=4096 ;;
*)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac
source_dir=$(cd "${2:?source dir}" && pwd)
output_dir=${3:?output dir}
runs=${4:-200000}
mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)

sources=()
watched=("$source_dir/tests/fuzz")
for folder in "${folders[@]}"; do
    sources+=("$source_dir/$folder"/*.cpp)
    watched+=("$source_dir/$folder")
done
sources+=("$source_dir/tests/fuzz/fuzz_$target.cpp")
fuzzer="$output_dir/fuzz_$target"

# Rebuild only when a source or header is newer than the fuzzer.
rebuild=0
[[ -x $fuzzer ]] || rebuild=1
if [[ $rebuild == 0 ]]; then
    newer=$(find "${watched[@]}" -newer "$fuzzer" \( -name '*.cpp' -o -name '*.h' \) -print -quit)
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

# A fresh corpus and a fixed seed for the generator: the same inputs on every run.
corpus="$output_dir/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
extra=()
case $target in
engine)
    # Engine, read of 8 registers, its answer in pieces of 5 bytes from address 1, then quiet.
    printf '\x00\x00\x00\x03\x04\x01\x01\x0b' >"$corpus/exchange"
    ;;
backup | history)
    cp "$source_dir/tests/fuzz/seeds/$target.json" "$corpus/"
    # The backup fuzzer's built files start at a 0 byte: one whole file at address 1, every value 0.
    [[ $target != backup ]] || printf '\0\1' >"$corpus/built"
    extra=(-dict="$source_dir/tests/fuzz/seeds/json.dict")
    ;;
esac
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
started=$(date +%s)
"$fuzzer" -runs="$runs" -seed=1 -max_len="$max_len" -print_final_stats=1 "${extra[@]}" \
    -artifact_prefix="$output_dir/" "$corpus"
echo "fuzz_$target: $runs inputs without a finding in $(($(date +%s) - started)) s"
