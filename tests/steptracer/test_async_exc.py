"""Asynchronous exceptions (PyThreadState_SetAsyncExc) under the tracer:
delivered once, to the program, with the idle thread on or off, also when
they are pending as the tracer calls the debugger's code for the thread (a
stop at a breakpoint, a step, the idle callback from a pending call)."""
import os
import subprocess

import pytest

# The exception class comes from the driver through builtins; a loop that
# outlives its deadline reports the exception as lost instead of hanging.
PRELUDE = """
import ctypes, threading, time
set_async_exc = ctypes.pythonapi.PyThreadState_SetAsyncExc
set_async_exc.argtypes = (ctypes.c_ulong, ctypes.py_object)
seen = []
def spin(seconds):
    t0 = time.time()
    while time.time() - t0 < seconds:
        pass
try:
"""

# After the target's own lines (inside the prelude's try): the exception must
# come within the first loop, and only once.
TAIL = """
    spin(10)
    seen.append("lost")
except AsyncExc:
    seen.append("delivered")
try:
    spin(0.2)
except AsyncExc:
    seen.append("twice")
"""

DRIVER = """
import sys, ctypes, threading, minidbg, steptracer as st
try:
    import builtins
except ImportError:
    import __builtin__ as builtins
class AsyncExc(Exception):
    pass
builtins.AsyncExc = AsyncExc

def debugger_code():
    # Long enough for the interpreter to check for an asynchronous exception.
    try:
        for i in range(20000):
            pass
    except AsyncExc:
        debugger_saw.append(1)

d = minidbg.MiniDebugger(%(target)r, commands=%(commands)r, idle_period=%(period)r)
debugger_saw = []
"""

RUN = """
d.init()
st.set_use_idle_thread(%(idle)d)
%(setup)s
g = d.run()
st.atexit_func()
minidbg.report(seen=g.get("seen"), events=d.events, debugger_saw=debugger_saw)
"""


def run(runner, target, driver, commands=(), period=0.0, idle=0, setup=""):
    path = runner.write("target.py", PRELUDE + target + TAIL)
    values = dict(target=path, commands=list(commands), period=period, idle=idle, setup=setup)
    r = runner.run(DRIVER % values + driver + RUN % values, timeout=60)
    assert r["seen"] == ["delivered"]
    assert r["debugger_saw"] == []


LEAVE_FOR_SELF = "    set_async_exc(threading.current_thread().ident, ctypes.py_object(AsyncExc))"


@pytest.mark.native
@pytest.mark.parametrize("idle", [0, 1])
def test_raised_in_own_thread_is_delivered(runner, idle):
    # Breakpoints only in a file never run: the tracer only sees calls.  The
    # idle thread's own thread state once took the main thread's id, and the
    # exception went to it.
    run(runner, LEAVE_FOR_SELF, "", period=0.01, idle=idle,
        setup='st.set_break("/nonexistent/never.py", "", 3, 1, 0, None, 0)')


@pytest.mark.parametrize("commands", [[], ["into", "into"]], ids=["continue", "step"])
def test_pending_when_the_thread_stops_at_a_breakpoint(runner, commands):
    # The exception is left just before the breakpoint line (line 11 of the
    # target): on 2.7 that line's event comes before the interpreter's next
    # check (3.x checks on the call's return).  The debugger's line callback
    # runs in the stopped thread; its code must not receive the program's
    # exception (the tracer dropped what the callback raised and stopped
    # tracing the thread: the exception was lost).
    run(runner, LEAVE_FOR_SELF + "\n    x = 1", """
line_cb = d.line_cb
def on_line(frame):
    debugger_code()
    line_cb(frame)
d.line_cb = on_line
""", commands=commands, setup="st.set_break(d.target, '', 11, 1, 0, None, 0)")


def test_pending_when_the_idle_threads_pending_call_runs(runner):
    # Another thread leaves the exception for the main thread while it
    # sleeps; meanwhile the idle thread asks for a pending call.  The
    # interpreter runs pending calls before it checks for the exception, so
    # the idle callback's code came first.
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    run(runner, """
    main_id = threading.current_thread().ident
    def leave():
        time.sleep(0.1)
        set_async_exc(main_id, ctypes.py_object(AsyncExc))
    threading.Thread(target=leave).start()
    time.sleep(0.3)""", """
def on_idle():
    d.idle_calls += 1
    debugger_code()
d.idle_cb = on_idle
""", period=0.2, idle=1, setup="st.set_break('/nonexistent/never.py', '', 3, 1, 0, None, 0)")


# An exception that reaches the thread while the debugger's stop callback
# runs: left by a thread the tracer does not trace, or SIGINT.  Each kind of
# stop is armed in g (lines 4 and 5 of the target); the breakpoint at line 13
# shows that tracing goes on.
ARRIVING_TARGET = """
import sys
seen = []
def g():
    x = 1
    return x
try:
    g()
except (AsyncExc, KeyboardInterrupt):
    tb = sys.exc_info()[2]
    while tb.tb_next:
        tb = tb.tb_next
    seen.append([sys.exc_info()[0].__name__, tb.tb_frame.f_code.co_name, tb.tb_lineno])
after = 1
"""

# The drivers' prologue: the exception class (also a builtin for the
# target) and the call that leaves it for a thread.
PROLOGUE = """
import os, signal, sys, ctypes, threading, minidbg, steptracer as st
try:
    import builtins
except ImportError:
    import __builtin__ as builtins
class AsyncExc(Exception):
    pass
builtins.AsyncExc = AsyncExc
set_async_exc = ctypes.pythonapi.PyThreadState_SetAsyncExc
set_async_exc.argtypes = (ctypes.c_ulong, ctypes.py_object)
main_id = threading.current_thread().ident
"""

# Ends a hung run after the given seconds with the threads' tracebacks.  2.7
# has no faulthandler: a thread prints them, one whose thread state is listed
# in `untraced` for the thread policy, so that no stop holds it.
WATCHDOG = """
untraced = []
watchdog_seconds = %d
try:
    import faulthandler
    faulthandler.dump_traceback_later(watchdog_seconds, exit=True)
except (ImportError, AttributeError):
    import time, traceback
    def watchdog(seconds):
        untraced.append(st.get_current_tstate_id())
        time.sleep(seconds)
        for ident, frame in sys._current_frames().items():
            sys.stderr.write("Thread " + str(ident) + " (watchdog: the run hung):\\n")
            traceback.print_stack(frame, file=sys.stderr)
        sys.stderr.flush()
        os._exit(70)
    w = threading.Thread(target=watchdog, args=(watchdog_seconds,))
    w.daemon = True
    w.start()
"""

# The drivers' common part.  The helper sends the exception (send(), defined
# by each driver) when the callback lets it go; both hand over with plain
# locks, and the thread policy keeps the helper untraced.
HELPER_HEAD = PROLOGUE + WATCHDOG % 45 + """
go, done, started = threading.Lock(), threading.Lock(), threading.Lock()
go.acquire(); done.acquire(); started.acquire()
def helper():
    untraced.append(st.get_current_tstate_id())
    started.release()
    go.acquire()
    send()
    done.release()
h = threading.Thread(target=helper)
h.daemon = True  # some runs never let it go
h.start()
started.acquire()
"""

# The drivers' end: run the target, report what it saw and the stops.
REPORT = """
g = d.run()
minidbg.report(seen=g.get("seen"), events=d.events)
"""


def run_target(runner, target, driver, **values):
    """Runs `driver` (a %-template of `values` and the target's path) on the
    target; the dict it reported."""
    values["target"] = runner.write("target.py", target)
    return runner.run(driver % values, timeout=90)


ARRIVING_DRIVER = HELPER_HEAD + """
def send():
    if %(how)r == "async":
        set_async_exc(main_id, ctypes.py_object(AsyncExc))
    else:
        os.kill(os.getpid(), signal.SIGINT)

debugger_saw = []
def debugger_code():
    try:
        for i in range(20000):
            pass
    except (AsyncExc, KeyboardInterrupt) as e:
        debugger_saw.append(type(e).__name__)

d = minidbg.MiniDebugger(%(target)r, commands=%(commands)r, exception_mode=%(mode)d)
armed = [True]
def arm(cb, kind):
    def stop(frame, *args):
        cb(frame, *args)
        if armed[0] and frame.f_code.co_name == "g" and kind == %(kind)r:
            armed[0] = False
            go.release()
            done.acquire()
            debugger_code()
    return stop
d.line_cb = arm(d.line_cb, "line")
d.return_cb = arm(d.return_cb, "return")
d.exception_cb = arm(d.exception_cb, "exception")
d.init()
st.set_debug_thread_cb(lambda tid: int(tid not in untraced))
st.set_break(d.target, "", %(bp)d, 1, 0, None, 0)
st.set_break(d.target, "", 13, 1, 0, None, 0)
g = d.run()
minidbg.report(seen=g.get("seen"), events=d.events, debugger_saw=debugger_saw)
"""

ARRIVING_TARGET_RAISING = ARRIVING_TARGET.replace("    return x", "    return x.y")


@pytest.mark.native
@pytest.mark.parametrize("how", ["async", "sigint"])
@pytest.mark.parametrize("kind", ["line", "return", "exception"])
def test_arriving_while_stopped_is_raised_at_the_stop(runner, kind, how):
    # Before, the callback's own code received it: its failure ended tracing
    # of the thread and the exception was lost (or it never arrived at all).
    target = ARRIVING_TARGET_RAISING if kind == "exception" else ARRIVING_TARGET
    bp, commands, mode = {"line": (4, [], 0), "return": (5, ["over"], 0),
                          "exception": (4, [], 1)}[kind]
    path = runner.write("target.py", target)
    r = runner.run(ARRIVING_DRIVER % dict(target=path, how=how, kind=kind, bp=bp,
                                          commands=commands, mode=mode), timeout=60)
    name = "AsyncExc" if how == "async" else "KeyboardInterrupt"
    assert r["debugger_saw"] == []
    # Raised by the trace function at the stop's event: at a return or an
    # exception the interpreter may leave g's own entry out of the traceback.
    stops = [[name, "g", 4]] if kind == "line" else [[name, "g", 5], [name, "<module>", 7]]
    assert len(r["seen"]) == 1 and r["seen"][0] in stops
    assert r["events"][-1][:3] == ["line", "<module>", 13]


# The interpreter's own pending request for an asynchronous exception, read
# by a helper built against its internal headers (3.7 and later; 3.6 keeps it
# in a static variable, 2.7 has none).
PROBE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "async_probe.c")


def build_probe(runner):
    if runner.version < (3, 7):
        return None
    inc = subprocess.check_output([runner.exe, "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"])
    out = os.path.join(runner.tmpdir, "async_probe.so")
    subprocess.check_call(["cc", "-shared", "-fPIC", "-I", inc.decode().strip(), PROBE_SOURCE, "-o", out])
    return runner.tmpdir


# After the exception the target calls a function of its own (3.11 ran its
# first instruction for good while the request stayed set: the child's
# watchdog ends such a run) and reads the request.
DELIVERED_TARGET = """
seen = []
def g():
    x = 1
    return x
def h():
    return 2
try:
    g()
except AsyncExc:
    seen.append("delivered")
seen.append(h())
seen.append(requested())
after = 1
"""

DELIVERED_DRIVER = HELPER_HEAD + """
sys.path.insert(0, %(probe)r)
try:
    import async_probe
    builtins.requested = async_probe.requested
except ImportError:
    builtins.requested = lambda: 0
def send():
    set_async_exc(main_id, ctypes.py_object(AsyncExc))

d = minidbg.MiniDebugger(%(target)r)
line_cb = d.line_cb
armed = [True]
def on_line(frame):
    line_cb(frame)
    if armed[0] and frame.f_code.co_name == "g":
        armed[0] = False
        if %(sender)r == "stopped thread":
            set_async_exc(main_id, ctypes.py_object(AsyncExc))
        else:
            go.release()
            done.acquire()
d.line_cb = on_line
d.init()
st.set_debug_thread_cb(lambda tid: int(tid not in untraced))
st.set_break(d.target, "", 3, 1, 0, None, 0)
st.set_break(d.target, "", 13, 1, 0, None, 0)
""" + REPORT


@pytest.mark.native
@pytest.mark.parametrize("sender", ["stopped thread", "untraced thread"])
def test_delivery_during_a_stop_leaves_no_request_pending(runner, sender):
    # The tracer took the exception off its stand-in state and raised it
    # itself: the interpreter's request stayed set (3.11 then spun at the
    # next traced call; 3.8 and 3.12 kept checking for good).
    r = run_target(runner, DELIVERED_TARGET, DELIVERED_DRIVER, sender=sender,
                   probe=build_probe(runner))
    assert r["seen"] == ["delivered", 2, 0]
    assert r["events"][-1][:3] == ["line", "<module>", 13]


# A program thread sends KeyboardInterrupt to the main thread, which stops at
# a breakpoint in each round of its loop; the loop runs until the exception
# comes (the deadline only bounds a broken run).  The breakpoint after the
# loop shows that the main thread stays traced.  The stop callback lets the
# sender go with a plain lock: an Event's set() waits for a lock that the
# sender may hold in its wait() while a stop holds it at its next event.
SENT_TARGET = """
import ctypes, threading, time
set_async_exc = ctypes.pythonapi.PyThreadState_SetAsyncExc
set_async_exc.argtypes = (ctypes.c_ulong, ctypes.py_object)
seen = []
main_id = threading.current_thread().ident
def send():
    stopped.acquire()
    set_async_exc(main_id, ctypes.py_object(KeyboardInterrupt))
sender = threading.Thread(target=send)
sender.start()
try:
    t0 = time.time()
    while time.time() - t0 < 30:
        x = 1
    seen.append("lost")
except KeyboardInterrupt:
    seen.append("delivered")
sender.join()
after = 1
"""

# The target reaches its breakpoint while the main thread is stopped and
# waits for the mutex; an untraced helper sends once the target is at that
# line.  The main thread stops only once the target is blocked in acquire(),
# so that the target's next event is the breakpoint line's: an earlier one
# (in the set() of an Event that let the main thread go on) was held by the
# stop, and the target never reached the line.
WAITING_TARGET = """
import threading
seen = []
def work():
    try:
        release.acquire()
        x = 1
        seen.append("lost")
    except AsyncExc:
        seen.append("delivered")
target = threading.Thread(target=work, name="target")
target.start()
wait_at(target, "work", 5)
y = 2
target.join()
after = 1
"""

SENT_DRIVER = HELPER_HEAD + """
stopped, release = threading.Lock(), threading.Lock()
stopped.acquire(); release.acquire()
builtins.stopped, builtins.release = stopped, release

# Where a thread is: its innermost frame's function and line.  A frame shows
# a line from that line's event on, so a thread seen at its breakpoint line
# is in that line's dispatch.
def where(thread):
    frame = sys._current_frames().get(thread.ident)
    return frame and [frame.f_code.co_name, frame.f_lineno]

watched = []
def wait_at(thread, name, line):
    # The limit only bounds a broken run: the test then fails on sent_at.
    watched.append(thread)
    minidbg.wait_until(lambda: where(thread) == [name, line])
builtins.wait_at = wait_at

sent_at = []
def send():
    t = watched[0]
    minidbg.wait_until(lambda: where(t) == ["work", 6])
    sent_at.extend(where(t))
    set_async_exc(t.ident, ctypes.py_object(AsyncExc))

d = minidbg.MiniDebugger(%(target)r)
line_cb = d.line_cb
stops = [0]
def on_line(frame):
    line_cb(frame)
    stops[0] += 1
    if stops[0] == 3:
        stopped.release()
    if frame.f_code.co_name == "<module>" and frame.f_lineno == 13 and %(waiting)d:
        release.release()
        go.release()
        done.acquire()
d.line_cb = on_line
d.init()
st.set_debug_thread_cb(lambda tid: int(tid not in untraced))
for line in %(bps)r:
    st.set_break(d.target, "", line, 1, 0, None, 0)
g = d.run()
minidbg.report(seen=g.get("seen"), events=d.events, sent_at=sent_at)
"""


@pytest.mark.native
@pytest.mark.parametrize("case", ["traced sender", "waiting for the mutex"])
def test_exception_arriving_during_the_dispatch_reaches_the_program(runner, case):
    # It reached the thread once its dispatch had begun (waiting for the
    # mutex another thread held): the line callback's code received it, its
    # failure was dropped and the thread's tracing ended.
    if case == "traced sender":
        target, bps, after, waiting = SENT_TARGET, [14, 19], 19, 0
    else:
        target, bps, after, waiting = WAITING_TARGET, [6, 13, 15], 15, 1
    r = run_target(runner, target, SENT_DRIVER, bps=bps, waiting=waiting)
    # Sent while the target waited for the mutex at its breakpoint line.
    assert r["sent_at"] == (["work", 6] if waiting else [])
    assert r["seen"] == ["delivered"]
    assert not [e for e in r["events"] if e[0] == "uncaught"]
    assert r["events"][-1][:3] == ["line", "<module>", after]


# The main thread stops at line 8 on every round of its loop.  The first stop
# of each try lets a traced thread go and ends once that thread waits for the
# mutex at line 18, which sends KeyboardInterrupt to the main thread.  A try
# whose exception never comes shows as "lost" once its loop has run out.
KEEPS_STOPPING_TARGET = """
import ctypes, sys, threading
set_async_exc = ctypes.pythonapi.PyThreadState_SetAsyncExc
set_async_exc.argtypes = (ctypes.c_ulong, ctypes.py_object)
main_id = threading.current_thread().ident
def work():
    try:
        for i in range(200):
            x = 1
        caught.append("lost")
    except KeyboardInterrupt:
        tb = sys.exc_info()[2]
        while tb.tb_next:
            tb = tb.tb_next
        caught.append([tb.tb_frame.f_code.co_name, stops[0] - let_go_at[0]])
def sender():
    for attempt in range(TRIES):
        go.acquire()
        set_async_exc(main_id, ctypes.py_object(KeyboardInterrupt))
s = threading.Thread(target=sender, name="sender")
s.start()
caught = []
for attempt in range(TRIES):
    wait_at(s, "sender", 17)
    work()
s.join()
"""

KEEPS_STOPPING_DRIVER = PROLOGUE + WATCHDOG % 100 + """
import time
builtins.TRIES = 6
builtins.go = threading.Lock()
go.acquire()
builtins.stops, builtins.let_go_at = [0], [0]

# A thread seen at a line has had that line's event.  Before each try the
# sender is blocked in go.acquire(), so its next event is line 18's.  The
# limit only bounds a broken run: a wait that runs out is "missed".
def where(thread):
    frame = sys._current_frames().get(thread.ident)
    return frame and [frame.f_code.co_name, frame.f_lineno]
missed = []
def wait_at(thread, name, line):
    if not minidbg.wait_until(lambda: where(thread) == [name, line]):
        missed.append([name, line, where(thread)])
builtins.wait_at = wait_at

d = minidbg.MiniDebugger(%(target)r)
line_cb = d.line_cb
let_go_for = [-1]
def on_line(frame):
    line_cb(frame)
    stops[0] += 1
    time.sleep(0.002)
    attempt = frame.f_globals["attempt"]
    if let_go_for[0] != attempt:
        let_go_for[0], let_go_at[0] = attempt, stops[0]
        go.release()
        sender = [t for t in threading.enumerate() if t.name == "sender"][0]
        wait_at(sender, "sender", 18)
d.line_cb = on_line
d.init()
st.set_break(d.target, "", 8, 1, 0, None, 0)
g = d.run()
minidbg.report(caught=g.get("caught"), events=[e for e in d.events if e[0] != "line"],
               missed=missed)
"""


@pytest.mark.native
def test_exception_to_a_thread_that_keeps_stopping(runner):
    # The stopped thread let the mutex go and took it again at its next stop
    # before the waiting sender woke, stop after stop: the exception came
    # late or never.  It now comes before the next stop, in the program.  A
    # sender left waiting for a short hold of the main thread (its exception
    # event) gets the mutex before that thread's next stop too, not after it:
    # otherwise the stop waits for it at line 18 in vain.
    r = run_target(runner, KEEPS_STOPPING_TARGET, KEEPS_STOPPING_DRIVER)
    assert r["caught"] == [["work", 0]] * 6
    assert r["events"] == []
    assert r["missed"] == []


# SIGINT and the handlers of the main thread around a stop in g.
SIGINT_TARGET = """
import signal
seen = []
def g():
    x = 1
    return x
try:
    g()
except KeyboardInterrupt:
    seen.append("interrupted")
seen.append(getattr(signal.getsignal(signal.SIGINT), "__name__", None))
"""

SIGINT_DRIVER = """
import os, signal, minidbg, steptracer as st
d = minidbg.MiniDebugger(%(target)r)
line_cb = d.line_cb
def own_handler(signum, frame):
    pass
def on_line(frame):
    line_cb(frame)
    if frame.f_code.co_name != "g":
        return
    if %(case)r == "nested stop":
        os.kill(os.getpid(), signal.SIGINT)
        for i in range(1000):  # the interpreter's next check notes it
            pass
        st.breakpointhook()
    else:
        signal.signal(signal.SIGINT, own_handler)
d.line_cb = on_line
d.init()
st.set_break(d.target, "", 5, 1, 0, None, 0)
""" + REPORT


@pytest.mark.native
@pytest.mark.parametrize("case", ["nested stop", "handler installed"])
def test_sigint_and_handlers_across_a_stop(runner, case):
    # A nested stop's hold forgot the SIGINT the outer one had noted, and the
    # stop's end put the program's handler back over the callback's own.
    r = run_target(runner, SIGINT_TARGET, SIGINT_DRIVER, case=case)
    if case == "nested stop":
        assert r["seen"] == ["interrupted", "default_int_handler"]
    else:
        assert r["seen"] == ["own_handler"]
    assert not [e for e in r["events"] if e[0] == "uncaught"]


# A thread blocked in Event.wait() as tracing starts; once let go, its first
# traced event (the call of the Condition's _acquire_restore in wait()'s
# finally, on 3.x) asks the thread policy, which has a KeyboardInterrupt sent
# to the thread meanwhile: by the interpreter, or as the tracer's own
# pending exception.
# Whether a thread is blocked in Event.wait(): at the Condition's second
# "waiter.acquire()" line (the first one does not block, and no event comes
# between that line and the block).
BLOCKED_IN_WAIT = """
import linecache
def blocked_in_wait(thread):
    frame = sys._current_frames().get(thread.ident)
    if not frame or frame.f_code.co_name != "wait" or frame.f_back.f_code.co_name != "wait":
        return False
    code = frame.f_code
    lines = [n for n in range(code.co_firstlineno, code.co_firstlineno + 80)
             if linecache.getline(code.co_filename, n).strip() == "waiter.acquire()"]
    return lines[1:2] == [frame.f_lineno]
"""

POLICY_DRIVER = PROLOGUE + WATCHDOG % 45 + BLOCKED_IN_WAIT + """
ev = threading.Event()
result, asked, ids = [], [], {}
def worker():
    ids["ts"] = st.get_current_tstate_id()
    try:
        ev.wait()
        result.append("woke")
    except KeyboardInterrupt:
        result.append("interrupted")
    except BaseException as e:
        result.append("%%s: %%s" %% (type(e).__name__, e))
t = threading.Thread(target=worker)
t.start()
def blocked():
    return blocked_in_wait(t)
was_blocked = minidbg.wait_until(blocked)

def policy(tid):
    if tid == ids["ts"] and not asked:
        asked.append(sys._getframe(1).f_code.co_name)
        if %(how)r == "async":
            set_async_exc(t.ident, ctypes.py_object(KeyboardInterrupt))
        else:
            st.raise_exception(tid, KeyboardInterrupt)
        for i in range(1000):  # the interpreter's next check
            pass
    return int(tid not in untraced)

d = minidbg.MiniDebugger(%(target)r)
d.init()
st.set_debug_thread_cb(policy)
st.set_break(d.target, "", 1, 1, 0, None, 0)
st.start_trace()
ev.set()
t.join(60)
st.stop_trace()
minidbg.report(result=result, asked=asked, blocked=[bool(was_blocked), bool(blocked())])
"""


@pytest.mark.native
@pytest.mark.parametrize("optimize", [0, 1], ids=["plain", "-O"])
@pytest.mark.parametrize("how", ["async", "raise_exception"])
def test_interrupt_while_the_thread_policy_is_asked(runner, how, optimize, monkeypatch):
    # Raised at the call event (or at the call's first line), the call failed
    # before it took the Condition's lock back, and the thread died of
    # "RuntimeError: release unlocked lock" from wait()'s own with-block.  It
    # now comes once the call has run: wait() raises it, as it does untraced.
    # (2.7's wait() calls a debug note first, unless optimized.)
    if optimize:
        monkeypatch.setenv("PYTHONOPTIMIZE", "1")
    r = run_target(runner, "x = 1\n", POLICY_DRIVER, how=how)
    if runner.version >= (3, 0) or optimize:
        assert r["asked"] == ["_acquire_restore"]
    assert r["result"] == ["interrupted"]
    assert r["blocked"] == [True, False]


# The program leaves an exception for a thread blocked in Event.wait(), then
# calls a function of its own before it lets the thread go: untraced, the
# thread's wait() raises it once the thread wakes.  The thread is started
# before tracing starts or by the traced program.
BLOCKED_TARGET = """
import ctypes
set_async_exc = ctypes.pythonapi.PyThreadState_SetAsyncExc
set_async_exc.argtypes = (ctypes.c_ulong, ctypes.py_object)
seen = []
def f():
    return 1
t = started[0] if started else start_worker()
seen.append(wait_blocked(t))
set_async_exc(t.ident, ctypes.py_object(AsyncExc))
seen.append(f())
ev.set()
t.join()
after = 1
"""

BLOCKED_DRIVER = PROLOGUE + WATCHDOG % 45 + BLOCKED_IN_WAIT + """
ev = threading.Event()
result = []
def worker():
    try:
        ev.wait()
        result.append("woke")
    except AsyncExc:
        result.append("interrupted")
def start_worker():
    t = threading.Thread(target=worker)
    t.start()
    return t
started = [start_worker()] if %(before)d else []
def wait_blocked(t):
    return bool(minidbg.wait_until(lambda: blocked_in_wait(t)))
builtins.ev, builtins.started, builtins.start_worker = ev, started, start_worker
builtins.wait_blocked = wait_blocked

d = minidbg.MiniDebugger(%(target)r)
d.init()
st.set_debug_thread_cb(lambda tid: int(tid not in untraced))
st.set_break(d.target, "", 13, 1, 0, None, 0)
""" + REPORT.replace("seen=", "result=result, seen=")


@pytest.mark.native
@pytest.mark.parametrize("before", [1, 0], ids=["started before tracing", "started traced"])
def test_exception_left_for_a_blocked_thread(runner, before):
    # 3.11 keeps its request for the exception set until the blocked thread
    # delivers it; a traced thread that calls a function meanwhile ran the
    # call's first instruction again and again (the watchdog ended the run).
    # (2.7 looks for the exception only every so many instructions: it may
    # come anywhere in the rest of the thread, untraced as well.)
    r = run_target(runner, BLOCKED_TARGET, BLOCKED_DRIVER, before=before)
    assert r["seen"] == [True, 1]
    if runner.version >= (3, 0):
        assert r["result"] == ["interrupted"]
    assert r["events"][-1][:3] == ["line", "<module>", 13]
