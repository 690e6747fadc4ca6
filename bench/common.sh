# Shared helpers of the benchmark scripts.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=${SONIVUE_BENCH_BUILD:-$bench_root/build-bench}

# Builds the Release program and the bench tools.
bench_build_all() {
    "$bench_root/scripts/setup"
    cmake -S "$bench_root" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSONIVUE_TESTS=OFF -DSONIVUE_BENCH=ON >/dev/null
    cmake --build "$bench_build" >/dev/null
}

# Seconds (wall clock) of one run of a command, output discarded.
bench_time() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo "scale=6; ($end - $start) / 1000000000" | bc
}

# User + system CPU seconds of one run of a command (its output discarded),
# to the millisecond: the children's times of a subshell that ran only it.
bench_cpu() {
    local report
    report=$(mktemp)
    /usr/bin/time -f '%U %S' -o "$report" "$@" >/dev/null 2>&1
    tail -n 1 "$report" | awk '{ printf "%.6f\n", $1 + $2 }'
    rm -f -- "$report"
}

# Median of the numbers on standard input.
bench_median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

bench_ratio() {
    echo "scale=3; $1 / $2" | bc
}
