"""The Python package's reads beside bare ctypes calls of the same exported functions, in the same run.

- ``Link.get`` beside a bare ``orq_get`` through ctypes with the same arguments on the Link's handle
  (argument and result types set once, the value's c_int made once).
- ``Link.get_many`` of 1 and of 20 items beside one bare ``orq_get_many`` through ctypes with the same
  arrays, made once.

Both sides read flight board 5 of the simulator (orq-sim on a pseudo-terminal) through the same loaded
library, in turns (A B A B). Each figure is the ratio of the two sides' fastest rounds: on a shared machine
other processes only ever add time to a round, so the fastest round of each side is the one least
disturbed, and taking turns gives both sides the same chances of one.
Usage: bench_python.py BUILD_DIR"""
import ctypes
import os
import subprocess
import sys
import tempfile
import time

ROUNDS = 31
CALLS = 1000
GOAL = 1.5
# The twenty reads of the in-process benchmark: acceleration, rotation, compass, attitude, versions and more.
MANY = [3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 12, 13, 14, 1, 2, 30, 32, 35]


def per_call(calls):
    """Nanoseconds per call of ``calls``, a function that makes CALLS calls."""
    start = time.perf_counter_ns()
    calls()
    return (time.perf_counter_ns() - start) / CALLS


def in_turns(package, bare):
    """(ns per call of the package's fastest round, of the bare side's fastest, their ratio) over ROUNDS turns."""
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(per_call(package))
        theirs.append(per_call(bare))
    return min(ours), min(theirs), min(ours) / min(theirs)


def figure(what, measured, baseline, ratio):
    verdict = "PASS" if ratio <= GOAL else "MISS"
    print(f"FIGURE|r3.4|{what}|{measured:.0f}|ns|{baseline:.0f}|{ratio:.2f}x|<= {GOAL}x|{verdict}", flush=True)


def run(orq):
    lib = orq.load_library()
    board, FB = 5, orq.FlightBoard
    with tempfile.TemporaryDirectory() as tmp:
        line = os.path.join(tmp, "line")
        sim = subprocess.Popen([os.path.join(sys.argv[1], "tools", "orq-sim"), "--fb", "5", "--link", line],
                               stdout=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(line):
                if time.monotonic() > deadline:
                    sys.exit("orq-sim did not link its line")
                time.sleep(0.02)
            with orq.Link(line) as link:
                link.wait_node(board, timeout=30)
                handle = link.handle
                value = ctypes.c_int()

                def bare_get():
                    for _ in range(CALLS):
                        lib.orq_get(handle, board, FB.ACC_X, 0, value)

                def package_get():
                    for _ in range(CALLS):
                        link.get(board, FB.ACC_X)

                figure("Link.get vs a bare ctypes orq_get", *in_turns(package_get, bare_get))
                for n in (1, 20):
                    items = [(FB(data_id), 0) for data_id in MANY[:n]]
                    ids = (ctypes.c_int * n)(*MANY[:n])
                    indexes = (ctypes.c_int * n)()
                    values = (ctypes.c_int * n)()
                    size = ctypes.c_int()

                    def bare_many():
                        for _ in range(CALLS):
                            size.value = n
                            lib.orq_get_many(handle, board, ids, indexes, n, values, size)

                    def package_many():
                        for _ in range(CALLS):
                            link.get_many(board, items)

                    figure(f"Link.get_many of {n} vs a bare ctypes orq_get_many of {n}",
                           *in_turns(package_many, bare_many))
        finally:
            sim.terminate()
            sim.wait(timeout=30)


def main():
    build = sys.argv[1]
    sys.path.insert(0, os.path.join(build, "python"))
    os.environ.setdefault("ORQ_LIBRARY", os.path.join(build, "liborq.so.1"))
    # The library's own lines (a start, a stop, each new node) go to /dev/null; the figures to the real output.
    out = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    sys.stdout = os.fdopen(out, "w")
    import orq
    run(orq)


if __name__ == "__main__":
    main()
