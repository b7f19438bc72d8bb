"""Instruction counts (callgrind) of the benchmark workload: the tracer's cases
against the do-nothing native trace floor, independent of machine load.

    /usr/bin/python3 bench/steptracer/instr_ratio.py [build-dir] [version ...]

Each case runs work() once; the same run without work() (setup only) is
subtracted, so the ratio compares the traced workload alone.  `tracer_idle`
is `tracer` with the idle thread in use; `cond_2thr` is `tracer_cond` in two
threads at once, against twice the floor.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_bench  # noqa: E402

DRIVER = r'''
import sys
sys.path.insert(0, %(here)r)
import workload
mode, with_work = sys.argv[1], sys.argv[2] == "1"
workload.timed = lambda repeat=1, fn=workload.work: (fn() if with_work else None, 0)[1]
if mode == "floor":
    import noptrace
    noptrace.install(1)
    workload.timed()
    noptrace.install(0)
elif mode == "tracer_cond_two_threads":
    workload.run_tracer(True, fn=workload.work_in_two_threads)
else:
    workload.run_tracer(mode == "tracer_cond", idle=mode == "tracer_idle")
'''


def instructions(exe, env, driver, mode, with_work):
    out = os.path.join(os.path.dirname(driver), "cg.out")
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, exe, driver, mode,
                           "1" if with_work else "0"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    m = re.search(r"Collected : (\d+)", proc.stderr.decode())
    if proc.returncode != 0 or not m:
        raise SystemExit("callgrind run failed: " + proc.stderr.decode()[-2000:])
    return int(m.group(1))


def main():
    args = sys.argv[1:]
    build = args.pop(0) if args and not re.match(r"^\d+\.\d+$", args[0]) else os.environ.get("TARV_BUILD", "build")
    stage = os.path.join(run_bench.ROOT, build, "stage", "lib")
    if not shutil.which("valgrind"):
        raise SystemExit("valgrind is not installed")
    for version in args or ["3.11"]:
        exe = run_bench.find_interpreter(version)
        if not exe:
            print("%s: not installed" % version)
            continue
        tmp = tempfile.mkdtemp()
        try:
            run_bench.build_floor(exe, tmp)
            driver = os.path.join(tmp, "driver.py")
            with open(driver, "w") as f:
                f.write(DRIVER % {"here": HERE})
            env = dict(os.environ, PYTHONPATH=os.pathsep.join([stage, tmp]))
            work = {}
            for mode in ("floor", "tracer", "tracer_idle", "tracer_cond", "tracer_cond_two_threads"):
                work[mode] = (instructions(exe, env, driver, mode, True) -
                              instructions(exe, env, driver, mode, False))
            print("Python %s: floor %.1fM instructions" % (version, work["floor"] / 1e6))
            for mode in ("tracer", "tracer_idle", "tracer_cond"):
                print("  %-12s %.1fM  %.3fx floor" % (mode, work[mode] / 1e6, float(work[mode]) / work["floor"]))
            # The floor's work done twice, in two threads
            two = work["tracer_cond_two_threads"]
            print("  %-12s %.1fM  %.3fx twice the floor  (tracer_cond in two threads)" % (
                "cond_2thr", two / 1e6, float(two) / (2 * work["floor"])))
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
