"""Module import, constants, module functions and argument parsing."""
import glob
import os
import subprocess

import pytest

from runmonitor_harness import PY312, PYENV, list_interpreter, run312, run_script  # noqa: F401 (fixtures)


def test_constants_and_event_ids(run312):
    r = run312("""
        out({k: getattr(rm, k) for k in dir(rm) if k.startswith('k')} |
            {'ev': [EV.PY_START, EV.PY_RETURN, EV.PY_YIELD, EV.PY_RESUME],
             'types': [rm.CPerFile.__name__, rm.CPerCodeObject.__name__, rm.CPerThread.__name__,
                       rm.CInitialCallback.__name__],
             'docs': [rm.set_dprintf_file.__doc__, rm.set_dprintf_mask.__doc__, rm.dprintf.__doc__,
                      rm.get_canonical_pathname.__doc__]})
    """)
    d = r.result
    assert [d["kPyStartEventId"], d["kPyReturnEventId"], d["kPyYieldEventId"], d["kPyResumeEventId"]] == d["ev"]
    assert [d[k] for k in ("kLogOther", "kLogFilenames", "kLogCore", "kLogBreakpoints", "kLogExceptions", "kLogIO",
                           "kLogInternalFailures", "kLogThreading", "kLogInitialMonitoringCallbacks",
                           "kLogSecondMonitoringCallbacks")] == [1, 2, 4, 8, 16, 32, 64, 128, 256, 512]
    assert [d["kRegularPathname"], d["kFrozenImportLibPathname"], d["kPseudoPathname"],
            d["kTarvShellPathname"]] == [0, 3, 4, 5]
    assert d["types"] == ["CPerFile", "CPerCodeObject", "CPerThread", "CInitialCallback"]
    assert d["docs"] == [
        "Set the dprintf file. Args are (file_obj, fileno, win32_handle), Invalid fileno is -1; invalid "
        "win32_handle is 0",
        "Set the dprintf mask -- use bitwise or'd (|'d) kLog* constants",
        "dprintf(domain: int, s: str | callable) -- writes s to dprintf log if enabled for given domain. The s arg "
        "mayy be a callback to be called if domain is enabled; callable will be called w/o args and needs to return "
        "a str",
        None]


def other_interpreters():
    found = []
    for exe in sorted(glob.glob(os.path.join(PYENV, "*", "bin", "python"))):
        version = exe.split(os.sep)[-3]
        if not version.startswith("3.12."):
            found.append(pytest.param(exe, id=version))
    return found


@pytest.mark.parametrize("python", other_interpreters())
def test_other_versions_are_refused_at_import(python):
    r = run_script("""
        try:
            import runmonitor
        except BaseException as e:
            print("REFUSED %s: %s" % (type(e).__name__, e))
        else:
            print("IMPORTED")
    """, python=python, prelude=False)
    assert r.returncode == 0, r.stderr
    version = python.split(os.sep)[-3]
    if version.startswith("2."):
        assert "REFUSED ImportError: runmonitor requires Python 3.12" in r.stdout
    elif tuple(int(p) for p in version.split(".")[:2]) >= (3, 13):
        assert "REFUSED ImportError: Python 3.13 is not supported" in r.stdout
    else:
        assert "REFUSED AttributeError: No sys.monitoring attribute" in r.stdout


def test_pathname_kinds(run312):
    r = run312("""
        names = ['', '<frozen importlib._bootstrap>', '<string>', '<frozen x', 'x-tarvide-python-shell://1',
                 '/a/b.py', 'b.py', '<', 'x-tarvide-python-shell:/']
        out([rm.GetPathnameKind(n) for n in names] + [rm.GetPathnameKind(pathname='<x>')])
    """)
    assert r.result == [4, 3, 4, 0, 5, 0, 0, 0, 0, 4]


def test_fast_argument_errors(run312):
    r = run312("""
        res = []
        for call in (lambda: rm.GetPathnameKind(pathname='a', other=1),
                     lambda: rm.GetPathnameKind('a', pathname='b'),
                     lambda: rm.UpdateThisProcessPid(1),
                     lambda: rm.IsInternalFrame(),
                     lambda: rm.GetPathnameKind(1),
                     lambda: rm.AddToThreadStateTracing('x')):
            try:
                call()
                res.append(None)
            except Exception as e:
                res.append([type(e).__name__, str(e)])
        out(res)
    """)
    assert r.result[:4] == [["TypeError", "Excess keyword arguments passed to function"],
                            ["TypeError", "argument has both a positional value and a keyword value"],
                            ["TypeError", "Excess positional arguments passed to function"],
                            ["TypeError", "argument is missing"]]
    assert r.result[4][0] == "TypeError" and r.result[5][0] == "TypeError"


def test_dprintf_mask_file_and_lazy_text(run312, tmp_path):
    log = tmp_path / "log.txt"
    r = run312("""
        calls = []
        def text():
            calls.append(1)
            return 'lazy line\\n'
        res = [rm.get_dprintf_mask()]
        rm.dprintf(rm.kLogCore, text)            # no destination yet
        f = open(%r, 'w')
        rm.set_dprintf_file(f, f.fileno(), 0)
        rm.set_dprintf_mask(rm.kLogCore)
        res.append(rm.get_dprintf_mask())
        rm.dprintf(rm.kLogFilenames, text)       # domain not in the mask
        res.append(len(calls))
        rm.dprintf(rm.kLogCore, text)
        rm.dprintf(domain=rm.kLogCore, s='plain line\\n')
        res.append(len(calls))
        try:
            rm.dprintf(rm.kLogCore, lambda: 5)
        except TypeError as e:
            res.append(str(e))
        try:
            rm.get_dprintf_mask(1)
        except TypeError:
            res.append('args refused')
        out(res)
    """ % str(log))
    assert r.result == [84, 4, 0, 1, "s must be a string or a callable that returns a string", "args refused"]
    text = log.read_text()
    assert "lazy line\nplain line\n" in text
    # The failure line of the bad callable goes to the internal-failures
    # domain, which the mask 4 leaves out.
    assert "Failure in dprintf_wrap()" not in text


def test_canonical_pathnames(run312, tmp_path):
    (tmp_path / "m.py").write_text("x = 1\n")
    os.symlink(str(tmp_path / "m.py"), str(tmp_path / "link.py"))
    r = run312("""
        d = %r
        res = [rm.get_canonical_pathname('<string>'), rm.get_canonical_pathname('<frozen zipimport>'),
               rm.get_canonical_pathname('x-tarvide-python-shell://3'),
               rm.get_canonical_pathname(d + '/m.pyc'), rm.get_canonical_pathname(d + '/link.py'),
               rm.lookup_canonical_pathname('/nowhere/m.py', 'sum1'),
               rm.register_canonical_pathname(d + '/m.py', 'sum1'),
               rm.lookup_canonical_pathname('/nowhere/m.py', 'sum1')]
        try:
            rm.get_canonical_pathname(5)
        except TypeError:
            res.append('type error')
        out(res)
    """ % str(tmp_path))
    m = str(tmp_path / "m.py")
    assert r.result == [None, "<frozen zipimport>", "x-tarvide-python-shell://3", m, m, None, m, m, "type error"]


def test_internal_frames(run312):
    r = run312("""
        def inner():
            return [rm.IsInternalFrame(sys._getframe()), rm.GetNonInternalFrame().f_code.co_name,
                    rm.GetNonInternalFrame(1), rm.IsInternalFrame(1)]
        res = inner()
        rm.SetInternalPathnameDict({rm.get_canonical_pathname(__file__ if '__file__' in globals() else '<x>'): 1})
        out(res[:2] + [res[2] is None or res[2].f_code.co_name, res[3]])
    """)
    assert r.result == [False, "inner", "<module>", False]


def test_internal_file_frames_are_skipped(run312, tmp_path):
    helper = tmp_path / "helper.py"
    helper.write_text("import runmonitor as rm\n"
                      "def call(f):\n"
                      "    return f()\n"
                      "def frames(n=None):\n"
                      "    return rm.GetNonInternalFrame(n)\n"
                      "def store(box):\n"
                      "    box.append(frames())\n")
    r = run312("""
        sys.path.insert(0, %r)
        import helper
        rm.SetInternalPathnameDict({rm.get_canonical_pathname(helper.__file__): True})
        def user():
            return helper.call(lambda: [helper.frames().f_code.co_name, helper.frames(1).f_code.co_name,
                                        helper.frames(2).f_code.co_name, helper.frames(3),
                                        rm.IsInternalFrame(sys._getframe(1))])
        res = user()
        # A thread whose only frames are internal (the helper's and the
        # threading module's) has no non-internal frame.
        rm.SetInternalPathnameDict({rm.get_canonical_pathname(helper.__file__): True,
                                    rm.get_canonical_pathname(threading.__file__): True})
        box = []
        t = threading.Thread(target=helper.store, args=(box,))
        t.start(); t.join()
        res.append(box)
        out(res)
    """ % str(tmp_path))
    assert r.result == ["<lambda>", "user", "<module>", None, True, [None]]


def test_add_to_thread_state_tracing(run312):
    r = run312("""
        seen = []
        cb = rm.CInitialCallback(EV.PY_START, lambda code, off: seen.append(code.co_name), 0)
        M.use_tool_id(3, 'test')
        M.register_callback(3, EV.PY_START, cb.Callback)
        M.set_events(3, EV.PY_START)
        def f(): pass
        res = []
        try:
            rm.AddToThreadStateTracing(-1)
        except ValueError:
            res.append('refused')
        f()
        rm.AddToThreadStateTracing(1)
        f()
        rm.AddToThreadStateTracing(-1)
        f()
        M.set_events(3, 0)
        out([res, [n for n in seen if n == 'f']])
    """)
    assert r.result == [["refused"], ["f", "f"]]


def test_built_module_binds_python_only_at_run_time():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    so = os.path.join(root, os.environ.get("TARV_BUILD", "build"), "stage", "lib", "runmonitor.so")
    undefined = subprocess.run(["nm", "-D", "--undefined-only", so], capture_output=True, text=True,
                               check=True).stdout.split()
    assert not [s for s in undefined if s.startswith(("Py", "_Py"))]
    needed = subprocess.run(["readelf", "-d", so], capture_output=True, text=True, check=True).stdout
    assert "libpython" not in needed


def test_bad_arguments_never_crash(run312):
    # Every function and record type with arguments of every wrong kind, and
    # the event callback after records were damaged from Python.
    r = run312("""
        bad = [None, 1, 'x', b'x', 1.5, [], {}, object(), sys._getframe(), compile('1', 'f', 'eval')]
        fns = [rm.lookup_canonical_pathname, rm.register_canonical_pathname, rm.get_canonical_pathname,
               rm.GetPathnameKind, rm.IsInternalFrame, rm.GetNonInternalFrame, rm.SetInternalPathnameDict,
               rm.set_checksum_callback, rm.dprintf, rm.set_dprintf_mask, rm.set_dprintf_file,
               rm.CPerFile.GetPerFile, rm.CPerFile.GetPerFileSetForChecksum, rm.CPerCodeObject.GetPerCodeObject,
               rm.CPerThread.GetPerThread, rm.CPerFile, rm.CPerCodeObject, rm.CPerThread, rm.CInitialCallback]
        calls = 0
        for f in fns:
            for a in bad:
                for args in [(a,), (a, a), (a, a, a), ()]:
                    try:
                        f(*args)
                    except Exception:
                        pass
                    calls += 1
        rm.SetInternalPathnameDict({})
        code = compile('x = 1', '/p/q.py', 'exec')
        rec = rm.CPerCodeObject.GetPerCodeObject(code)
        del rec.fAnyBp
        cb = rm.CInitialCallback(EV.PY_START, lambda *a: 'second', 1)
        results = [cb.Callback(code, 0), cb.Callback(1, 2), cb.Callback()]
        th = rm.CPerThread.GetPerThread()
        del th.fSuspendLock
        th.fCheckSuspendLock = 1
        results.append(cb.Callback(code, 0))
        th.fCheckSuspendLock = 0
        rm.CPerFile._fPerFilesDict = 5
        results.append(cb.Callback(compile('y', '/p/r.py', 'exec'), 0))
        out([calls, results])
    """)
    assert r.result == [760, ["second", None, None, None, None]]



REFUSING = """
sys.stderr = open(os.devnull, 'w')  # LogException of the failed events
res = []
def refused(call):
    try:
        call()
    except TypeError as e:
        res.append(str(e))
"""


@pytest.mark.parametrize("code, expected", [
    ("rm.CPerThread._fPerThreadDict[threading.get_ident()] = 12345\n"
     "refused(rm.CPerThread.GetPerThread)\n",
     ["expected a runmonitor.CPerThread record"]),
    # The thread's capsule destructor discards the entry but clears no record.
    ("def meddle():\n"
     "    rm.CPerThread.GetPerThread()\n"
     "    rm.CPerThread._fPerThreadDict[threading.get_ident()] = 'junk'\n"
     "t = threading.Thread(target=meddle); t.start(); t.join(); gc.collect()\n"
     "res.append(len(rm.CPerThread._fPerThreadDict))\n",
     [0]),
    ("import weakref\n"
     "code = compile('x', '/p/meddled.py', 'exec')\n"
     "rm.CPerCodeObject._fPerCodeObjectDict[weakref.ref(code)] = 12345\n"
     "res.append(rm.CInitialCallback(EV.PY_START, print, 0).Callback(code, 0))\n"
     "refused(lambda: rm.CPerCodeObject.GetPerCodeObject(code))\n",
     [None, "expected a runmonitor.CPerCodeObject record"]),
    ("rm.CPerThread.__new__ = staticmethod(lambda cls, *a: 7)\n"
     "def event():\n"
     "    res.append(rm.CInitialCallback(EV.PY_START, print, 0).Callback(compile('x', '/p/t.py', 'exec'), 0))\n"
     "    refused(rm.CPerThread.GetPerThread)\n"
     "t = threading.Thread(target=event); t.start(); t.join()\n",
     [None, "expected a runmonitor.CPerThread record"]),
    ("rm.CPerCodeObject.__new__ = staticmethod(lambda cls, *a: 7)\n"
     "res.append(rm.CInitialCallback(EV.PY_START, print, 0).Callback(compile('x', '/p/n.py', 'exec'), 0))\n"
     "refused(lambda: rm.CPerCodeObject.GetPerCodeObject(compile('y', '/p/n.py', 'exec')))\n",
     [None, "expected a runmonitor.CPerCodeObject record"]),
    ("rm.CPerFile._fPerFilesDict = 5\n"
     "refused(rm.CPerFile.GetAllPerFiles)\n",
     ["CPerFile._fPerFilesDict must be a dict, not int"]),
    ("rm.CPerThread._fPerThreadDict = [rm.CPerThread.GetPerThread()]\n"
     "refused(rm.CPerThread.GetAllPerThreads)\n",
     ["CPerThread._fPerThreadDict must be a dict, not list"]),
], ids=["thread-entry", "thread-entry-at-thread-end", "code-entry", "thread-constructor", "code-constructor",
        "files-dict", "threads-dict"])
def test_foreign_objects_in_place_of_records_are_refused(run312, code, expected):
    # Class dictionaries and types are open to Python code: whatever sits
    # where a record belongs is refused, never read as one.
    r = run312(code + "out(res)\n", setup=REFUSING)
    assert r.result == expected


@pytest.mark.parametrize("dlog_source, error", [
    (None, "ModuleNotFoundError"),
    ("def Log(*a): pass\n", "AttributeError"),
    ("def LogException(*a): pass\n", "AttributeError"),
], ids=["no-dlog", "no-LogException", "no-Log"])
def test_import_fails_without_the_logging_module(tmp_path, dlog_source, error):
    (tmp_path / "tarvbase").mkdir()
    (tmp_path / "tarvbase" / "__init__.py").write_text("")
    if dlog_source is not None:
        (tmp_path / "tarvbase" / "dlog.py").write_text(dlog_source)
    r = run_script("""
        try:
            import runmonitor
        except Exception as e:
            print("REFUSED " + type(e).__name__)
    """, prelude=False, env={"PYTHONPATH": str(tmp_path) + os.pathsep + os.environ["PYTHONPATH"]})
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "REFUSED " + error


def test_import_fails_cleanly_once_code_extra_slots_are_used_up(run312):
    # Every module object reserves one of the interpreter's few code-object
    # extra slots; when none is left the import fails with a reason.
    r = run312("""
        for i in range(300):
            sys.modules.pop('runmonitor', None)
            try:
                import runmonitor
            except Exception as e:
                out([type(e).__name__, str(e)])
                break
    """)
    assert r.result == ["RuntimeError", "No code-object extra slot left"]
