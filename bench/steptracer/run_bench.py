"""Tracer overhead against an untraced run, a do-nothing native trace
function (the floor) and the standard library's bdb, per interpreter.

    /usr/bin/python3 bench/steptracer/run_bench.py [build-dir ...]

With several build directories (for example one of the unchanged branch and
one of the change) the tracer's rows are measured for each in the same run,
one after the other per row, and shown side by side in the order given.
"""
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILDS = [os.path.join(ROOT, b) for b in (sys.argv[1:] or [os.environ.get("TARV_BUILD", "build")])]
VERSIONS = ["2.7", "3.8", "3.11", "3.12"]
REPEAT = 2


def find_interpreter(version):
    base = "/root/.pyenv/versions"
    for name in sorted(os.listdir(base)):
        if name.startswith(version + "."):
            return os.path.join(base, name, "bin", "python")
    return None


def build_floor(exe, outdir):
    inc = subprocess.check_output([exe, "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"])
    inc = inc.decode().strip()
    out = os.path.join(outdir, "noptrace.so")
    subprocess.check_call(["cc", "-O2", "-shared", "-fPIC", "-I", inc, os.path.join(HERE, "nop_trace.c"),
                           "-o", out])


def measure(exe, mode, env, extra=()):
    best = None
    for _ in range(1 if mode == "idle_cpu" else REPEAT):
        out = subprocess.check_output([exe, os.path.join(HERE, "workload.py"), mode] + list(extra), env=env)
        value = float(out.decode().strip().splitlines()[-1])
        best = value if best is None else min(best, value)
    return best


def measure_on_two_cores(exe, mode, env):
    """The best of REPEAT runs of a mode that prints two figures, pinned to
    two cores: (first figure, second figure) of the run with the higher first."""
    best = None
    for _ in range(REPEAT):
        out = subprocess.check_output(["taskset", "-c", "0,1", exe, os.path.join(HERE, "workload.py"), mode],
                                      env=env)
        pair = tuple(float(v) for v in out.decode().strip().splitlines()[-1].split())
        best = pair if best is None or pair[0] > best[0] else best
    return best


def stage_lib(build):
    return os.path.join(build, "stage", "lib")


def columns(values, floor=None):
    """One row's values of every build, side by side."""
    cells = []
    for v in values:
        cells.append("%.3fs  %.2fx floor" % (v, v / floor) if floor else "%.3fs" % v)
    return "  |  ".join(cells)


def main():
    for build in BUILDS:
        if not os.path.exists(os.path.join(stage_lib(build), "steptracer.so")):
            raise SystemExit("steptracer is not built in " + build)
    if len(BUILDS) > 1:
        print("Columns: " + "  |  ".join(BUILDS))
    for version in VERSIONS:
        exe = find_interpreter(version)
        if not exe:
            print("%s: not installed" % version)
            continue
        tmp = tempfile.mkdtemp()
        try:
            build_floor(exe, tmp)
            envs = [dict(os.environ, PYTHONPATH=os.pathsep.join([stage_lib(b), tmp])) for b in BUILDS]
            r = dict((m, measure(exe, m, envs[0])) for m in ("untraced", "floor", "bdb", "bdb_cond"))
            idle_rows = ["tracer_idle", "tracer_cond_idle", "tracer_cond_idle_threads"]
            per_build = ["tracer", "tracer_cond", "tracer_cond_two_threads"] + (
                idle_rows if version != "2.7" else [])
            for m in per_build:
                r[m] = [measure(exe, m, env) for env in envs]
            print("Python %s (%s)" % (version, exe))
            print("  untraced %.3fs  floor %.3fs (%.2fx untraced)" % (r["untraced"], r["floor"],
                                                                     r["floor"] / r["untraced"]))
            for m, b in (("tracer", "bdb"), ("tracer_cond", "bdb_cond")):
                print("  %-12s %s  (bdb %.3fs: %s faster)" % (
                    m, columns(r[m], r["floor"]), r[b], ", ".join("%.1fx" % (r[b] / v) for v in r[m])))
            two = r["tracer_cond_two_threads"]
            print("  %-12s %s  (two threads both testing a false condition: %s the first column)" % (
                "cond_2thr", columns(two), ", ".join("%.2fx" % (t / two[0]) for t in two)))
            pairs = [measure_on_two_cores(exe, "stopper_beside_testers", env) for env in envs]
            print("  %-12s %s  (one thread stopping at every hit beside 7 testing a false condition, "
                  "two cores: stops/s, the testers' hits per CPU-second)" % (
                      "stop_7cond", "  |  ".join("%.0f stops/s %.0f hits/cpu-s" % p for p in pairs)))
            if "tracer_idle" in r:
                print("  %-12s %s  (the idle thread in use)" % ("tracer_idle", columns(r["tracer_idle"], r["floor"])))
                print("  %-12s %s  (a false condition, the idle thread in use)" % (
                    "cond_idle", columns(r["tracer_cond_idle"], r["floor"])))
                print("  %-12s %s  (the same with 50 sleeping threads: %s the row above; target 1.30x)" % (
                    "cond_idle_50", columns(r["tracer_cond_idle_threads"], r["floor"]),
                    ", ".join("%.2fx" % (t / n) for t, n in zip(r["tracer_cond_idle_threads"],
                                                                 r["tracer_cond_idle"]))))
            if version == "3.11":
                hooks = [measure(exe, "evalhook", env) for env in envs]
                print("  eval-frame hook alone (untraced run with the hook installed): %s, %s on untraced"
                      % (columns(hooks), ", ".join("%+.1f%%" % (100.0 * (h - r["untraced"]) / r["untraced"])
                                                   for h in hooks)))
            if version not in ("2.7",):
                print("  idle thread CPU while sleeping 3 s: %s" % columns(
                    [measure(exe, "idle_cpu", env) for env in envs]))
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
