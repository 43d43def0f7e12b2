#!/usr/bin/env bash
# Runs every benchmark of the library and prints each figure beside its
# baseline measured in the same run, the ratio, the goal and PASS or MISS.
# Usage: bench/run_bench.sh BUILD_DIR   (the programs must be built; `make bench` does both)
set -uo pipefail
build=${1:-build-bench}
bin="$build/bench"
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT

echo "== in-process: receive path, lean path, tick, host calls (Google Benchmark)"
"$bin/bench_receive" --benchmark_min_time=0.3 | tee -a "$figures"

echo
echo "== instructions under callgrind (each the difference of an N and a 2N run, divided by N)"
# Prints the instructions of one unit of `bench_instructions ARGS... N`, or nothing.
per_unit() {
    local n=$1
    shift
    count() {
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin/bench_instructions" "$@" 2>&1 |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    }
    local one two
    one=$(count "$@" "$n")
    two=$(count "$@" $((2 * n)))
    [ -n "$one" ] && [ -n "$two" ] && echo $(((two - one) / n))
}
# FIGURE line: goal, what, measured, baseline, limit ("<= 450" or a ratio "1.1"), kind (abs|ratio),
# unit (instructions unless given).
instruction_figure() {
    local goal=$1 what=$2 measured=$3 baseline=$4 limit=$5 kind=$6 unit=${7:-instructions}
    if [ -z "$measured" ] || [ -z "$baseline" ]; then
        echo "FIGURE|$goal|$what|-|$unit|-|-|-|MISS (no count)" | tee -a "$figures"
        return
    fi
    awk -v g="$goal" -v w="$what" -v m="$measured" -v b="$baseline" -v l="$limit" -v k="$kind" -v u="$unit" 'BEGIN {
        r = b > 0 ? m / b : -1
        if (k == "abs") { ok = m <= l; lim = "<= " l } else { ok = r >= 0 && r <= l; lim = "<= " l "x" }
        fm = m == int(m) ? sprintf("%d", m) : sprintf("%.2f", m)
        fb = b == int(b) ? sprintf("%d", b) : sprintf("%.2f", b)
        printf "FIGURE|%s|%s|%s|%s|%s|%.3gx|%s|%s\n", g, w, fm, u, fb, r, lim, ok ? "PASS" : "MISS"
    }' | tee -a "$figures"
}
if command -v valgrind >/dev/null; then
    receive=$(per_unit 20000 receive)
    lean=$(per_unit 20000 lean)
    last=$(per_unit 5000 receive-last)
    tick1=$(per_unit 2000 tick 1)
    tick254=$(per_unit 500 tick 254)
    echo "per report: receive path $receive, lean path $lean, from the oldest of 254 boards $last;" \
        "per tick: 1 board $tick1, 254 boards $tick254"
    instruction_figure 1 "receive path, instructions per report (lean path beside it)" "$receive" "$lean" 450 abs
    instruction_figure 2 "report from the oldest of 254 boards vs from the only board" "$last" "$receive" 1.1 ratio
    instruction_figure 3 "main-loop tick, 254 boards vs 1 board" "$tick254" "$tick1" 1.1 ratio
    # The host's reads through the exported entries of the started library,
    # beside the same read of the entry behind the export.
    getdata=$(per_unit 20000 getdata)
    entry=$(per_unit 20000 getdata-entry)
    komplex=$(per_unit 5000 komplex)
    instruction_figure r3.2 "exported getData (entry behind the export beside it)" "$getdata" "$entry" 250 abs
    instruction_figure r3.2 "exported getDataKomplex, per item of 20 (getData beside it)" \
        "${komplex:+$((komplex / 20))}" "$getdata" 60 abs
    instruction_figure r3.1 "receive path, several frames a read, vs the round-two 444" "$receive" 444 444 abs
    capture=$(per_unit 10000 capture)
    echo "FIGURE|r3.3|capture on: instructions per one-frame chunk recorded (record() and the writer thread)|${capture:--}|instructions|-|-|-|info" |
        tee -a "$figures"
else
    echo "valgrind is not installed (make deps installs it)"
fi

echo
echo "== one report per read: liborq.so's threads beside a bare reader in C, on a pty (bench_line)"
# Instructions of `bench_line MODE N` in the reader's thread bodies only (the
# library's: with the capture writer's, when ORQ_CAPTURE starts one).
line_count() {
    local mode=$1 n=$2 bodies
    if [ "$mode" = library ]; then
        bodies=(--toggle-collect='ORQ::Link::workerRecv()' --toggle-collect='ORQ::Pump::mainloop*'
            --toggle-collect='ORQ::CaptureWriter::writerLoop()')
    else
        bodies=(--toggle-collect=line_baseline_run)
    fi
    valgrind --tool=callgrind --collect-atstart=no "${bodies[@]}" --callgrind-out-file=/dev/null \
        "$bin/bench_line" "$mode" "$n" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
# System calls of the reader's threads (the "threads" line) in `bench_line MODE N`.
line_syscalls() {
    local mode=$1 n=$2 trace tids
    trace=$(mktemp)
    tids=$(strace -f -qq -o "$trace" "$bin/bench_line" "$mode" "$n" | sed -n 's/^threads //p')
    awk -v t=" $tids " 'index(t, " " $1 " ") > 0 && $2 !~ /^<\.\.\./ { c++ } END { print c + 0 }' "$trace"
    rm -f "$trace"
}
# Per report: the difference of an N and a 2N run of f MODE, divided by N (two decimals).
line_per_report() {
    local f=$1 mode=$2 n=$3 one two
    one=$($f "$mode" "$n")
    two=$($f "$mode" $((2 * n)))
    [ -n "$one" ] && [ -n "$two" ] && awk -v a="$one" -v b="$two" -v n="$n" 'BEGIN { printf "%.2f\n", (b - a) / n }'
}
if command -v valgrind >/dev/null; then
    line_library=$(line_per_report line_count library 1000)
    line_baseline=$(line_per_report line_count baseline 1000)
    echo "instructions per report: library threads $line_library, bare C reader $line_baseline"
    instruction_figure r3.1 "one frame a read: library threads per report vs a bare C reader" \
        "$line_library" "$line_baseline" 1.5 ratio
    capture_file=$(mktemp -u /tmp/orq-bench-line-XXXXXX.orqcap)
    line_capture=$(ORQ_CAPTURE=$capture_file line_per_report line_count library 1000)
    rm -f "$capture_file"
    echo "instructions per report with a capture running: library threads $line_capture"
    instruction_figure r3.3 "one frame a read: library threads per report, capture on vs off" \
        "$line_capture" "$line_library" 1.15 ratio
fi
if command -v strace >/dev/null; then
    calls_library=$(line_per_report line_syscalls library 1000)
    calls_baseline=$(line_per_report line_syscalls baseline 1000)
    echo "system calls per wake-up: library threads $calls_library, bare C reader $calls_baseline"
    instruction_figure r3.1 "one frame a read: system calls per wake-up (bare C reader beside)" \
        "$calls_library" "$calls_baseline" 2 abs "syscalls"
else
    echo "strace is not installed (make deps installs it)"
fi

echo
echo "== the library on a pseudo-terminal (liborq.so, its threads, a writer process)"
"$bin/bench_system" | tee -a "$figures"

echo
echo "== several links and their events (liborq.so's handles, 16 ptys, a flight board played on them)"
"$bin/bench_links" | tee -a "$figures"

echo
echo "== replay of a capture (liborq.so, beside orq-dump of the same file)"
"$bin/bench_replay" | tee -a "$figures"
# System calls of replaying N and 2N one-frame chunks, under strace; the
# host's polling sleeps (clock_nanosleep) are left out: they are not the library's.
if command -v strace >/dev/null; then
    replay_calls() {
        strace -f -c -e trace='!clock_nanosleep' -o "$figures.strace" "$bin/bench_replay" replay "$1" >/dev/null 2>&1
        awk '$NF == "total" { print $4 }' "$figures.strace"
    }
    n=50000
    "$bin/bench_replay" capture $n "$figures.n"
    "$bin/bench_replay" capture $((2 * n)) "$figures.2n"
    one=$(replay_calls "$figures.n")
    two=$(replay_calls "$figures.2n")
    rm -f "$figures.strace" "$figures.n" "$figures.2n"
    awk -v one="$one" -v two="$two" -v n=$n 'BEGIN {
        if (one == "" || two == "") { print "FIGURE|r3.3|replay speed=0, system calls per chunk (N/2N, strace)|-||-|-|<= 0.01|MISS (strace gave no count)"; exit }
        v = (two - one) / n
        printf "FIGURE|r3.3|replay speed=0, system calls per chunk (N/2N, strace)|%.4f||-|-|<= 0.01|%s\n", v, v <= 0.01 ? "PASS" : "MISS"
    }' | tee -a "$figures"
else
    echo "strace is not installed (make deps installs it)"
fi

echo
echo "== the Python package's reads beside bare ctypes calls (bench_python.py)"
python3 "$(dirname "$0")/bench_python.py" "$build" | tee -a "$figures"

echo
echo "== orq-server: server CPU per request and per stream message (bench_server.py)"
python3 "$(dirname "$0")/bench_server.py" "$build" | tee -a "$figures"

echo
echo "== summary (times are noisy on a shared machine; the instruction counts are the stable figures)"
printf "%-4s %-66s %14s %-12s %10s %8s %-9s %s\n" goal what measured unit baseline ratio limit verdict
grep '^FIGURE|' "$figures" | sort -t'|' -k2,2 -s |
    awk -F'|' '{ printf "%-4s %-66s %14s %-12s %10s %8s %-9s %s\n", $2, $3, $4, $5, $6, $7, $8, $9 }'
