"""The interpreters' own test_threading, untraced and under the tracer (the
idle thread on, breakpoints only in a file never run): the same tests pass
and none hangs.  Code nobody here wrote, and the run that found that
asynchronous exceptions were lost with the idle thread on."""
import json
import os
import subprocess

import pytest

from conftest import HERE, INTERPRETERS, STAGE_LIB, TRACER, interp_id

LINES = [(exe, v) for exe, v in INTERPRETERS
         if v in ((2, 7), (3, 8), (3, 11), (3, 12)) and exe.startswith("/root/.pyenv/")]

# Tests that check that no trace function is set, which a debugger sets.
NEEDS_NO_TRACER = {"test.test_threading.ThreadTests.test_gettrace_all_threads"}

# Tests left out of both runs.  Before 3.11 a KeyboardInterrupt that comes
# between join()'s acquire and release of the thread's lock leaves the lock
# held and the next join() waits for ever; the tracer's events there make
# that window wide enough to hit.
LEFT_OUT = ["test.test_threading.InterruptMainTests.test_interrupt_main_subthread"]

TIMEOUT = 300  # per module and mode: a hang is a failure naming the test

# The whole module runs for minutes untraced on a loaded machine (its fork,
# subprocess and barrier tests); its thread tests, the asynchronous
# exception's among them, run in seconds, and so do its subinterpreter
# tests (the idle callback runs inside the subinterpreters: their end
# aborted the process on 3.11).
# Each with a test it must run (2.7 has no subinterpreter tests).
SUITES = [("test_threading.ThreadTests", "ThreadTests.test_PyThreadState_SetAsyncExc"),
          ("test_threading.SubinterpThreadingTests", "SubinterpThreadingTests.test_threads_join")]


def start(exe, module, mode, tmp_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([STAGE_LIB, HERE])
    env.pop("PYTHONHOME", None)
    return subprocess.Popen([exe, os.path.join(HERE, "realsuite.py"), module, mode] + LEFT_OUT,
                            cwd=str(tmp_path), env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def outcomes(proc, mode):
    try:
        out, err = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        started = [line for line in out.decode("utf-8", "replace").splitlines()
                   if line.startswith("START ")]
        pytest.fail("%s run hangs in %s" % (mode, started[-1][6:] if started else "set-up"))
    lines = out.decode("utf-8", "replace").splitlines()
    assert lines and lines[-1].startswith("RESULT:"), \
        "%s run ended without a result (exit %d)\n%s" % (mode, proc.returncode,
                                                         err.decode("utf-8", "replace")[-3000:])
    return json.loads(lines[-1][len("RESULT:"):])


@pytest.mark.corpus
@pytest.mark.parametrize("suite,must_run", SUITES, ids=[s.split(".")[1] for s, _ in SUITES])
@pytest.mark.parametrize("line", LINES, ids=[interp_id(i) for i in LINES])
def test_threading_suite_passes_under_the_tracer(line, suite, must_run, tmp_path):
    if not os.path.exists(TRACER):
        pytest.skip("steptracer is not built")
    exe, version = line
    if version < (3, 0) and "Subinterp" in suite:
        pytest.skip("2.7 has no subinterpreter tests")
    plain_dir, traced_dir = tmp_path / "plain", tmp_path / "traced"
    plain_dir.mkdir()
    traced_dir.mkdir()
    plain = start(exe, suite, "plain", plain_dir)
    traced = start(exe, suite, "traced", traced_dir)
    before, after = outcomes(plain, "untraced"), outcomes(traced, "traced")
    assert "test.test_threading." + must_run in before
    lost = sorted(test for test, outcome in before.items()
                  if outcome == "ok" and after.get(test) != "ok" and test not in NEEDS_NO_TRACER)
    assert lost == []
