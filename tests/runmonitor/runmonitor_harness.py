"""Runs monitor scenarios in fresh interpreter subprocesses."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

PYENV = "/root/.pyenv/versions"
PY312 = os.path.join(PYENV, "3.12.1", "bin", "python3")

PRELUDE = """
import sys, os, json, gc, threading
import runmonitor as rm
M = sys.monitoring
EV = M.events
def out(value):
    sys.stdout.write("RESULT " + json.dumps(value) + "\\n")
    sys.stdout.flush()
"""


class Run(object):
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        results = [line[7:] for line in proc.stdout.splitlines() if line.startswith("RESULT ")]
        self.results = [json.loads(r) for r in results]

    @property
    def result(self):
        assert self.results, "no result; stderr:\n" + self.stderr
        return self.results[-1]


def run_script(code, python=PY312, prelude=True, env=None, timeout=120, setup=""):
    src = (PRELUDE if prelude else "") + setup + textwrap.dedent(code)
    full_env = dict(os.environ)
    # The sanitizer run loads its runtime into the interpreters it starts.
    if os.environ.get("TARV_SANITIZER_PRELOAD"):
        full_env["LD_PRELOAD"] = os.environ["TARV_SANITIZER_PRELOAD"]
    full_env.update(env or {})
    proc = subprocess.run([python, "-c", src], capture_output=True, text=True, timeout=timeout, env=full_env)
    return Run(proc)


@pytest.fixture
def run312():
    if not os.path.exists(PY312):
        pytest.skip("Python 3.12.1 is not installed")
    sys.stderr.write("[interpreter: %s]\n" % PY312)

    def run(code, **kw):
        r = run_script(code, **kw)
        assert r.returncode == 0, "exit %s\nstdout:\n%s\nstderr:\n%s" % (r.returncode, r.stdout, r.stderr)
        return r
    return run


@pytest.fixture(scope="module", autouse=True)
def list_interpreter(request):
    """Names the interpreter the scenarios of a test module ran in."""
    yield
    capture = request.config.pluginmanager.getplugin("capturemanager")
    with capture.global_and_fixture_disabled():
        sys.stdout.write("\n%s: scenarios ran in %s\n" % (request.module.__name__, PY312))
