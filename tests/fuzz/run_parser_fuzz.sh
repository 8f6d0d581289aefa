#!/usr/bin/env bash
# Builds the fuzzer of one of the tools' file parsers (backup: the settings file, history: the battery
# history) with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) from the core's sources
# and runs it for a fixed number of inputs, from a seed file and a dictionary of JSON tokens and keys;
# any finding fails.
#
#   tests/fuzz/run_parser_fuzz.sh backup|history SOURCE_DIR OUTPUT_DIR [RUNS]
#
# CTest runs each with RUNS=200000. A finding is written to OUTPUT_DIR as crash-* and can be replayed
# with OUTPUT_DIR/fuzz_backup OUTPUT_DIR/crash-...
set -euo pipefail

target=${1:?backup or history}
[[ $target == backup || $target == history ]] || { echo "unknown target: $target" >&2; exit 2; }
source_dir=$(cd "${2:?source dir}" && pwd)
output_dir=${3:?output dir}
runs=${4:-200000}
mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)

# The plain C++ core: the parsers and what they stand on.
sources=("$source_dir"/common/*.cpp "$source_dir"/protocol/*.cpp "$source_dir"/meter/*.cpp
         "$source_dir/tests/fuzz/fuzz_$target.cpp")
fuzzer="$output_dir/fuzz_$target"

rebuild=0
[[ -x $fuzzer ]] || rebuild=1
if [[ $rebuild == 0 ]]; then
    newer=$(find "$source_dir/common" "$source_dir/protocol" "$source_dir/meter" "$source_dir/tests/fuzz" \
        -newer "$fuzzer" \( -name '*.cpp' -o -name '*.h' \) -print -quit)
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

# A fresh corpus from the seed and a fixed seed for the generator: the same inputs on every run.
corpus="$output_dir/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$source_dir/tests/fuzz/seeds/$target.json" "$corpus/"
# The backup fuzzer's built files start at a 0 byte: one whole file at address 1, every value 0.
[[ $target != backup ]] || printf '\0\1' > "$corpus/built"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
started=$(date +%s)
"$fuzzer" -runs="$runs" -seed=1 -max_len=4096 -print_final_stats=1 \
    -dict="$source_dir/tests/fuzz/seeds/json.dict" -artifact_prefix="$output_dir/" "$corpus"
echo "fuzz_$target: $runs inputs without a finding in $(( $(date +%s) - started )) s"
