"""Interpreter matrix of the tracer tests: every installed interpreter the
tracer supports, each scenario in a fresh subprocess."""
import glob
import json
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"))
STAGE_LIB = os.path.join(BUILD, "stage", "lib")
TRACER = os.path.join(STAGE_LIB, "steptracer.so")


def _version(exe):
    try:
        out = subprocess.check_output([exe, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"])
    except (OSError, subprocess.CalledProcessError):
        return None
    return tuple(int(x) for x in out.decode().strip().split("."))


def _interpreters():
    found = []
    for exe in sorted(glob.glob("/root/.pyenv/versions/*/bin/python")) + ["/usr/bin/python3"]:
        v = _version(exe)
        if v and ((2, 7) <= v <= (3, 12)):
            found.append((exe, v))
    return found


INTERPRETERS = _interpreters()
UNSUPPORTED = [exe for exe in glob.glob("/root/.pyenv/versions/*/bin/python")
               if (_version(exe) or (0, 0)) > (3, 12)]


@pytest.hookimpl(tryfirst=True)
def pytest_cmdline_main(config):
    # Each scenario is a subprocess: unless the command line says otherwise,
    # the scenarios run in parallel on the cores this process may use.
    option = config.option
    if getattr(option, "numprocesses", False) is None and getattr(option, "dist", "no") == "no" \
            and not hasattr(config, "workerinput"):
        option.numprocesses = len(os.sched_getaffinity(0))


def pytest_collection_modifyitems(config, items):
    # Under the sanitizer (scripts/test.d/steptracer.sh) each scenario runs
    # in one interpreter line, picked by the scenario's name and its other
    # parameters: every scenario's native paths and every line's layouts
    # are covered once, not the whole matrix (the plain run has that).  The
    # checks of the built file and of unsupported interpreters run only in
    # the plain run.
    if not os.environ.get("TARV_SANITIZER_PRELOAD"):
        return
    lines = [interp_id(i) for i in INTERPRETERS]

    def scenario(item):
        params = getattr(getattr(item, "callspec", None), "params", {})
        if "interp" not in params:
            return None, None
        others = sorted((k, repr(v)) for k, v in params.items() if k != "interp")
        return "%s::%s %s" % (item.module.__name__, item.originalname, others), interp_id(params["interp"])

    # Scenarios in a fixed order take the lines in turn.
    names = sorted(set(scenario(item)[0] for item in items) - {None})
    line_of = dict((name, lines[i % len(lines)]) for i, name in enumerate(names))
    keep, drop = [], []
    for item in items:
        name, line = scenario(item)
        (keep if name is not None and line_of[name] == line else drop).append(item)
    if drop:
        config.hook.pytest_deselected(items=drop)
        items[:] = keep


def pytest_report_header(config):
    return "steptracer interpreters: " + ", ".join(
        "%s (%d.%d)" % (exe, v[0], v[1]) for exe, v in INTERPRETERS)


def interp_id(item):
    exe, v = item
    return "py%d.%d%s" % (v[0], v[1], "-system" if exe.startswith("/usr/bin") else "")


@pytest.fixture(params=INTERPRETERS, ids=[interp_id(i) for i in INTERPRETERS])
def interp(request):
    if not os.path.exists(TRACER):
        pytest.skip("steptracer is not built in " + BUILD)
    return request.param


class Runner(object):
    def __init__(self, exe, version, tmpdir):
        self.exe = exe
        self.version = version
        self.tmpdir = str(tmpdir)

    def write(self, name, text):
        path = os.path.join(self.tmpdir, name)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text).lstrip("\n"))
        return path

    def run(self, driver, timeout=60, expect_ok=True):
        """Runs driver code (dedented) in a fresh interpreter; returns the
        dict printed by minidbg.report()."""
        path = self.write("driver.py", driver)
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([STAGE_LIB, HERE])
        env.pop("PYTHONHOME", None)
        # The sanitizer run loads its runtime into the interpreters it starts.
        if os.environ.get("TARV_SANITIZER_PRELOAD"):
            env["LD_PRELOAD"] = os.environ["TARV_SANITIZER_PRELOAD"]
        proc = subprocess.run([self.exe, path], cwd=self.tmpdir, env=env, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        if expect_ok:
            assert proc.returncode == 0, "exit %d\nstdout:\n%s\nstderr:\n%s" % (proc.returncode, out, err)
        for line in reversed(out.splitlines()):
            if line.startswith("RESULT:"):
                return json.loads(line[len("RESULT:"):])
        raise AssertionError("no result\nstdout:\n%s\nstderr:\n%s" % (out, err))


@pytest.fixture
def runner(interp, tmp_path):
    exe, version = interp
    return Runner(exe, version, tmp_path)


def pytest_terminal_summary(terminalreporter):
    terminalreporter.write_line("steptracer interpreters used: " + ", ".join(
        "%s (%d.%d)" % (exe, v[0], v[1]) for exe, v in INTERPRETERS))
