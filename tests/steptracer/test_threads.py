"""Threads started after tracing began, the thread table and the mutex."""
import re

import pytest

TARGET = """
import threading

def work(n):
    total = 0
    for i in range(n):
        total += i
    return total

t = threading.Thread(target=work, args=(3,))
t.start()
t.join()
work(2)
"""


@pytest.mark.parametrize("idle_thread", [0, 1])
def test_breakpoint_hit_in_new_thread_and_main(runner, idle_thread):
    # With the idle thread in use, frames without a trace function have their
    # line events switched off: breakpoints must still be reached.
    target = runner.write("target.py", TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=0.05)
        d.init()
        st.set_use_idle_thread(%d)
        st.set_break(d.target, "", 6, 1, 0, None, 0)
        d.run()
        st.atexit_func()
        minidbg.report(events=d.events)
        """ % (target, idle_thread))
    hits = [(e[1], e[2], e[3]) for e in r["events"]]
    assert hits == [("work", 6, "other")] * 3 + [("work", 6, "main")] * 2


def test_thread_names_and_ids(runner):
    target = runner.write("target.py", """
        import threading, steptracer as st

        def helper():
            return threading.current_thread().ident

        def own_name(box):
            helper()
            tid = st.get_current_tstate_id()
            box.append((st.get_thread_name(tid), st.get_thread_ident_for_tstate_id(tid) == helper()))

        class Worker(threading.Thread):
            def run(self):
                own_name(self.box)

        def target_fn(box):
            own_name(box)

        box = []
        t1 = threading.Thread(target=target_fn, args=(box,))
        t1.start(); t1.join()
        w = Worker(); w.box = box; w.start(); w.join()
        NAMES = box
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        g = d.run()
        minidbg.report(names=g["NAMES"], unknown=st.get_thread_ident_for_tstate_id(12345))
        """ % target)
    assert r["names"] == [["target_fn", True], ["Worker.run", True]]
    assert r["unknown"] is None


def test_mutex_is_recursive_per_thread(runner):
    r = runner.run("""
        import threading, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        got = [st.acquire_dbgserver_mutex() for _ in range(3)]
        held = st.is_dbgserver_mutex_held()
        seen = []
        def other():
            seen.append(st.acquire_dbgserver_mutex())
            st.release_dbgserver_mutex()
        t = threading.Thread(target=other)
        t.start()
        for _ in range(3):
            t.join(0.2)
            seen.append(("alive", t.is_alive()))
            st.release_dbgserver_mutex()
        t.join()
        minidbg.report(got=got, held=held, seen=seen, after=st.is_dbgserver_mutex_held())
        """)
    assert r["got"] == [1, 1, 1] and r["held"] == 1 and r["after"] == 0
    # the other thread waits until the third release
    assert r["seen"][:3] == [["alive", True]] * 3 and r["seen"][3] == 1


# Three threads test a breakpoint's condition at every round of their loops
# (each test lets the other threads run while it holds the mutex, the third
# thread's for 1 ms) and stop once at round 150; the main thread takes the
# mutex for the debugger now and then until they are done.
CONTENDED_TARGET = """
import threading, time
import steptracer as st
inside, overlaps, tests, seen = [], [], {}, []
def check(i, pause):
    me = threading.current_thread().name
    tests[me] = tests.get(me, 0) + 1
    inside.append(me)
    if len(inside) > 1:
        overlaps.append(list(inside))
    time.sleep(pause)
    inside.remove(me)
    return i == 150
def work(pause):
    for i in range(300):
        x = i
threads = [threading.Thread(target=work, args=(p,), name="t%d" % n)
           for n, p in enumerate([0, 0, 0.001])]
for t in threads:
    t.start()
while True:
    st.acquire_dbgserver_mutex()
    seen.append(list(inside))
    st.release_dbgserver_mutex()
    if not any(t.is_alive() for t in threads):
        break
    time.sleep(0.001)
"""


def test_contended_mutex_serves_every_thread_one_at_a_time(runner):
    # A release either lets its holder take the mutex back or wakes the first
    # waiter, as the one to try again or as the holder: whichever it is, no
    # two threads hold it at once and none is left waiting for good.
    target = runner.write("target.py", CONTENDED_TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.set_break(d.target, "", 15, 1, 0, "check(i, pause)", 0)
        g = d.run()
        minidbg.report(events=d.events, overlaps=g["overlaps"], tests=g["tests"],
                       seen=[s for s in g["seen"] if s])
        """ % target)
    assert r["overlaps"] == [] and r["seen"] == []
    assert r["tests"] == {"t0": 300, "t1": 300, "t2": 300}
    assert r["events"] == [["line", "work", 15, "other"]] * 3


def test_thread_exiting_inside_own_dispatch_keeps_record_alive(runner):
    # The line callback removes its own thread's record while the dispatch
    # still uses it; the record must stay valid until the dispatch ends.
    target = runner.write("target.py", """
        def f():
            a = 1
            b = 2
            return a + b
        for i in range(5):
            f()
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        orig = d.line_cb
        def line_cb(frame):
            orig(frame)
            st.thread_exiting()
            # a fresh record of the same thread must not wait for the lock it holds
            st.acquire_dbgserver_mutex(); st.release_dbgserver_mutex()
        d.line_cb = line_cb
        d.init()
        st.set_break(d.target, "", 2, 1, 0, None, 0)
        d.run()
        minidbg.report(n=len(d.events), threads=len(st.get_threads()))
        """ % target)
    # later events find a fresh record that was never installed: no more stops
    assert r["n"] == 1


def test_raise_exception_targets_the_named_thread(runner):
    target = runner.write("target.py", """
        import threading, time, steptracer as st
        ready = threading.Event()
        out = {}
        def victim():
            out["tid"] = st.get_current_tstate_id()
            ready.set()
            try:
                for i in range(12000):  # a minute: the exception ends it long before
                    time.sleep(0.005)
                out["result"] = "finished"
            except KeyboardInterrupt:
                out["result"] = "interrupted"
        t = threading.Thread(target=victim)
        t.start()
        ready.wait()
        st.raise_exception(out["tid"], KeyboardInterrupt())
        main_ok = True
        for i in range(20):
            time.sleep(0.001)
        t.join()
        RESULT = (out["result"], main_ok)
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        g = d.run()
        minidbg.report(result=g.get("RESULT"), events=d.events)
        """ % target)
    assert r["result"] == ["interrupted", True]


def test_raise_exception_refuses_what_cannot_be_raised(runner):
    # refused at the call, with nothing left pending for the traced code;
    # exception classes and instances (and Python 2 classic ones) are taken
    target = runner.write("target.py", """
        import sys, steptracer as st
        class Classic:
            pass
        me = st.get_current_tstate_id()
        def attempt(tid, exc):
            try:
                try:
                    st.raise_exception(tid, exc)
                except TypeError:
                    return "TypeError"
                for i in range(3):
                    pass
            except BaseException as e:
                return type(e).__name__
            except Classic:
                return "Classic"
            return "nothing"
        cases = [(me, 0), (me, "text"), (me, object()), ("x", KeyError()), (1.5, KeyError()),
                 (me, KeyError), (me, ValueError("v"))]
        if sys.version_info[0] == 2:
            cases.append((me, Classic()))
        OUT = [attempt(tid, exc) for tid, exc in cases]
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        g = d.run()
        minidbg.report(out=g.get("OUT"), events=d.events)
        """ % target)
    expected = ["TypeError"] * 5 + ["KeyError", "ValueError"]
    if runner.version[0] == 2:
        expected.append("Classic")
    assert r["out"] == expected


FORK_TARGET = """
import os, sys, threading, time, warnings
import steptracer as st
# (3.12 warns of fork with threads; showing it imports, and an import waits
# for the mutex the holder keeps)
warnings.simplefilter("ignore", DeprecationWarning)

def hit():
    return 1

def wait_child(pid):
    deadline = time.time() + 30  # a hang guard: a child that is not blocked ends long before
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return "ok" if status == 0 else "status %d" % status
        if time.time() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return "blocked"
        time.sleep(0.01)

def fork_and_stop():
    pid = os.fork()
    if pid == 0:
        st.fork_ok()
        st.set_debug_all_threads(1)
        hit()
        os._exit(0)
    return wait_child(pid)

# One thread sits in its line callback, holding the debugger mutex, while
# the main thread (not held up: one thread at a time is debugged) forks.
st.set_debug_all_threads(0)
holder = threading.Thread(target=hit, name="holder")
holder.start()
HELD.wait()
OUT = [fork_and_stop()]
RELEASE.set()
holder.join()

# Threads keep hitting the breakpoint while the main thread forks.
st.set_debug_all_threads(1)
stop = []
def busy():
    while not stop:
        hit()
threads = [threading.Thread(target=busy) for i in range(3)]
for t in threads:
    t.start()
for i in range(5):
    OUT.append(fork_and_stop())
stop.append(1)
for t in threads:
    t.join()
"""


def test_fork_while_other_threads_hold_the_mutex(runner):
    # the child's mutex and thread records are its own: it runs and stops
    target = runner.write("target.py", FORK_TARGET)
    r = runner.run("""
        import os, threading, time, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        me = os.getpid()
        held, release = threading.Event(), threading.Event()
        def line_cb(frame):
            if os.getpid() != me:
                with open("child.log", "a") as f:
                    f.write("stop\\n")
            elif threading.current_thread().name == "holder":
                held.set()
                release.wait()
            else:
                time.sleep(0.001)
        d.line_cb = line_cb
        d.init()
        st.set_break(d.target, "", 8, 1, 0, None, 0)
        globs = {"__name__": "__main__", "__file__": d.target, "HELD": held, "RELEASE": release}
        code = compile(open(d.target).read(), d.target, "exec")
        st.start_trace()
        exec(code, globs)
        st.stop_trace()
        stops = open("child.log").read().split() if os.path.exists("child.log") else []
        minidbg.report(out=globs["OUT"], stops=stops)
        """ % target, timeout=120)
    assert r["out"] == ["ok"] * 6
    assert r["stops"] == ["stop"] * 6


EXIT_TARGET = """
import threading, time
def hit(i):
    return i
def busy():
    i = 0
    while True:
        i = hit(i + 1)
for n in range(4):
    t = threading.Thread(target=busy)
    t.daemon = True
    t.start()
time.sleep(0.1)
"""


def test_exit_while_daemon_threads_stop_and_log(runner):
    # The main thread returns while daemon threads stop at a breakpoint again
    # and again and the debug log writes to a standard stream.  On Python 3
    # that stream's buffered writer is slow (its lock is held for a while on
    # each write), as a pipe or terminal can be: no run may die at exit.
    # (The stream's writer is Python code here: the main thread, which writes
    # to it at exit, is left alone by the debugger, or its trace events would
    # wait for the mutex while it holds the writer's lock.)
    target = runner.write("target.py", EXIT_TARGET)
    driver = """
        import io, os, sys, time, minidbg, steptracer as st
        if sys.version_info[0] > 2:
            class SlowRaw(io.RawIOBase):
                def writable(self):
                    return True
                def write(self, b):
                    time.sleep(0.002)
                    return os.write(2, b)
            sys.stderr = io.TextIOWrapper(io.BufferedWriter(SlowRaw()), line_buffering=True)
        d = minidbg.MiniDebugger(%r)
        d.init()
        main_tid = st.get_current_tstate_id()
        st.set_debug_thread_cb(lambda tid: 0 if tid == main_tid else 1)
        st.set_dprintf_file(sys.stderr, 2, 0)
        st.set_dprintf_mask(4)
        st.set_break(d.target, "", 3, 1, 0, None, 0)
        st.start_trace()
        exec(compile(open(d.target).read(), d.target, "exec"), {"__name__": "__main__"})
        minidbg.report(stops=len(d.events) > 0)
        # exits with tracing on and the threads running
        """ % target
    for attempt in range(3):
        assert runner.run(driver, timeout=60) == {"stops": True}


def test_thread_policy_callback(runner):
    target = runner.write("target.py", TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        main_tid = st.get_current_tstate_id()
        asked = []
        def policy(tid):
            asked.append(tid == main_tid)
            return 1 if tid == main_tid else 0
        st.set_debug_thread_cb(policy)
        st.set_break(d.target, "", 6, 1, 0, None, 0)
        d.run()
        minidbg.report(events=d.events, asked_other=(False in asked))
        """ % target)
    # the other thread is ignored by policy: only the main thread stops
    assert [(e[1], e[2], e[3]) for e in r["events"]] == [("work", 6, "main")] * 2
    assert r["asked_other"]


def test_failing_thread_policy_means_debug(runner):
    target = runner.write("target.py", TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        def policy(tid):
            raise RuntimeError("policy failed")
        st.set_debug_thread_cb(policy)
        st.set_break(d.target, "", 6, 1, 0, None, 0)
        d.run()
        minidbg.report(n=len(d.events))
        """ % target)
    assert r["n"] == 5


REENTRY_DRIVER = """
import sys, threading, minidbg, steptracer as st
d = minidbg.MiniDebugger(%r)
asked = []
def policy(tid):
    # the policy callback drops its own thread's record while the tracer holds it
    asked.append(1)
    st.thread_exiting()
    return 1
def import_cb(module):
    st.thread_exiting()
d.import_cb = import_cb
d.init()
d.run()
st.set_debug_thread_cb(policy)
d.run()
st.set_debug_thread_cb(None)
# the mutex is free again and usable from another thread
got = []
t = threading.Thread(target=lambda: got.append((st.acquire_dbgserver_mutex(), st.release_dbgserver_mutex())))
t.start(); t.join()
minidbg.report(asked=len(asked) > 0, got=got[0][0], held=st.is_dbgserver_mutex_held())
"""


def test_record_dropped_by_python_code_the_tracer_calls(runner):
    # An imported module, the import callback and the thread-policy callback
    # each remove the calling thread's record (thread_exiting) while the import
    # hook, the evaluation hook or the thread bootstrap still hold it.
    import shutil
    runner.write("helper_exit.py", "import steptracer\nsteptracer.thread_exiting()\nV = 1\n")
    target = runner.write("target.py", """
        import threading
        def f():
            return 1
        t = threading.Thread(target=f)
        t.start(); t.join()
        import helper_exit
        f()
        """)
    driver = REENTRY_DRIVER % target
    r = runner.run(driver)
    assert r == {"asked": True, "got": 1, "held": 0}
    if runner.exe != "/usr/bin/python3" or not shutil.which("valgrind"):
        return
    # the same run under valgrind: no read or write of a freed record
    import os, subprocess
    from conftest import STAGE_LIB, HERE
    path = runner.write("driver.py", driver)
    env = dict(os.environ, PYTHONMALLOC="malloc", PYTHONPATH=os.pathsep.join([STAGE_LIB, HERE]))
    proc = subprocess.run(["valgrind", "-q", "--error-exitcode=99", runner.exe, path], cwd=runner.tmpdir,
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")[-3000:]


def test_error_of_line_callback_survives_mutex_release(runner):
    # With the idle thread in use, releasing the mutex updates other threads'
    # frames by calling Python code: the line callback's pending error must
    # come through unchanged (breakpointhook logs it, then drops it).
    if runner.version < (3, 7):
        pytest.skip("no idle thread before 3.7")
    r = runner.run("""
        import io, sys, minidbg, steptracer as st
        log = io.StringIO()
        d = minidbg.MiniDebugger(__file__)
        def line_cb(frame):
            raise ValueError("line callback failed here")
        d.line_cb = line_cb
        d.init()
        st.set_use_idle_thread(1)
        st.start_trace()
        st.set_dprintf_file(log, -1, 0)
        st.breakpointhook()
        st.set_dprintf_file(None, -1, 0)
        st.stop_trace()
        st.atexit_func()
        text = log.getvalue()
        minidbg.report(logged="line callback failed here" in text, frames_failed="call_sys_current_frame" in text,
                       pending=repr(sys.exc_info()[0]))
        """)
    assert r == {"logged": True, "frames_failed": False, "pending": "None"}


def test_stops_beside_a_thread_of_an_isolated_subinterpreter(runner):
    # Each stop with the idle thread in use switches line events in every
    # other thread's innermost frame.  The frames of another interpreter's
    # threads are not the tracer's: a frame object made for one with this
    # interpreter's allocator is freed with the subinterpreter's (3.12 gives
    # each its own), which corrupted the heap when that thread ended.
    if runner.version < (3, 12):
        pytest.skip("isolated subinterpreters come with 3.12")
    target = runner.write("target.py", """
        import _xxsubinterpreters as interpreters, time
        interp = interpreters.create()
        interpreters.run_string(interp, '''if True:
            import threading, time
            done = False
            def stop():
                global done
                done = True
                t.join()
            threading._register_atexit(stop)
            def task():
                while not done:
                    time.sleep(0.005)
            t = threading.Thread(target=task)
            t.start()
            ''')
        for i in range(10):
            time.sleep(0.01)
            x = i
        interpreters.destroy(interp)
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=0.05)
        d.init()
        st.set_use_idle_thread(1)
        st.set_break(d.target, "", 19, 1, 0, None, 0)
        d.run()
        st.atexit_func()
        minidbg.report(stops=len(d.events))
        """ % target)
    assert r == {"stops": 10}


def test_log_stream_written_by_a_thread_waiting_for_the_mutex(runner):
    # A log stream written in Python, with a lock of its own: another thread
    # writes to it and, holding the stream's lock, waits for the debugger
    # mutex (its next call's event).  The thread holding the mutex must not
    # write to the stream meanwhile, or each waits for the other for ever;
    # its lines reach the stream once it let the mutex go.  The hand-over uses
    # plain locks: an Event's wait and set take a lock of their own in traced
    # Python code, which the worker could hold while waiting for the mutex.
    target = runner.write("target.py", """
        import threading
        def worker():
            LOG.write("worker line\\n")
        t = threading.Thread(target=worker)
        t.start()
        LOG.holding.acquire()
        x = 1
        t.join()
        """)
    r = runner.run("""
        import threading, time, minidbg, steptracer as st
        class Log(object):
            def __init__(self):
                self.lock = threading.RLock()
                self.parts = []
                self.holding = threading.Lock()
                self.holding.acquire()
                self.proceed = threading.Lock()
                self.proceed.acquire()
            def write(self, text):
                with self.lock:
                    if text == "worker line\\n":
                        self.holding.release()
                        self.proceed.acquire()
                    self.note(text)
            def note(self, text):
                self.parts.append(text)
            def flush(self):
                pass
        log = Log()
        d = minidbg.MiniDebugger(%r)
        line_cb = d.line_cb
        def on_line(frame):
            log.proceed.release()
            time.sleep(0.3)  # the worker waits for the mutex, holding the stream's lock
            st.set_dprintf_mask(4)
            st.set_break(d.target, "", 1, 2, 0, None, 0)  # logged
            line_cb(frame)
        d.line_cb = on_line
        d.init()
        st.set_debug_all_threads(1)
        st.set_dprintf_file(log, -1, 0)
        st.set_dprintf_mask(0)  # quiet until the stop
        st.set_break(d.target, "", 7, 1, 0, None, 0)
        minidbg.builtins.LOG = log
        d.run()
        st.set_dprintf_file(None, -1, 0)
        text = "".join(log.parts)
        minidbg.report(events=[e[:3] for e in d.events], worker="worker line" in text,
                       logged="SETTING BREAK\\n  line = 1," in text)
        """ % target, timeout=30)
    assert r == {"events": [["line", "<module>", 7]], "worker": True, "logged": True}


def test_finished_threads_leave_no_record_or_frames(runner):
    # The program's own thread hook replaces the debugger's, which would have
    # told the tracer of each thread's end (thread_exiting); a thread started
    # with the low-level module never had one.  The records of ended threads
    # held their bottom frames and with them the Thread objects.
    target = runner.write("target.py", """
        import gc, threading, weakref
        try:
            import _thread
        except ImportError:
            import thread as _thread
        def hook(frame, event, arg):
            return None
        threading.settrace(hook)
        refs = []
        def work(n):
            return sum(range(n))
        for i in range(40):
            t = threading.Thread(target=work, args=(10,))
            t.start()
            t.join()
            refs.append(weakref.ref(t))
            del t
        done = threading.Lock()
        def low_level(box):
            box.append(sum(range(10)))
            done.release()
        for i in range(40):
            box = []
            done.acquire()
            _thread.start_new_thread(low_level, (box,))
            done.acquire()
            done.release()
        gc.collect()
        ALIVE = sum(1 for r in refs if r() is not None)
        """)
    r = runner.run("""
        import time, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.set_break("/nonexistent/never.py", "", 3, 1, 0, None, 0)
        g = d.run()
        # A low-level thread may still be between its last release and its end.
        for i in range(1000):
            if len(st.get_threads()) == 1:
                break
            time.sleep(0.01)
        minidbg.report(alive=g["ALIVE"], records=len(st.get_threads()))
        """ % target)
    assert r == {"alive": 0, "records": 1}


@pytest.mark.parametrize("made_by", ["stop", "import"])
def test_no_record_outlives_a_thread_that_never_dispatched(runner, made_by):
    # A thread that runs under the program's own trace function dispatches
    # nothing, its end included: a record made for it by the stop of
    # tracing, or by its own import through the tracer's hook, outlived it.
    r = runner.run("""
        import sys, threading, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        ready, gate = threading.Event(), threading.Event()
        def hook(frame, event, arg):
            return None
        def work():
            if %(imports)r:
                import os
            ready.set()
            gate.wait()
        st.start_trace()
        threading.settrace(hook)
        t = threading.Thread(target=work)
        t.start()
        ready.wait()
        if %(stops)r:
            st.stop_trace()
        gate.set()
        t.join()
        minidbg.wait_until(lambda: t.ident not in sys._current_frames())
        records = len(st.get_threads())
        st.stop_trace()
        minidbg.report(records=records)
        """ % {"imports": made_by == "import", "stops": made_by == "stop"})
    assert r["records"] == 1


@pytest.mark.parametrize("all_threads", [1, 0], ids=["all-threads-held", "others-run"])
def test_thread_started_inside_the_stop_callback(runner, all_threads):
    # Thread.start() waits for the new thread's started event, which the new
    # thread sets before its run(); taken in by the frame-evaluation hook
    # (3.6-3.11), it waited for the stopped thread's mutex first: start()
    # never returned.  Held at its run() while all threads stop together, it
    # runs once the stop ends; when the others run, it runs to its end during
    # the stop.  The job waits for a gate the callback opens once start()
    # returned, so what the callback saw then is the same on every run.
    target = runner.write("target.py", """
        ran = []
        def job():
            GATE.acquire()
            ran.append("ran")
        def g():
            x = 1
            return x
        g()
        STARTED[0].join(60)
        """)
    r = runner.run("""
        import threading, minidbg, steptracer as st
        try:
            import faulthandler
            faulthandler.dump_traceback_later(45, exit=True)
        except (ImportError, AttributeError):
            pass
        d = minidbg.MiniDebugger(%r)
        minidbg.builtins.STARTED = started = []
        minidbg.builtins.GATE = gate = threading.Lock()
        gate.acquire()
        seen = {}
        orig = d.line_cb
        def line_cb(frame):
            orig(frame)
            if frame.f_code.co_name != "g":
                return
            t = threading.Thread(target=frame.f_globals["job"])
            t.start()
            started.append(t)
            seen["after start"] = list(frame.f_globals["ran"])
            gate.release()
            if not %d:
                t.join(60)
                seen["after join"] = list(frame.f_globals["ran"])
        d.line_cb = line_cb
        d.init()
        st.set_debug_all_threads(%d)
        st.set_break(d.target, "", 3, 1, 0, None, 0)
        st.set_break(d.target, "", 6, 1, 0, None, 0)
        g = d.run()
        minidbg.report(seen=seen, ran=g["ran"], events=[e[1:] for e in d.events])
        """ % (target, all_threads, all_threads))
    assert r["ran"] == ["ran"]
    if all_threads:
        assert r["seen"] == {"after start": []}
        assert r["events"] == [["g", 6, "main"], ["job", 3, "other"]]
    else:
        assert r["seen"] == {"after start": [], "after join": ["ran"]}
        assert r["events"] == [["g", 6, "main"]]


# A thread reaches line 5 of its hook while the main thread is stopped at
# `x = 1`: it must wait for the stop to end and then stop there itself.  The
# thread parks in `proceed.acquire()` (native code, no trace event) until the
# stop began; its next event is line 5's, and the debug log shows it waiting.
HELD_IN_HOOK_TARGET = """
import threading
seen = []
def hook(args):
    entered.release(); proceed.acquire()
    seen.append(args.exc_type.__name__)
def work():
    raise ValueError("in the thread")
%(start)s
entered.acquire()
x = 1
t.join(60)
"""

# The debug log, as a stream of the driver, tells when a thread other than
# the main one waits for the mutex.
WAITING_LOG = """
import sys, threading, minidbg, steptracer as st
try:
    import builtins
except ImportError:
    import __builtin__ as builtins
waiting = threading.Event()
class Log(object):
    def write(self, text):
        if "Acquiring dbgserver mutex" in text and threading.current_thread().name != "MainThread":
            waiting.set()
    def flush(self):
        pass
def closed_lock():
    lock = threading.Lock()
    lock.acquire()
    return lock
d = minidbg.MiniDebugger(%(target)r)
line_cb = d.line_cb
waited = []
"""

HELD_IN_HOOK_DRIVER = WAITING_LOG + """
builtins.entered = closed_lock()
builtins.proceed = closed_lock()
def on_line(frame):
    line_cb(frame)
    if frame.f_code.co_name == "<module>":
        builtins.proceed.release()
        waited.append(waiting.wait(60))
d.line_cb = on_line
d.init()
st.set_dprintf_file(Log(), -1, 0)
st.set_dprintf_mask(4)
st.set_break(d.target, "", 5, 1, 0, None, 0)
st.set_break(d.target, "", %(main_line)d, 1, 0, None, 0)
g = d.run()
st.set_dprintf_file(None, -1, 0)
minidbg.report(events=[e[1:] for e in d.events], seen=g["seen"], waited=waited)
"""


@pytest.mark.parametrize("case", ["threading.excepthook", "module named like threading"])
def test_thread_after_its_start_waits_for_the_stop(runner, case):
    # Thread start was recognised by the spelling of the outer frames
    # (functions named _bootstrap and _bootstrap_inner in a file ending in
    # threading.py, a third frame not named run): the threading module's own
    # call of the program's excepthook after run(), and a thread started from
    # a module mythreading.py with such names, passed another thread's stop
    # and lost their breakpoints.
    if case == "threading.excepthook":
        if runner.version < (3, 8):
            pytest.skip("threading.excepthook comes with 3.8")
        start = ("threading.excepthook = hook\n"
                 "t = threading.Thread(target=work)\n"
                 "t.start()")
    else:
        # Threads started natively are taken in by the frame-evaluation hook
        # (3.6-3.11) or, elsewhere, by the import hook at their first import.
        bootstrap = "_bootstrap" if runner.version >= (3,) else "__bootstrap"
        runner.write("mythreading.py", """
            def %(b)s(fn, hook, done):
                %(b)s_inner(fn, hook, done)
            def %(b)s_inner(fn, hook, done):
                import os
                try:
                    fn()
                except ValueError as exc:
                    hook(type("Args", (), {"exc_type": type(exc)}))
                finally:
                    done.release()
            """ % {"b": bootstrap})
        start = ("import mythreading\n"
                 "try:\n"
                 "    import _thread\n"
                 "except ImportError:\n"
                 "    import thread as _thread\n"
                 "done = threading.Lock()\n"
                 "done.acquire()\n"
                 "_thread.start_new_thread(mythreading.%s, (work, hook, done))\n"
                 "class t(object):\n"
                 "    join = staticmethod(lambda limit: done.acquire())" % bootstrap)
    text = HELD_IN_HOOK_TARGET % {"start": start}
    main_line = text.lstrip("\n").splitlines().index("x = 1") + 1
    target = runner.write("target.py", text)
    r = runner.run(HELD_IN_HOOK_DRIVER % {"target": target, "main_line": main_line})
    assert r["waited"] == [True]
    assert r["events"] == [["<module>", main_line, "main"], ["hook", 5, "other"]]
    assert r["seen"] == ["ValueError"]


SPINNER_TARGET = """
import threading
STOP = [False]
def spin():
    n = 0
    spinning.release()
    while not STOP[0]:
        n += 1
t = threading.Thread(target=spin, name="spinner")
t.start()
spinning.acquire()
x = 1
t.join(30)
STOP[0] = True
t.join(30)
"""

SPINNER_DRIVER = WAITING_LOG + """
builtins.spinning = closed_lock()
def on_line(frame):
    line_cb(frame)
    if frame.f_code.co_name == "spin":
        frame.f_globals["STOP"][0] = True
    elif %(set_break)d:
        st.set_break(d.target, "", 7, 1, 0, None, 0)
    else:
        waited.append(waiting.wait(30))
        frame.f_globals["STOP"][0] = True
d.line_cb = on_line
d.init()
st.set_use_idle_thread(%(idle)d)
st.set_dprintf_file(Log(), -1, 0)
st.set_dprintf_mask(4)
st.set_break(d.target, "", 11, 1, 0, None, 0)
d.run()
st.set_dprintf_file(None, -1, 0)
st.atexit_func()
minidbg.report(events=[e[1:] for e in d.events], waited=waited)
"""


@pytest.mark.parametrize("idle", [0, 1], ids=["no-idle-thread", "idle-thread"])
@pytest.mark.parametrize("set_break", [0, 1], ids=["held-during-a-stop", "breakpoint-set-meanwhile"])
def test_thread_spinning_in_a_frame_without_trace_function(runner, idle, set_break):
    # A thread loops in a frame that cannot stop (with the idle thread in
    # use it delivers no line events).  While the main thread is stopped it
    # comes to its next line and waits; a breakpoint set on its loop during
    # the stop is hit in that very frame.  The other threads' frames are
    # switched only for a stop, not whenever the mutex is taken.
    target = runner.write("target.py", SPINNER_TARGET)
    r = runner.run(SPINNER_DRIVER % {"target": target, "idle": idle, "set_break": set_break})
    if set_break:
        assert r["events"] == [["<module>", 11, "main"], ["spin", 7, "other"]]
    else:
        assert r["waited"] == [True]
        assert r["events"] == [["<module>", 11, "main"]]


# Two threads call a small function without end while 40 short threads, one
# after another, each run a function whose first line holds a breakpoint.
# One thread is debugged at a time, and the busy threads take the mutex now
# and then without stopping: for the idle callback (which waits a little, as
# a debugger polling its connection does) or to test the false condition of
# the breakpoint on their line.  A short thread whose call or line falls into
# such a hold was passed by: its frame got no trace function.
ONE_AT_A_TIME_TARGET = """
import threading

def small():
    return 1

def short(i):
    return i

stop = []
def busy():
    while not stop:
        small()

busies = [threading.Thread(target=busy) for _ in range(2)]
for b in busies:
    b.start()
for i in range(40):
    t = threading.Thread(target=short, args=(i,))
    t.start()
    t.join(60)
stop.append(1)
for b in busies:
    b.join(60)
"""


@pytest.mark.parametrize("hold", ["idle callback", "idle callback from the idle thread",
                                  "false condition"])
def test_one_thread_at_a_time_stops_at_every_breakpoint(runner, hold):
    target = runner.write("target.py", ONE_AT_A_TIME_TARGET)
    r = runner.run("""
        import time, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=%r)
        d.idle_cb = lambda: time.sleep(0.002)
        stopped = []
        orig = d.line_cb
        def line_cb(frame):
            stopped.append(frame.f_locals.get("i"))
            orig(frame)
        d.line_cb = line_cb
        d.init()
        st.set_use_idle_thread(%d)
        st.set_debug_all_threads(0)
        st.set_break(d.target, "", 7, 1, 0, None, 0)
        if %r:
            st.set_break(d.target, "", 4, 1, 0, "False", 0)
        d.run()
        st.atexit_func()
        minidbg.report(stopped=sorted(stopped))
        """ % (target, 0.05 if hold.startswith("idle") else 0.0, "idle thread" in hold,
               hold == "false condition"), timeout=120)
    assert r["stopped"] == list(range(40))


# The worker enters f while the main thread is stopped at `x = 1` (one thread
# debugged at a time: it runs on, passed by), and the stop ends before f
# comes to its breakpoint, which then stops.
ENTERED_DURING_A_STOP_TARGET = """
import threading
begun, resume, start = threading.Lock(), threading.Lock(), threading.Lock()
def f():
    begun.release()
    resume.acquire()
    return 1
def worker():
    start.acquire()
    f()
for lock in (begun, resume, start):
    lock.acquire()
t = threading.Thread(target=worker)
t.start()
x = 1
resume.release()
t.join(60)
"""


@pytest.mark.parametrize("idle_thread", [0, 1])
def test_frame_entered_during_another_threads_stop_keeps_its_breakpoint(runner, idle_thread):
    target = runner.write("target.py", ENTERED_DURING_A_STOP_TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=0.05)
        orig = d.line_cb
        def line_cb(frame):
            orig(frame)
            if frame.f_code.co_name == "<module>":
                frame.f_globals["start"].release()
                frame.f_globals["begun"].acquire()
        d.line_cb = line_cb
        d.init()
        st.set_use_idle_thread(%d)
        st.set_debug_all_threads(0)
        st.set_break(d.target, "", 14, 1, 0, None, 0)
        st.set_break(d.target, "", 6, 1, 0, None, 0)
        d.run()
        st.atexit_func()
        minidbg.report(events=[e[1:] for e in d.events])
        """ % (target, idle_thread))
    assert r["events"] == [["<module>", 14, "main"], ["f", 6, "other"]]


# The worker steps over the nine 1 ms lines of `stepped` and its return, round
# after round, while a second thread stops at its breakpoint every 2 ms for
# 3 ms.  The second thread loops only during a round: the first stop of the
# round lets it go, and the worker's own code ends its loop.
STEP_BESIDE_STOPS_TARGET = """
import threading, time
go, idle = threading.Lock(), threading.Lock()
go.acquire(); idle.acquire()
busy, done = [], []
def spin():
    t0 = time.time()
    while time.time() - t0 < 0.001:
        pass
def stepped():
    spin()
    spin()
    spin()
    spin()
    spin()
    spin()
    spin()
    spin()
    spin()
    return 1
def worker():
    for i in range(10):
        stepped()
        y = i
        del busy[:]
        idle.acquire()
    done.append(1)
    go.release()
def stopper():
    while True:
        go.acquire()
        if done:
            return
        while busy:
            spin()
            spin()
            x = 1
        idle.release()
w, s = threading.Thread(target=worker), threading.Thread(target=stopper)
s.start(); w.start()
w.join(); s.join()
"""


@pytest.mark.parametrize("all_threads", [0, 1], ids=["one-thread-at-a-time", "all-threads-held"])
def test_step_beside_another_threads_stops(runner, all_threads):
    # One thread debugged at a time, the worker's step once ended nowhere
    # when its return was passed by during the other thread's stop (the
    # worker ran on, its caller never stopped).  The step does not wait for
    # that stop (its work may need a lock the worker holds): it passes the
    # lines met meanwhile and stops at its next stopping point after the
    # stop, in the caller once the return was passed.  With all threads held
    # the worker waits for the stop: no line is passed.
    target = runner.write("target.py", STEP_BESIDE_STOPS_TARGET)
    r = runner.run("""
        import time, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        stops = []
        def line_cb(frame):
            if frame.f_code.co_name == "stopper":
                time.sleep(0.003)
                st.continue_run()
                return
            stops.append([frame.f_code.co_name, frame.f_lineno])
            if frame.f_code.co_name == "stepped" and frame.f_lineno == 10:
                frame.f_globals["busy"].append(1)
                frame.f_globals["go"].release()
            (st.step_over if frame.f_code.co_name == "stepped" else st.continue_run)()
        def return_cb(frame, value):
            stops.append([frame.f_code.co_name, "return"])
            st.step_over()
        d.line_cb, d.return_cb = line_cb, return_cb
        d.init()
        st.set_debug_all_threads(%d)
        st.set_break(d.target, "", 10, 1, 0, None, 0)
        st.set_break(d.target, "", 36, 1, 0, None, 0)
        d.run()
        minidbg.report(stops=stops)
        """ % (target, all_threads))
    round_ = [["stepped", line] for line in range(10, 20)] + [["stepped", "return"], ["worker", 23]]
    if all_threads:
        assert r["stops"] == round_ * 10
        return
    rounds = []
    for stop in r["stops"]:
        if stop == ["stepped", 10]:
            rounds.append([])
        rounds[-1].append(stop)
    assert len(rounds) == 10, r["stops"]
    for stops in rounds:
        # In order, every round's step ends in the worker, once.
        assert [s for s in round_ if s in stops[:-1]] == stops[:-1], stops
        assert stops[-1][0] == "worker" and stops[-1][1] in (21, 23, 24, 25), stops


def run_or_report_hang(runner, driver, limit):
    """runner.run, with a run past `limit` seconds failing as a hang."""
    import subprocess
    try:
        return runner.run(driver, timeout=limit)
    except subprocess.TimeoutExpired:
        pytest.fail("hung: the driver did not end within %d s" % limit)


# The main thread stops at `x = i` round after round.  Meanwhile a thread
# waits for the debug-server mutex outside any trace event, and the stop
# callback restarts the session before it lets the thread go on.  A round
# ends once that thread, `t`, has ended: the main thread's events pass while
# the thread's hold is a stop, and the next round's `x = i` must not.
RESET_BESIDE_WAITER_TARGET = """
import threading
import steptracer as st
def hook():
    st.breakpointhook()
for i in range(5):
    x = i
    y = i
    t.join()
"""


@pytest.mark.native
@pytest.mark.parametrize("waiter", ["front end's take", "breakpointhook", "checksum callback"])
def test_reset_at_a_stop_beside_a_thread_waiting_for_the_mutex(runner, waiter):
    # The waiting thread's record held no lock yet, so the reset let it go:
    # the take wrote into freed memory, and the thread's release found a new
    # record that did not hold the lock and kept it.  Every traced thread
    # then waited for good (here the main thread at its next stop).
    target = runner.write("target.py", RESET_BESIDE_WAITER_TARGET)
    r = run_or_report_hang(runner, """
        import threading, minidbg, steptracer as st
        WAITER = %r
        d = minidbg.MiniDebugger(%r)
        stops, done, took, sums, waited, kept = [], [], [], [], [], []
        def front_end(i):
            if WAITER == "front end's take":
                took.append(st.acquire_dbgserver_mutex())
                st.release_dbgserver_mutex()
            else:
                # A new name each round: the file found for a name is kept,
                # and the next thread would not wait to ask for a checksum.
                st.set_break("/elsewhere/target%%d.py" %% i, "abc", 7, 1, 0, None, 0)
            done.append(1)
        def set_up():
            st.set_debug_all_threads(0)
            st.enable_checksums(1)
            st.set_break(d.target, "", 6, 1, 0, None, 0)
            st.set_break(d.target, "", 7, 1, 0, None, 0)
        # In the thread's call that waits for the mutex, which this one holds.
        first = front_end.__code__.co_firstlineno
        WAITS_IN = {"breakpointhook": ("hook", 4), "front end's take": ("front_end", first + 2),
                    "checksum callback": ("front_end", first + 7)}[WAITER]
        def in_its_wait(t):
            return minidbg.in_call(t.ident, *WAITS_IN)
        def line_cb(frame):
            stops.append([frame.f_code.co_name, frame.f_lineno])
            if frame.f_code.co_name != "<module>":
                st.continue_run()
                return
            if frame.f_lineno == 6:
                if WAITER == "breakpointhook":
                    t = threading.Thread(target=frame.f_globals["hook"])
                else:
                    t = threading.Thread(target=front_end, args=(frame.f_globals["i"],))
                t.daemon = True
                frame.f_globals["t"] = t
                t.start()
                minidbg.wait_until(lambda: in_its_wait(t) or not t.is_alive(), 30)
                waited.append(in_its_wait(t))
                st.reset()
                kept.append(len(st.get_threads()))
                set_up()
                st.start_trace()
            st.continue_run()
        d.line_cb = line_cb
        def checksum_cb(name):
            if threading.current_thread().name != "MainThread":
                sums.append(1)
            return "abc"
        d.checksum_cb = checksum_cb
        d.init()
        set_up()
        d.run()
        minidbg.report(stops=stops, took=took, done=len(done), sums=len(sums), waited=waited,
                       kept=kept)
        """ % (waiter, target), limit=90)
    # Each reset came while the thread waited in line for the mutex: its
    # record alone outlived the reset.
    assert r["waited"] == [True] * 5 and r["kept"] == [1] * 5, r
    # The main thread stops at `x = i` every round.  At `y = i` it waits
    # behind the thread woken at the end of that stop; it passes that line
    # where the thread's hold is a stop (the front end's take is one).
    main = "".join(str(line) for name, line in r["stops"] if name == "<module>")
    assert re.match(("(67)" if waiter == "checksum callback" else "(67?)") + "{5}$", main), main
    if waiter == "breakpointhook":
        assert r["stops"].count(["hook", 4]) == 5
    else:
        assert r["done"] == 5 and r["took"] == [1] * 5 * (waiter == "front end's take")
    if waiter == "checksum callback":
        assert r["sums"] > 0


# The worker holds L while it steps through the lines of its loop; the other
# thread stops at `z = 3` meanwhile (its hits during the worker's stops are
# passed by), and its stop callback (standing for the front end's evaluation)
# takes L too.  Both loops end once that stop began; the worker's next line
# after the stop ended is `y = 2`.
STEP_HOLDING_A_LOCK_TARGET = """
import threading
L, go, gate = threading.Lock(), threading.Lock(), threading.Lock()
go.acquire(); gate.acquire()
stopped = []
def worker():
    with L:
        go.release()
        while not stopped:
            x = 1
    gate.acquire()
    y = 2
    return y
def other():
    go.acquire()
    while not stopped:
        z = 3
    gate.release()
threads = [threading.Thread(target=worker), threading.Thread(target=other)]
for t in threads:
    t.daemon = True
    t.start()
for t in threads:
    t.join(60)
"""


@pytest.mark.parametrize("step", ["step_over", "step_into"])
def test_one_thread_at_a_time_step_holding_a_lock_the_stop_needs(runner, step):
    # The stepping thread waited for the other thread's stop to end at its
    # next line, holding L, while the stop's callback waited for L.  It goes
    # on instead and keeps its step: it stops at its next line once the stop
    # ended.
    target = runner.write("target.py", STEP_HOLDING_A_LOCK_TARGET)
    r = run_or_report_hang(runner, """
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        stops = []
        def line_cb(frame):
            name, line = frame.f_code.co_name, frame.f_lineno
            stops.append([name, line])
            if name == "other":
                frame.f_globals["stopped"].append(1)
                with frame.f_globals["L"]:
                    pass
            (st.%s if name == "worker" and line != 12 else st.continue_run)()
        d.line_cb = line_cb
        d.init()
        st.set_debug_all_threads(0)
        st.set_break(d.target, "", 8, 1, 0, None, 0)
        st.set_break(d.target, "", 16, 1, 0, None, 0)
        d.run()
        minidbg.report(stops=stops)
        """ % (target, step), limit=90)
    worker = [line for name, line in r["stops"] if name == "worker"]
    assert [s for s in r["stops"] if s[0] == "other"] == [["other", 16]]
    assert worker[0] == 8 and worker[-2:] == [11, 12] and set(worker) <= {8, 9, 10, 11, 12}, worker


# Each thread holds a lock when it comes to its breakpoint: the main thread
# L1, at `y = 2`, whose condition lets the worker come to `x = 1` and wait
# there; each stop's callback (standing for the front end's evaluation)
# takes the other thread's lock.
WAIT_HOLDING_A_LOCK_TARGET = """
import threading, minidbg
L1, L2, go = threading.Lock(), threading.Lock(), threading.Lock()
go.acquire()
def worker():
    go.acquire()
    with L2:
        x = 1
    return x
w = threading.Thread(target=worker)
w.daemon = True
w.start()
reached = []
def worker_waits():
    go.release()
    # In its breakpoint's event, which waits for this test to end.
    reached.append(minidbg.wait_until(lambda: minidbg.in_line_event(w.ident, "worker", 7), 60))
    return True
with L1:
    y = 2
w.join(60)
"""


def test_one_thread_at_a_time_wait_at_a_breakpoint_holding_a_lock_the_stop_needs(runner):
    # A thread without a step waited at its breakpoint, holding its lock,
    # for the other thread's hold of the mutex; that thread then stopped,
    # and its callback waited for the lock.  No thread waits for another
    # thread's stop: one of the two stops is passed, as a breakpoint met
    # during another thread's stop is, and the run ends.
    target = runner.write("target.py", WAIT_HOLDING_A_LOCK_TARGET)
    r = run_or_report_hang(runner, """
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        stops = []
        def line_cb(frame):
            name = frame.f_code.co_name
            stops.append([name, frame.f_lineno])
            with frame.f_globals["L2" if name == "<module>" else "L1"]:
                pass
            st.continue_run()
        d.line_cb = line_cb
        d.init()
        st.set_debug_all_threads(0)
        st.set_break(d.target, "", 7, 1, 0, None, 0)
        st.set_break(d.target, "", 19, 1, 0, "worker_waits()", 0)
        g = d.run()
        minidbg.report(stops=stops, reached=g["reached"])
        """ % target, limit=90)
    assert r["reached"] == [True]
    assert len(r["stops"]) == 1 and r["stops"][0] in (["worker", 7], ["<module>", 19]), r


# The main thread holds L1 from before its stop at `x = 0` on, and waits at
# `y = 1` behind a hold of the mutex that began after it came there: the
# front end's take or a breakpointhook() of a thread that waited for the
# mutex through the stop at `x = 0`, holding L2; or the stop of a thread
# that waited before it, holding L2, behind the front end's checksum
# callback.  The holder's work takes L1; a stop of the main thread's would
# take L2.
WAIT_BEHIND_A_LATER_HOLDER_TARGET = """
import threading
import steptracer as st
L1, L2, gate = threading.Lock(), threading.Lock(), threading.Lock()
gate.acquire()
def hook():
    with L2:
        st.breakpointhook()
def stopper():
    with L2:
        a = 1
with L1:
    x = 0
    gate.acquire()
    y = 1
"""


@pytest.mark.parametrize("holder", ["front end's take", "breakpointhook", "another thread's stop"])
def test_one_thread_at_a_time_wait_behind_a_later_holder_whose_work_needs_a_lock(runner, holder):
    # The main thread waited on for a holder that took the mutex after it
    # joined the line, and neither thread went on.  It passes its breakpoint
    # once that holder stops, as a thread that meets one during a stop does.
    target = runner.write("target.py", WAIT_BEHIND_A_LATER_HOLDER_TARGET)
    r = run_or_report_hang(runner, """
        import sys, threading, minidbg, steptracer as st
        HOLDER = %r
        d = minidbg.MiniDebugger(%r)
        stops, took, started, reached = [], [], [], []
        def checksummer(g):
            st.set_break("/elsewhere/target.py", "abc", 7, 1, 0, None, 0)
        def front_end(g):
            with g["L2"]:
                took.append(st.acquire_dbgserver_mutex())
                with g["L1"]:
                    pass
                st.release_dbgserver_mutex()
        def frame_of(ident, name):
            frame = sys._current_frames().get(ident)
            while frame is not None and frame.f_code.co_name != name:
                frame = frame.f_back
            return frame
        def comes_to(ident, name, line, waits=minidbg.in_call):
            # Into its wait for the mutex, which this thread holds.
            reached.append(minidbg.wait_until(lambda: waits(ident, name, line), 30))
        def start(target, args, name, line, waits=minidbg.in_call):
            t = threading.Thread(target=target, args=args, name=name)
            t.daemon = True
            t.start()
            comes_to(t.ident, name, line, waits)
        def line_cb(frame):
            name, g = frame.f_code.co_name, frame.f_globals
            stops.append([name, frame.f_lineno])
            if [name, frame.f_lineno] == ["<module>", 12]:
                if HOLDER == "breakpointhook":
                    start(g["hook"], (), "hook", 7)
                elif HOLDER == "front end's take":
                    start(front_end, (g,), "front_end", front_end.__code__.co_firstlineno + 2)
                else:
                    # The gate opens in the checksum callback.
                    start(checksummer, (g,), "checksummer", checksummer.__code__.co_firstlineno + 1)
                    return st.continue_run()
                g["gate"].release()
            else:
                with g["L2" if name == "<module>" else "L1"]:
                    pass
            st.continue_run()
        def checksum_cb(name):
            if threading.current_thread().name != "checksummer" or started:
                return "abc"
            started.append(1)
            g = frame_of(MAIN, "<module>").f_globals
            start(g["stopper"], (), "stopper", 10, minidbg.in_line_event)
            g["gate"].release()
            comes_to(MAIN, "<module>", 14, minidbg.in_line_event)
            return "abc"
        MAIN = threading.current_thread().ident
        d.line_cb = line_cb
        d.checksum_cb = checksum_cb
        d.init()
        st.set_debug_all_threads(0)
        for line in (10, 12, 14):
            st.set_break(d.target, "", line, 1, 0, None, 0)
        st.enable_checksums(1)
        d.run()
        minidbg.report(stops=stops, took=took, reached=reached)
        """ % (holder, target), limit=60)
    assert r["reached"] == [True] * (1 + 2 * (holder == "another thread's stop"))
    expected = {"front end's take": [["<module>", 12]],
                "breakpointhook": [["<module>", 12], ["hook", 7]],
                "another thread's stop": [["<module>", 12], ["stopper", 10]]}[holder]
    assert r["stops"] == expected
    assert r["took"] == [1] * (holder == "front end's take")


# The main thread raises and catches exceptions while it holds L; the other
# thread meanwhile tests the condition of its breakpoint at `i += 1`, which
# takes L too.
EXCEPTION_BESIDE_A_LOCKING_CONDITION_TARGET = """
import threading
L = threading.Lock()
done, rounds = [], [0]
def locked(i):
    with L:
        return i < 0
def other():
    i = 0
    while not done:
        i += 1
        rounds[0] = i
t = threading.Thread(target=other)
t.start()
while rounds[0] < 10:
    pass
caught = 0
for n in range(200):
    with L:
        try:
            raise ValueError(n)
        except ValueError:
            caught += 1
done.append(1)
t.join(60)
"""


def test_exception_noted_while_a_condition_test_waits_for_a_lock_it_holds(runner):
    # The exception's event took the mutex and waited for the other
    # thread's test to end, holding L, while the condition waited for L.
    # The wait for the tests now comes only before the debugger's code runs.
    target = runner.write("target.py", EXCEPTION_BESIDE_A_LOCKING_CONDITION_TARGET)
    r = run_or_report_hang(runner, """
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.set_break(d.target, "", 10, 1, 0, "locked(i)", 0)
        g = d.run()
        minidbg.report(caught=g.get("caught"), events=d.events)
        """ % target, limit=90)
    assert r == {"caught": 200, "events": []}


# The main thread tests the condition of its breakpoint at `x = 1` while the
# other thread loops in a frame with a breakpoint (on its return, met once):
# the condition waits until that thread's loop has gone on 100 rounds.
TEST_BESIDE_RUNNING_THREAD_TARGET = """
import threading, time
count, done, moved = [0], [], []
def loop():
    while not done:
        count[0] += 1
    return 0
def others_run():
    start = count[0]
    deadline = time.time() + 30
    while count[0] - start < 100 and time.time() < deadline:
        time.sleep(0.001)
    moved.append(count[0] - start >= 100)
    return False
t = threading.Thread(target=loop)
t.start()
x = 1
done.append(1)
t.join(60)
"""


def test_condition_test_holds_no_other_thread(runner):
    # A thread that tested a condition held every other thread at its next
    # line until the test ended, as a stop does: threads that tested false
    # conditions at every hit then waited for one another in turn, each
    # test a switch.  A test is no stop: the others run meanwhile.
    target = runner.write("target.py", TEST_BESIDE_RUNNING_THREAD_TARGET)
    r = run_or_report_hang(runner, """
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.set_break(d.target, "", 6, 1, 0, None, 0)
        st.set_break(d.target, "", 16, 1, 0, "others_run()", 0)
        g = d.run()
        minidbg.report(moved=g["moved"], events=[e[1:] for e in d.events])
        """ % target, limit=120)
    assert r["moved"] == [True]
    assert r["events"] == [["loop", 6, "other"]], r


# Seven threads test a false condition at every round of their loops while
# one more thread stops at every round of its own, 200 times.
STOPPER_BESIDE_TESTERS_TARGET = """
import threading
done, hits = [], [0] * 7
def tester(k):
    i = 0
    while not done:
        i += 1
        hits[k] = i
def stopper():
    for n in range(200):
        came = sum(hits)
        x = n
    done.append(1)
threads = [threading.Thread(target=tester, args=(k,)) for k in range(7)]
threads.append(threading.Thread(target=stopper))
for t in threads:
    t.start()
for t in threads:
    t.join(120)
"""


def test_stopping_thread_beside_threads_testing_a_false_condition(runner):
    # Counted are the tests made while the stopping thread went from its
    # line before the breakpoint to its stop, at the median stop.  A thread
    # that tested the condition took the free mutex back at its next hit
    # ahead of the waiting stopping thread (and kept the interpreter lock
    # that thread needed to come back): thousands of tests on 3.x (2.7's
    # median stop saw none; its slow stops were the few long ones).  Now no
    # test goes ahead of it, nor right after a stop: 2 or 3.
    target = runner.write("target.py", STOPPER_BESIDE_TESTERS_TARGET)
    r = run_or_report_hang(runner, """
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        stops = []
        def line_cb(frame):
            # the tests made since the thread came to the line
            stops.append(sum(frame.f_globals["hits"]) - frame.f_locals["came"])
            st.continue_run()
        d.line_cb = line_cb
        d.init()
        st.set_break(d.target, "", 7, 1, 0, "i < 0", 0)
        st.set_break(d.target, "", 11, 1, 0, None, 0)
        d.run()
        minidbg.report(stops=len(stops), tests=sorted(stops)[len(stops) // 2])
        """ % target, limit=300)
    assert r["stops"] == 200
    assert r["tests"] < 100, r
