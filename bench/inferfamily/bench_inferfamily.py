"""Dispatch and import costs of the inference modules, in one run.

Run optimised, as the IDE runs its interpreter (the bench_inferfamily target does it):
    PYTHONPATH=build/stage/lib:build/testmods /usr/bin/python3 -O bench/inferfamily/bench_inferfamily.py

Targets:
  table call, subclassable class, native instance   <= 1.1 x the final class's
  table call, Python subclass without override      <= 2 x the final class's
  final-class table call                            >= 10 x faster than by name
                                                    (PyObject_CallMethodNoArgs, interned name)
  import of the nine in a fresh interpreter         <= 2 x `import asyncio` (both minus a bare start)
The dispatch rows use a trivial slot dispatched exactly as the modules' own
overridable slots are (their bodies are not built yet). The binding checks'
share of the import is the time of binding the nine again, all checks and no
import, over the import time.
"""
import statistics
import subprocess
import sys

import inferfamily_bench as bench

N_CALLS = 2_000_000
ROUNDS = 7
IMPORT_RUNS = 15

FAMILY = ["inferencestate", "resultiterators", "scopesweeper", "inferencecore", "specialforms",
          "literaleval", "canonicalize", "completionsmaker", "scanscheduler"]


def best(obj, how):
    return min(bench.time_calls(obj, N_CALLS, how) for _ in range(ROUNDS)) / N_CALLS


def start_time(code):
    times = []
    for _ in range(IMPORT_RUNS):
        out = subprocess.run([sys.executable, "-O", "-c",
                              "import time; t = time.perf_counter(); %s; "
                              "print(time.perf_counter() - t)" % code],
                             capture_output=True, text=True, check=True)
        times.append(float(out.stdout))
    return statistics.median(times)


def main():
    final = bench.CBenchFinal()
    native_open = bench.CBenchOpen()
    py_open = type("PyOpen", (bench.CBenchOpen,), {})()
    py_busy = type("PyOpen", (bench.CBenchOpen,), {})()
    py_busy.fName, py_busy.fLoc, py_busy.fScope = 1, 2, 3
    t_final = best(final, "table")
    t_open = best(native_open, "table")
    t_py = best(py_open, "table")
    t_busy = best(py_busy, "table")
    t_name = best(final, "name")
    t_probe = min(bench.time_dict_probe(N_CALLS) for _ in range(ROUNDS)) / N_CALLS
    rows = [
        ("table call, subclassable, native instance", t_open / t_final, "<= 1.1"),
        ("table call, Python subclass, no override", t_py / t_final, "<= 2"),
        ("  the same, instance with three attributes", t_busy / t_final, "<= 2"),
        ("  floor: one instance-dict miss + final call", (t_probe + t_final) / t_final, ""),
        ("by name over final table call", t_name / t_final, ">= 10"),
    ]
    print("final-class table call: %.1f ns" % (t_final * 1e9))
    for name, ratio, target in rows:
        print("%-45s %6.2f  %s" % (name, ratio, "(target %s)" % target if target else ""))

    bare = start_time("pass")
    family = start_time("; ".join("import duvadera.%s" % m for m in FAMILY))
    asyncio = start_time("import asyncio")
    print("import of the nine: %.1f ms, asyncio %.1f ms (the code timed runs after start-up)"
          % (family * 1e3, asyncio * 1e3))
    print("%-45s %6.2f  (target <= 2)" % ("family import over asyncio import", family / asyncio))
    import importlib
    for m in FAMILY:
        importlib.import_module("duvadera." + m)
    checks = min(bench.time_bindings(100) for _ in range(ROUNDS)) / 100
    print("binding checks of the nine: %.3f ms, %.0f%% of the import" % (checks * 1e3,
                                                                      100 * checks / family))
    del bare


if __name__ == "__main__":
    main()
