"""Helpers of the OS utility suite: fresh interpreters, optionally with the
LD_PRELOAD shim preloaded, and the paths of the test-only libraries."""
import ast
import os
import subprocess
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTMODS = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"), "testmods")

SHIM = os.path.join(TESTMODS, "libosshim.so")
FAKE_OBJC = os.path.join(TESTMODS, "libfakeobjc.so")
FAKE_OBJC_NOSEND = os.path.join(TESTMODS, "libfakeobjc_nosend.so")


def run_py(code, shim_env=None, timeout=120):
    """Runs code in a fresh interpreter; with shim_env the shim is preloaded
    (after whatever is preloaded already, such as the sanitizer runtime) and
    steered by those variables. The child's last stdout line is `repr` of its
    `result`, which this returns; the whole output stays on the process object."""
    env = dict(os.environ)
    if shim_env is not None:
        env["LD_PRELOAD"] = " ".join(p for p in (env.get("LD_PRELOAD"), SHIM) if p)
        env.update(shim_env)
    script = textwrap.dedent(code) + "\nprint(repr(result))\n"
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=timeout, env=env)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return ast.literal_eval(proc.stdout.splitlines()[-1]), proc

