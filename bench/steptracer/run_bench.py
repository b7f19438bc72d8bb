"""Tracer overhead against an untraced run, a do-nothing native trace
function (the floor) and the standard library's bdb, per interpreter.

    /usr/bin/python3 bench/steptracer/run_bench.py [build-dir]
"""
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(ROOT, sys.argv[1] if len(sys.argv) > 1 else os.environ.get("TARV_BUILD", "build"))
STAGE_LIB = os.path.join(BUILD, "stage", "lib")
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


def main():
    if not os.path.exists(os.path.join(STAGE_LIB, "steptracer.so")):
        raise SystemExit("steptracer is not built in " + BUILD)
    for version in VERSIONS:
        exe = find_interpreter(version)
        if not exe:
            print("%s: not installed" % version)
            continue
        tmp = tempfile.mkdtemp()
        try:
            build_floor(exe, tmp)
            env = dict(os.environ, PYTHONPATH=os.pathsep.join([STAGE_LIB, tmp]))
            r = dict((m, measure(exe, m, env)) for m in
                     ("untraced", "floor", "tracer", "tracer_cond", "bdb", "bdb_cond"))
            print("Python %s (%s)" % (version, exe))
            print("  untraced %.3fs  floor %.3fs (%.2fx untraced)" % (r["untraced"], r["floor"],
                                                                     r["floor"] / r["untraced"]))
            r["tracer_idle"] = measure(exe, "tracer_idle", env) if version != "2.7" else None
            for m, b in (("tracer", "bdb"), ("tracer_cond", "bdb_cond")):
                print("  %-12s %.3fs  %.2fx floor  %.1fx faster than bdb (%.3fs)" % (
                    m, r[m], r[m] / r["floor"], r[b] / r[m], r[b]))
            if r["tracer_idle"] is not None:
                print("  %-12s %.3fs  %.2fx floor (the idle thread in use)" % (
                    "tracer_idle", r["tracer_idle"], r["tracer_idle"] / r["floor"]))
            if version == "3.11":
                hook = measure(exe, "evalhook", env)
                print("  eval-frame hook alone (untraced run with the hook installed): %.3fs, %+.1f%% on untraced"
                      % (hook, 100.0 * (hook - r["untraced"]) / r["untraced"]))
            if version not in ("2.7",):
                print("  idle thread CPU while sleeping 3 s: %.3fs" % measure(exe, "idle_cpu", env))
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
