"""The event callback: decisions, failures, fork, errno and exit."""
import os

import pytest

from runmonitor_harness import list_interpreter, run312  # noqa: F401 (fixtures)

MONITOR = """
TOOL = 3
M.use_tool_id(TOOL, 'tests')
seen = []
def second(code, *rest):
    seen.append(code.co_name)
def watch(event, func=None, can_disable=0):
    cb = rm.CInitialCallback(event, func or second, can_disable)
    M.register_callback(TOOL, event, cb.Callback)
    M.set_events(TOOL, M.get_events(TOOL) | event)
    return cb
def stop():
    M.set_events(TOOL, 0)
"""


def test_internal_code_is_disabled_or_ignored(run312, tmp_path):
    helper = tmp_path / "dbg_internal.py"
    helper.write_text("def work():\n    return 1\n")
    r = run312(setup=MONITOR, code="""
        sys.path.insert(0, %r)
        import dbg_internal
        rm.SetInternalPathnameDict({rm.get_canonical_pathname(dbg_internal.__file__): 1})
        res = []
        for can_disable in (1, 0):
            cb = rm.CInitialCallback(EV.PY_START, second, can_disable)
            res.append(cb.Callback(dbg_internal.work.__code__, 0) is M.DISABLE)
        for can_disable in (1, 0):
            M.restart_events()  # locations switched off by DISABLE fire again
            watch(EV.PY_START, can_disable=can_disable)
            for i in range(3):
                dbg_internal.work()
            stop()
            res.append('work' in seen)
        out(res)
    """ % str(tmp_path))
    assert r.result == [True, False, False, False]


def test_skip_decision_for_start_and_return(run312):
    r = run312("""
        called = []
        cb = {e: rm.CInitialCallback(e, lambda *a: called.append(a) or 'second', 0)
              for e in (EV.PY_START, EV.PY_RETURN, EV.PY_YIELD, EV.PY_RESUME, EV.LINE)}
        def f(): pass
        code = f.__code__
        rec = rm.CPerCodeObject.GetPerCodeObject(code, True, sys._getframe())
        thread = rm.CPerThread.GetPerThread()
        def ask(event):
            del called[:]
            args = (code, 0) if event != EV.PY_RETURN and event != EV.PY_YIELD else (code, 0, None)
            result = cb[event].Callback(*args)
            return [result, len(called)]
        res = {}
        res['anybp_none'] = ask(EV.PY_START)
        rec.fAnyBp = False
        res['quiet_start'] = ask(EV.PY_START)
        res['quiet_resume'] = ask(EV.PY_RESUME)
        res['quiet_return'] = ask(EV.PY_RETURN)
        res['quiet_line'] = ask(EV.LINE)
        rec.fReturnEventsNeededCount = 1
        res['returns_needed'] = [ask(EV.PY_RETURN), ask(EV.PY_YIELD), ask(EV.PY_START)]
        rec.fReturnEventsNeededCount = 0
        rec.fStopAtEveryLineCount = 1
        res['every_line'] = [ask(EV.PY_START), ask(EV.PY_RETURN)]
        rec.fStopAtEveryLineCount = 0
        thread.fCallSecondCallbackForEveryLine = True
        res['thread_every_line'] = ask(EV.PY_RESUME)
        thread.fCallSecondCallbackForEveryLine = False
        rec.fAnyBp = True
        res['anybp_true'] = ask(EV.PY_START)
        out(res)
    """)
    d = r.result
    assert d["anybp_none"] == ["second", 1]
    assert d["quiet_start"] == [None, 0] and d["quiet_resume"] == [None, 0] and d["quiet_return"] == [None, 0]
    assert d["quiet_line"] == ["second", 1]
    assert d["returns_needed"] == [["second", 1], ["second", 1], [None, 0]]
    assert d["every_line"] == [["second", 1], ["second", 1]]
    assert d["thread_every_line"] == ["second", 1]
    assert d["anybp_true"] == ["second", 1]


def test_first_events_create_records_and_ask_callbacks(run312):
    r = run312(setup=MONITOR, code="""
        codes, threads, policy_asked, names_asked = [], [], [], []
        rm.CPerCodeObject.SetNewPerCodeObjectCreatedCallback(codes.append)
        rm.CPerThread.SetNewPerThreadCreatedCallback(threads.append)
        rm.CPerThread.SetDebugPolicyCallback(lambda tid: policy_asked.append(tid) or 1)
        rm.CPerThread.SetGetThreadNameCallback(lambda rec: names_asked.append(1) or 'T')
        def fresh(): return 1
        # Code of a frozen module: only the event's frame tells its file.
        frozen = {'__file__': '/lib/frozen_fresh.py'}
        exec(compile('def frozen_fresh(): return 2', '<frozen fresh>', 'exec'), frozen)
        watch(EV.PY_START)
        def runner():
            fresh(); fresh(); frozen['frozen_fresh']()
        t = threading.Thread(target=runner); t.start(); t.join()
        stop()
        rec = rm.CPerCodeObject.GetPerCodeObject(fresh.__code__, False)
        frozen_rec = rm.CPerCodeObject.GetPerCodeObject(frozen['frozen_fresh'].__code__, False)
        out([seen.count('fresh'), any(c is rec for c in codes), len(threads) >= 1, t.ident in policy_asked,
             len(names_asked) >= 1, rec.fAnyBp, frozen_rec.fPathnameToReport])
    """)
    assert r.result == [2, True, True, True, True, None, "/lib/frozen_fresh.py"]


def test_policy_zero_thread_is_not_served(run312):
    r = run312(setup=MONITOR, code="""
        rm.CPerThread.SetDebugPolicyCallback(lambda tid: 0 if tid != threading.main_thread().ident else 1)
        box = {}
        def quiet(): return 1
        def runner():
            rec = rm.CPerThread.GetPerThread()
            rec.fCheckSuspendLock = 1
            rec.fSuspendLock.acquire()   # would block the thread's events if they were served
            box['rec'] = rec
            quiet()
        watch(EV.PY_START)
        t = threading.Thread(target=runner); t.start(); t.join(10)
        stop()
        out([t.is_alive(), 'quiet' in seen])
    """)
    assert r.result == [False, False]


def test_suspend_lock_holds_events(run312):
    r = run312(setup=MONITOR, code="""
        import time
        order = []
        def gated(): order.append('gated ran')
        ready = threading.Event()
        rec_box = {}
        def runner():
            rec = rm.CPerThread.GetPerThread()
            rec_box['rec'] = rec
            ready.wait()
            gated()
        t = threading.Thread(target=runner); t.start()
        while 'rec' not in rec_box:
            time.sleep(0.01)
        rec = rec_box['rec']
        rec.fSuspendLock.acquire()
        rec.fCheckSuspendLock = 1
        watch(EV.PY_START, lambda code, off: order.append('event ' + code.co_name))
        ready.set()
        time.sleep(0.3)
        order.append('releasing')
        rec.fSuspendLock.release()
        t.join(10)
        stop()
        out([x for x in order if x in ('releasing', 'event gated', 'gated ran')])
    """)
    assert r.result == ["releasing", "event gated", "gated ran"]


def test_callback_dropped_while_threads_wait_in_it(run312):
    # A debugger that detaches while threads are suspended drops its callback
    # before it lets them go: the interpreter holds no reference to the
    # callable it calls, so the waiting threads read the freed object.
    r = run312(setup=MONITOR, env={"PYTHONMALLOC": "debug"}, code="""
        import time
        recs, ready = {}, threading.Event()
        def f(): return 1
        def worker(i):
            recs[i] = rm.CPerThread.GetPerThread()
            ready.wait()
            f()
        ts = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
        for t in ts: t.start()
        while len(recs) < 4:
            time.sleep(0.01)
        for rec in recs.values():
            rec.fSuspendLock.acquire()
            rec.fCheckSuspendLock = 1
        watch(EV.PY_START)  # only the registered bound method holds it
        ready.set()
        time.sleep(0.3)
        M.set_events(TOOL, 0)
        M.register_callback(TOOL, EV.PY_START, None)
        gc.collect()
        for rec in recs.values():
            rec.fCheckSuspendLock = 0
            rec.fSuspendLock.release()
        for t in ts: t.join()
        out(sys.stderr is not None)
    """)
    assert r.result is True and "Error" not in r.stderr, r.stderr


@pytest.mark.parametrize("exc", ["KeyboardInterrupt", "SystemExit"])
def test_interruption_in_the_second_callback_reaches_the_program(run312, exc):
    # Ctrl-C that lands while the debugger's callback runs, or an exit it
    # asks for, was taken for the monitor's failure and dropped.
    r = run312(setup=MONITOR, code="""
        def raising(code, *rest):
            if code.co_name == 'target':
                raise %s
        watch(EV.PY_START, raising)
        def target(): pass
        try:
            target()
            got = 'dropped'
        except BaseException as e:
            got = type(e).__name__
        stop()
        out(got)
    """ % exc)
    assert r.result == exc


def test_failing_second_callback_is_logged_and_suppressed(run312, tmp_path):
    log = tmp_path / "log.txt"
    r = run312(setup=MONITOR, code="""
        import tarvbase.dlog as dlog
        logged = []
        def log_exception(*args):
            logged.append([args, repr(sys.exception())])
        rm_state_log = rm.CInitialCallback  # keep a reference to the type
        f = open(%r, 'w')
        rm.set_dprintf_file(f, f.fileno(), 0)
        def boom(code, *rest):
            raise RuntimeError('monitor boom')
        # LogException is read at import: patch the object the module holds.
        import runmonitor
        dlog.LogException = log_exception
        out_results = []
        def target(): return 'ok'
        cb = rm.CInitialCallback(EV.PY_START, boom, 0)
        # The module keeps dlog.LogException from import time; call through it.
        try:
            raise ValueError('program own')
        except ValueError:
            result = cb.Callback(target.__code__, 0)
            inside = repr(sys.exception())
        after = repr(sys.exception())
        try:
            raise KeyError('later')
        except KeyError as e:
            context = repr(e.__context__)
        out([result, inside, after, context])
    """ % str(log))
    result, inside, after, context = r.result
    assert result is None
    # The program's own handled exception is back, and nothing of the
    # monitor's failure leaks into the program's later exceptions.
    assert inside == "ValueError('program own')"
    assert after == "None"
    assert context == "None"
    text = log.read_text()
    assert "CInitialCallback_Callback() failed and exception suppressed" in text
    assert "RuntimeError: monitor boom" in text


def test_log_exception_called_once_with_failure_as_handled(run312, tmp_path):
    stub = tmp_path / "tarvbase"
    stub.mkdir()
    (stub / "__init__.py").write_text("")
    (stub / "dlog.py").write_text(
        "import sys\n"
        "calls = []\n"
        "def Log(*a): pass\n"
        "def LogException(*args):\n"
        "    calls.append((args, repr(sys.exception())))\n")
    r = run312(setup=MONITOR, code="""
        import tarvbase.dlog as dlog
        def boom(code, *rest):
            if code.co_name == 'target':
                raise RuntimeError('second failed')
        def target(): pass
        watch(EV.PY_START, boom)
        target()
        stop()
        out([[list(a), h] for a, h in dlog.calls if 'second failed' in h])
    """, env={"PYTHONPATH": str(tmp_path) + os.pathsep + os.environ["PYTHONPATH"]})
    assert r.result == [[[None, True], "RuntimeError('second failed')"]]


def test_errno_is_preserved(run312):
    r = run312(setup=MONITOR, code="""
        import ctypes
        libc = ctypes.CDLL(None)
        libc.__errno_location.restype = ctypes.POINTER(ctypes.c_int)
        errno_ptr = libc.__errno_location()
        def clobber(code, *rest):
            try:
                os.close(-1)         # sets errno to EBADF
            except OSError:
                pass
        seen_inside = []
        def target():
            seen_inside.append(errno_ptr[0])
        watch(EV.PY_START, clobber)
        errno_ptr[0] = 1234
        target()
        stop()
        out(seen_inside)
    """)
    assert r.result == [1234]


def test_fork_child_is_silent_until_pid_update(run312):
    r = run312(setup=MONITOR, code="""
        def child_work(): return 1
        watch(EV.PY_START)
        r_fd, w_fd = os.pipe()
        pid = os.fork()
        if pid == 0:
            del seen[:]
            child_work()
            before = [list(seen), rm.CPerCodeObject.GetPerCodeObject(child_work.__code__, False) is None]
            rm.UpdateThisProcessPid()
            child_work()
            os.write(w_fd, json.dumps(before + [list(seen)]).encode())
            os._exit(0)
        os.close(w_fd)
        data = os.read(r_fd, 10000)
        os.waitpid(pid, 0)
        stop()
        out(json.loads(data))
    """)
    assert r.result == [[], True, ["child_work"]]


def test_exit_with_live_threads_and_records(run312):
    r = run312(setup=MONITOR, code="""
        import time
        for n in range(20):
            exec(compile('def f%d(): return %d' % (n, n), '/virtual/m%d.py' % n, 'exec'), globals())
        watch(EV.PY_START)
        watch(EV.PY_RETURN)
        started = threading.Semaphore(0)
        def spin():
            rm.CPerThread.GetPerThread()
            started.release()
            while True:
                for n in range(20):
                    globals()['f%d' % n]()
                time.sleep(0.001)
        for i in range(4):
            threading.Thread(target=spin, daemon=True).start()
        def finishing():
            rm.CPerThread.GetPerThread()
        t = threading.Thread(target=finishing); t.start(); t.join()
        for i in range(4):
            started.acquire()
        out(len(rm.CPerThread.GetAllPerThreads()) >= 4)
        # Exit with monitoring on, records alive and threads running.
    """)
    assert r.result is True


def test_paths_reached_after_module_clear_do_nothing(run312):
    # Clear the module as the collector would, then drive every path the
    # interpreter can still reach: events, dying code objects (slot free
    # function and weak-reference callback), ending threads (capsule
    # destructor) and finalizers.
    r = run312("""
        import ctypes
        rm.SetInternalPathnameDict({})
        cb = rm.CInitialCallback(EV.PY_START, lambda *a: 'second', 0)
        code = compile('x = 1', '/p/cleared.py', 'exec')
        rec = rm.CPerCodeObject.GetPerCodeObject(code)
        ready, finish = threading.Event(), threading.Event()
        def worker():
            rm.CPerThread.GetPerThread()
            ready.set()
            finish.wait()
        t = threading.Thread(target=worker); t.start(); ready.wait()
        own = rm.CPerThread.GetPerThread()
        get_slot = ctypes.pythonapi.PyType_GetSlot
        get_slot.restype = ctypes.c_void_p
        get_slot.argtypes = [ctypes.py_object, ctypes.c_int]
        tp_clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(get_slot(type(rm), 51))
        tp_clear(rm)
        res = [cb.Callback(code, 0)]
        del code, rec
        gc.collect()
        finish.set(); t.join()
        del own, cb
        gc.collect()
        res.append('survived')
        out(res)
    """)
    assert r.result == [None, "survived"]


def test_decision_trace_lines(run312, tmp_path):
    log = tmp_path / "trace.txt"
    r = run312(setup=MONITOR, code="""
        f = open(%r, 'w')
        rm.set_dprintf_file(f, f.fileno(), 0)
        rm.set_dprintf_mask(rm.kLogInitialMonitoringCallbacks | rm.kLogThreading)
        def traced(): pass
        rec = rm.CPerCodeObject.GetPerCodeObject(traced.__code__, True, sys._getframe())
        rec.fAnyBp = False
        th = rm.CPerThread.GetPerThread()
        th.fCheckSuspendLock = 1
        cb = rm.CInitialCallback(EV.PY_START, second, 0)
        cb.Callback(traced.__code__, 0)
        line_cb = rm.CInitialCallback(EV.LINE, second, 0)
        line_cb.Callback(traced.__code__, 1)
        rm.set_dprintf_mask(0)
        cb.Callback(traced.__code__, 0)
        f.close()
        out([th.fThreadId, EV.PY_START, EV.LINE])
    """ % str(log))
    text = log.read_text()
    assert "Initial callback called for <code object traced" in text
    assert "; second callback is <function second" in text
    thread_id, start, line = r.result
    assert "fCheckSuspendLock is true; acquiring fSuspendLock: thread_id=%d\n" % thread_id in text
    assert "released fSuspendLock: thread_id=%d\n" % thread_id in text
    assert "  CInitialCallback.SkipSecondCallback(): event id %d; returning 1\n" % start in text
    assert "  CInitialCallback.SkipSecondCallback(): early return of 0; event id %d\n" % line in text
    assert text.count("Initial callback called for") == 2  # nothing once the mask is cleared


def test_failure_inside_a_generator_leaves_handled_exceptions_as_they_were(run312):
    # A resume event fails inside a generator: the generator's own level of
    # handled exceptions gets back exactly what it held, so it neither
    # carries its caller's exception along nor loses its own.
    r = run312(setup=MONITOR, code="""
        sys.stderr = open(os.devnull, 'w')  # LogException of the failures
        def plain():
            yield 1
            yield 2
            yield repr(sys.exception())
            try:
                raise KeyError('later')
            except KeyError as e:
                yield repr(e.__context__)
        def handling():
            try:
                raise KeyError('own')
            except KeyError:
                yield 1
                yield repr(sys.exception())
        def boom(code, *rest):
            raise RuntimeError('monitor failure')
        watch(EV.PY_RESUME, boom)
        M.set_events(TOOL, 0)
        g, h = plain(), handling()
        next(g), next(h)
        M.set_events(TOOL, EV.PY_RESUME)
        try:
            raise ValueError('caller')
        except ValueError:
            next(g)                  # the failing event runs while the caller handles ValueError
        own = next(h)
        stop()
        out([next(g), next(g), own])
    """)
    assert r.result == ["None", "None", "KeyError('own')"]


def test_exit_while_daemon_threads_log_through_a_slow_stream(run312):
    # The debug log writes to standard error, whose buffered writer is slow
    # (its lock is held for a while on each write, as a pipe's can be), while
    # daemon threads generate events and the main thread returns.  A thread
    # stopped by the exit inside that lock would make the interpreter's final
    # flush abort the process.
    for attempt in range(3):
        run312(setup=MONITOR, code="""
            import io, time
            class SlowRaw(io.RawIOBase):
                def writable(self):
                    return True
                def write(self, b):
                    time.sleep(0.02)
                    return os.write(2, b)
            sys.stderr = io.TextIOWrapper(io.BufferedWriter(SlowRaw()), line_buffering=True)
            rm.set_dprintf_file(sys.stderr, 2, 0)
            rm.set_dprintf_mask(rm.kLogInitialMonitoringCallbacks)
            def f():
                return 1
            def spin():
                while True:
                    f()
            watch(EV.PY_START)
            for i in range(4):
                threading.Thread(target=spin, daemon=True).start()
            time.sleep(0.2)
        """)
