"""Failure lines of the internal-failures log: each failing operation names
itself (outermost last), followed by the exception's traceback."""
import json
import os

import pytest

from runmonitor_harness import PY312, list_interpreter, run_script  # noqa: F401 (fixture)

# (case, code run with the log on, the lines expected in this order)
CASES = [
    ("SetInternalPathnameDict", "rm.SetInternalPathnameDict()", ["Exception in SetInternalPathnameDict"]),
    ("IsInternalFrame", "rm.IsInternalFrame(frame=1, other=2)", ["Exception in IsInternalFrame"]),
    ("GetNonInternalFrame", "rm.GetNonInternalFrame('x')",
     ["Exception in GetNonInternalFrame_direct", "Exception in GetNonInternalFrame"]),
    ("GetPathnameKind", "rm.GetPathnameKind('\\udcff')",
     ["Exception in GetPathnameKind_direct", "Exception in GetPathnameKind"]),
    ("get_canonical_pathname", "rm.get_canonical_pathname('\\udcff')", ["Exception in GetPathnameKind_direct"]),
    ("UpdateThisProcessPid", "rm.UpdateThisProcessPid(1)", ["Exception in UpdateThisProcessPid"]),
    ("AddToThreadStateTracing", "rm.AddToThreadStateTracing('x')", ["Exception in AddToThreadStateTracing"]),
    ("AddToThreadStateTracing-below-zero", "rm.AddToThreadStateTracing(-1)",
     ["Exception in AddToThreadStateTracing"]),
    ("dprintf", "rm.dprintf(rm.kLogInternalFailures, lambda: 5)", ["Failure in dprintf_wrap()"]),
    ("GetPerFile-arguments", "rm.CPerFile.GetPerFile()", ["Exception in CPerFile_GetPerFile()"]),
    ("GetPerFile-lookup", "rm.CPerFile.GetPerFile([])", ["Exception in CPerFile_GetPerFile_direct()"]),
    ("GetPerFileSetForChecksum", "rm.CPerFile.GetPerFileSetForChecksum([])",
     ["Exception in CPerFile_GetPerFileForChecksum()"]),
    ("GetAllPerFiles", "rm.CPerFile.GetAllPerFiles(1)", ["Exception in CPerFile_GetAllPerFiles()"]),
    ("CPerFile-init", "rm.set_checksum_callback(lambda p: [])\n"
                      "try:\n    rm.CPerFile('/p/unfilable.py')\n"
                      "finally:\n    rm.set_checksum_callback(None)",
     ["Exception in CPerFile.__init__"]),
    ("UpdateChecksum", "class Odd:\n    __hash__ = object.__hash__\n"
                       "    def __eq__(self, other): raise ValueError('no compare')\n"
                       "f = rm.CPerFile('/p/odd.py')\nrm.set_checksum_callback(lambda p: Odd())\n"
                       "try:\n    f.UpdateChecksum()\nfinally:\n    rm.set_checksum_callback(None)",
     ["Exception in CPerFile.UpdateChecksum"]),
    ("GetPerCodeObject-arguments", "rm.CPerCodeObject.GetPerCodeObject()",
     ["Exception in CPerCodeObject_GetPerCodeObject()"]),
    ("GetPerCodeObject-not-code", "rm.CPerCodeObject.GetPerCodeObject(1)",
     ["Exception in CPerCodeObject_GetPerCodeObject_direct()"]),
    ("CPerCodeObject-init", "rm.CPerCodeObject(1, None)", ["Exception in CPerCodeObject.__init__"]),
    ("new-code-callback", "def boom(rec): raise RuntimeError('announce failed')\n"
                          "rm.CPerCodeObject.SetNewPerCodeObjectCreatedCallback(boom)\n"
                          "try:\n    rm.CPerCodeObject.GetPerCodeObject(compile('x', '/p/new.py', 'exec'))\n"
                          "finally:\n    rm.CPerCodeObject.SetNewPerCodeObjectCreatedCallback(None)",
     ["Exception in CallNewObjectCallback_direct", "Exception in CPerCodeObject_RegisterPerCodeObject_direct()",
      "Exception in CPerCodeObject.__init__", "Exception in CPerCodeObject_GetPerCodeObject_direct()"]),
    ("pathname-update", "code = compile('import sys\\nframe = sys._getframe()', '<frozen z>', 'exec')\n"
                        "rm.CPerCodeObject.GetPerCodeObject(code)\ng = {'__file__': b'\\xff'}\nexec(code, g)\n"
                        "rm.CPerCodeObject.GetPerCodeObject(code, True, g['frame'])",
     ["Exception in CPerCodeObject_GetPathnameToUse_direct()",
      "Exception in CPerCodeObject_UpdatePathnameFromFrame_direct()",
      "Exception in CPerCodeObject_GetPerCodeObject_direct()"]),
    ("code-death", "code = compile('x', '/p/dying.py', 'exec')\nrec = rm.CPerCodeObject.GetPerCodeObject(code)\n"
                   "saved = rm.CPerFile._fPerFilesDict\nrm.CPerFile._fPerFilesDict = 5\n"
                   "try:\n    rec._cb_code_object_dealloc()\nexcept Exception:\n    pass\n"
                   "del code\nrm.CPerFile._fPerFilesDict = saved",
     ["Exception in CPerFile_GetPerFile_direct()", "Exception in CPerCodeObject_RemoveFromPerFile_direct",
      "Exception in CPerCodeObject_cb_code_object_dealloc_direct()",
      "Exception in CPerCodeObject_cb_code_object_dealloc()",
      "Exception in CPerCodeObject_cb_code_object_dealloc_direct()", "Clearing exception in FreeCodeObjectExtra()"]),
    ("new-thread-callback", "def boom(rec): raise RuntimeError('announce failed')\n"
                            "rm.CPerThread.SetNewPerThreadCreatedCallback(boom)\n"
                            "try:\n    in_thread(rm.CPerThread.GetPerThread)\n"
                            "finally:\n    rm.CPerThread.SetNewPerThreadCreatedCallback(None)",
     ["Exception in CPerThread_RegisterPerThread_direct()", "Exception in CPerThread.__init__",
      "Exception in CPerThread_SlowGetPerThread_direct ()", "Exception in CPerThread_GetPerThread_direct()"]),
    ("GetPerThread-id", "rm.CPerThread.GetPerThread('x')", ["Exception in CPerThread_GetPerThread_direct()"]),
    ("GetPerThread-arguments", "rm.CPerThread.GetPerThread(1, 2, 3)", ["Exception in CPerThread_GetPerThread()"]),
    ("GetAllPerThreads", "rm.CPerThread.GetAllPerThreads(1)", ["Exception in CPerThread_GetAllPerThreads()"]),
    ("SetGetThreadNameCallback", "rm.CPerThread.SetGetThreadNameCallback(1, 2)",
     ["Exception in CPerThread_SetGetThreadNameCallback()"]),
    ("GetDebugPolicy", "rm.CPerThread.SetDebugPolicyCallback(lambda tid: 1 / 0)\n"
                       "try:\n    rm.CPerThread.GetPerThread().GetDebugPolicy()\n"
                       "finally:\n    rm.CPerThread.SetDebugPolicyCallback(None)",
     ["Exception in CPerThread_GetDebugPolicy_direct()", "Exception in CPerThread_GetDebugPolicy()"]),
    ("FindThreadName", "rm.CPerThread.SetGetThreadNameCallback(lambda rec: 1 / 0)\n"
                       "try:\n    in_thread(lambda: rm.CPerThread.GetPerThread().FindThreadName())\n"
                       "finally:\n    rm.CPerThread.SetGetThreadNameCallback(None)",
     ["Exception in CPerThread_FindThreadName_direct()", "Exception in CPerThread_FindThreadName()"]),
    ("event-code", "cb.Callback(1, 0)",
     ["Exception in CPerCodeObject_GetExistingPerCodeObject_direct()",
      "CInitialCallback_GetPerCodeObjectCalledFromCallback() failed",
      "CInitialCallback_Callback() failed and exception suppressed"]),
    ("event-thread", "rm.CPerThread.SetGetThreadNameCallback(lambda rec: 1 / 0)\n"
                     "try:\n    in_thread(lambda: cb.Callback(user_code, 0))\n"
                     "finally:\n    rm.CPerThread.SetGetThreadNameCallback(None)",
     ["CInitialCallback_GetPerThreadCalledFromCallback() failed",
      "CInitialCallback_Callback() failed and exception suppressed"]),
    ("event-suspend-gate", "def gate():\n    th = rm.CPerThread.GetPerThread()\n    del th.fSuspendLock\n"
                           "    th.fCheckSuspendLock = 1\n    cb.Callback(user_code, 0)\nin_thread(gate)",
     ["CInitialCallback_SuspendIfNeeded_direct() failed",
      "CInitialCallback_Callback() failed and exception suppressed"]),
    ("event-LogException", "dlog.FAIL = True\ntry:\n    cb.Callback(1, 0)\nfinally:\n    dlog.FAIL = False",
     ["CInitialCallback_Callback() failed and exception suppressed",
      "LogException() failed and exception suppressed"]),
]

RUNNER = """
import io
import tarvbase.dlog as dlog
log = io.StringIO()
rm.set_dprintf_file(log, -1, 0)
rm.set_dprintf_mask(rm.kLogInternalFailures)
cb = rm.CInitialCallback(EV.PY_START, lambda *a: None, 0)
user_code = compile('x', '/p/user.py', 'exec')
def in_thread(fn):
    t = threading.Thread(target=fn)
    t.start()
    t.join()
texts = {}
for name, code in json.loads(%r):
    log.seek(0)
    log.truncate()
    try:
        exec(code, dict(globals()))
    except Exception:
        pass
    gc.collect()
    texts[name] = log.getvalue()
out(texts)
"""

DLOG_STUB = ("FAIL = False\n"
             "def Log(*args): pass\n"
             "def LogException(*args):\n"
             "    if FAIL:\n"
             "        raise RuntimeError('LogException broke')\n")


@pytest.fixture(scope="module")
def failure_texts(tmp_path_factory):
    if not os.path.exists(PY312):
        pytest.skip("Python 3.12.1 is not installed")
    stub = tmp_path_factory.mktemp("stub")
    (stub / "tarvbase").mkdir()
    (stub / "tarvbase" / "__init__.py").write_text("")
    (stub / "tarvbase" / "dlog.py").write_text(DLOG_STUB)
    r = run_script(RUNNER % json.dumps([[name, code] for name, code, _ in CASES]),
                   env={"PYTHONPATH": str(stub) + os.pathsep + os.environ["PYTHONPATH"]})
    assert r.returncode == 0, r.stderr
    return r.result


@pytest.mark.parametrize("name, expected", [(name, lines) for name, _, lines in CASES], ids=[c[0] for c in CASES])
def test_failure_lines(failure_texts, name, expected):
    lines = failure_texts[name].splitlines()
    at = 0
    for line in expected:
        assert line in lines[at:], "%r missing after line %d of:\n%s" % (line, at, failure_texts[name])
        at = lines.index(line, at) + 1
    # Each line is followed by the exception it reports.
    assert lines[lines.index(expected[0]) + 1] == "EXCEPTION IN DEBUG TRACER:"
