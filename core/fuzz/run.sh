#!/usr/bin/env bash
# Builds the fuzz targets (clang 16, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in a build folder of their own, writes the seed corpus, replays the committed regression
# inputs, then fuzzes every target at the same time, one process (one core) each, for the
# given number of seconds. Fails when any target reports a crash, a leak, a timeout or an
# out-of-memory input; the input is then in <build folder>/artifacts/.
#
# Usage: core/fuzz/run.sh [seconds per target]     (default 30)
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_TARGETS (default: every target,
#              separated by spaces), FUZZ_CXX and FUZZ_CC (default clang++-16 and clang-16),
#              FUZZ_BUILD_JOBS (default: the number of cores).
#
# Each target's corpus grows in <build folder>/corpus/<target> from one run to the next, on
# top of the seeds, which are written again into <build folder>/seeds on every run.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(${FUZZ_TARGETS:-v1_bytes v1_stream v3_header v3_bytes archive_extract inflate_capped})

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-16}" -DCMAKE_C_COMPILER="${FUZZ_CC:-clang-16}" \
    -DNOCTAVEL_BUILD_FUZZ=ON -DNOCTAVEL_BUILD_GUI=OFF -DNOCTAVEL_BUILD_TESTS=OFF -DNOCTAVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}"

bin="$build/core/fuzz"
rm -rf "$build/seeds"
"$bin/noctavel_fuzz_seeds" "$build/seeds"
mkdir -p "$build/artifacts" "$build/logs"

# Inputs once found by a target stay in core/fuzz/regressions/<target>/ and are replayed first.
for t in "${targets[@]}"; do
    regressions=core/fuzz/regressions/$t
    if [[ -d $regressions ]] && compgen -G "$regressions/*" >/dev/null; then
        "$bin/fuzz_$t" -runs=1 "$regressions"/* >"$build/logs/$t.regressions.log" 2>&1 || {
            echo "fuzz: $t fails on a regression input:" >&2
            tail -n 30 "$build/logs/$t.regressions.log" >&2
            exit 1
        }
    fi
done

# -max_len leaves room above the largest seed; -malloc_limit_mb reports any single allocation
# of more than 256 MiB, far above what a reader may take for a few KiB of input.
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    "$bin/fuzz_$t" "$build/corpus/$t" "$build/seeds/$t" \
        -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" >"$build/logs/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    log="$build/logs/$t.log"
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -n 1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/')
        echo "fuzz: $t: $runs runs in ${seconds} s, $cov, no failure"
    else
        failed=1
        echo "fuzz: $t FAILED; its log ends with:" >&2
        tail -n 40 "$log" >&2
    fi
done
exit "$failed"
