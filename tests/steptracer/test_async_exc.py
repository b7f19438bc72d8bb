"""Asynchronous exceptions (PyThreadState_SetAsyncExc) under the tracer:
delivered once, to the program, with the idle thread on or off, also when
they are pending as the tracer calls the debugger's code for the thread (a
stop at a breakpoint, a step, the idle callback from a pending call)."""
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

ARRIVING_DRIVER = """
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

# The helper leaves the exception when the callback lets it go; both hand
# over with plain locks, and the thread policy keeps the helper untraced.
go, done, started = threading.Lock(), threading.Lock(), threading.Lock()
go.acquire(); done.acquire(); started.acquire()
helper_id = []
def helper():
    helper_id.append(st.get_current_tstate_id())
    started.release()
    go.acquire()
    if %(how)r == "async":
        set_async_exc(main_id, ctypes.py_object(AsyncExc))
    else:
        os.kill(os.getpid(), signal.SIGINT)
    done.release()
threading.Thread(target=helper).start()
started.acquire()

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
st.set_debug_thread_cb(lambda tid: int(tid != helper_id[0]))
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
