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
# to the microsecond: the children's times as the kernel counts them.
bench_cpu() {
    python3 -c '
import resource, subprocess, sys
def used():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
before = used()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.6f" % (used() - before))' "$@"
}

# Median of the numbers on standard input.
bench_median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

bench_ratio() {
    echo "scale=3; $1 / $2" | bc
}

# Median of the ratios of runs taken in pairs, one right after the other:
# first list's run i over the second list's run i (lists as words). Both
# runs of a pair meet the same load from other work on the machine, so when
# that load comes and goes this is steadier than the ratio of the medians.
bench_pair_ratio() {
    paste <(tr -s ' ' '\n' <<<"$1") <(tr -s ' ' '\n' <<<"$2") |
        awk 'NF == 2 && $2 > 0 { printf "%.6f\n", $1 / $2 }' | bench_median | xargs printf '%.3f\n'
}
