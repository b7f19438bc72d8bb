"""Interruptions sent at random moments while the tracer runs the debugger's
code for a thread: SIGINT from outside and exceptions an untraced thread
leaves (PyThreadState_SetAsyncExc).  Each reaches the program, never the
debugger's code, and shows no stop.  Trials are counted, never timed: a
trial's deadline only ends a broken run."""
import pytest

from test_async_exc import PROLOGUE, WATCHDOG

# The driver's common part: the exception class, the sender (an untraced
# thread that fires once per trial, a random moment after the trial began),
# and the watchdog that ends a hung run with the threads' tracebacks.
HEAD = PROLOGUE + WATCHDOG % 150 + """
import random, time

TRIALS = %(trials)d
builtins.TRIALS = TRIALS
builtins.trial_begun = threading.Event()
builtins.trial_lost = [False]
helper_id = []
def send():
    if %(how)r == "async":
        set_async_exc(main_id, ctypes.py_object(AsyncExc))
    else:
        os.kill(os.getpid(), signal.SIGINT)
def sender():
    helper_id.append(st.get_current_tstate_id())
    for trial in range(TRIALS):
        if not trial_begun.wait(120):
            return
        trial_begun.clear()
        time.sleep(random.uniform(0.001, 0.03))
        send()
h = threading.Thread(target=sender)
h.daemon = True
h.start()
minidbg.wait_until(lambda: helper_id)

debugger_saw = []
def debugger_code():
    # Long enough for the interpreter to check for interruptions often.
    try:
        for i in range(3000):
            pass
    except (AsyncExc, KeyboardInterrupt) as e:
        debugger_saw.append(type(e).__name__)
        trial_lost[0] = True

d = minidbg.MiniDebugger(%(target)r)
line_cb = d.line_cb
def on_line(frame):
    line_cb(frame)
    trial_lost[0] = True  # a stop the condition does not allow
d.line_cb = on_line
"""

RUN = """
%(before)s
d.init()
st.set_debug_thread_cb(lambda tid: int(tid != helper_id[0]))
%(after)s
g = d.run()
minidbg.report(seen=g.get("seen"), events=d.events, debugger_saw=debugger_saw)
"""

# Each trial loops until the interruption comes (or a stop or the debugger's
# code shows it lost); line 10 holds the conditional breakpoint.
CONDITION_TARGET = """
import time
seen = []
def limit(i):
    return i < 0
def loop():
    deadline = time.time() + 60
    i = 0
    while not trial_lost[0] and time.time() < deadline:
        i += 1
        x = i
    return "lost"
"""


# The targets' trials: each runs the target's loop until it is interrupted.
TRIALS_TAIL = """
for trial in range(TRIALS):
    trial_lost[0] = False
    try:
        trial_begun.set()
        seen.append(loop())
    except (KeyboardInterrupt, AsyncExc):
        seen.append("delivered")
"""


def run_trials(runner, target, how, trials, before="", after="", tail=""):
    path = runner.write("target.py", target + TRIALS_TAIL + tail)
    values = dict(target=path, how=how, trials=trials, before=before, after=after)
    r = runner.run((HEAD + RUN) % values, timeout=180)
    assert r["debugger_saw"] == []
    assert r["events"] == []
    assert r["seen"] == ["delivered"] * trials


@pytest.mark.native
@pytest.mark.parametrize("how", ["async", "sigint"])
@pytest.mark.parametrize("cond", ["limit(i)", "i < 0"], ids=["call", "compare"])
def test_interruption_in_a_false_condition_reaches_the_program(runner, cond, how):
    # The interruption mostly landed in the condition's code: the tracer
    # took the failed condition as true, dropped the exception and stopped.
    run_trials(runner, CONDITION_TARGET, how, trials=20,
               after="st.set_break(d.target, '', 10, 1, 0, %r, 0)" % cond)


# The same beside a second traced thread that tests its own breakpoint's
# condition all the while (lines 10 and 17): the threads take turns with the
# debug-server mutex, so the main thread also waits for it.
TESTERS_TARGET = CONDITION_TARGET + """import threading
done = []
def other():
    i = 0
    while not done:
        i += 1
tester = threading.Thread(target=other)
tester.start()
"""


@pytest.mark.native
@pytest.mark.parametrize("how", ["async", "sigint"])
def test_interruption_beside_another_condition_tester_reaches_the_program(runner, how):
    breaks = "".join("st.set_break(d.target, '', %d, 1, 0, 'limit(i)', 0)\n" % line
                     for line in (10, 17))
    run_trials(runner, TESTERS_TARGET, how, trials=20, after=breaks,
               tail="done.append(1)\ntester.join()\n")


# The main thread leaves itself an exception, then loops over a breakpoint
# whose condition is false, once per check interval of 2.7's evaluation loop
# (which looks for such an exception every so many instructions).  A try
# whose exception comes only after its loop has run out is "lost".
CHECK_PHASE_TARGET = """
import sys, ctypes, threading
set_async_exc = ctypes.pythonapi.PyThreadState_SetAsyncExc
set_async_exc.argtypes = (ctypes.c_ulong, ctypes.py_object)
lost = []
me = threading.current_thread().ident
for interval in range(1, 61):
    sys.setcheckinterval(interval)
    looped = []
    try:
        set_async_exc(me, ctypes.py_object(AsyncExc))
        n = 0
        while n < 300:
            n += 1
            x = n
        looped.append(1)
        sys.setcheckinterval(1)
        for i in range(10):
            pass
    except AsyncExc:
        if looped:
            lost.append(interval)
sys.setcheckinterval(100)
"""


def test_exception_left_before_a_false_condition_loop_on_27(runner):
    # The dispatch took the exception off the thread for the time of the
    # condition's test and left it for the interpreter's next check, which
    # at some intervals fell into the condition's code round after round:
    # the loop ran out first.  3.x signals the exception to its evaluation
    # loop, which raises it at the next instructions of the program.
    if runner.version >= (3, 0):
        pytest.skip("only 2.7 looks for the exception every so many instructions")
    path = runner.write("target.py", CHECK_PHASE_TARGET)
    r = runner.run(PROLOGUE + """
d = minidbg.MiniDebugger(%r)
d.init()
st.set_break(d.target, "", 14, 1, 0, "False", 0)
g = d.run()
minidbg.report(lost=g.get("lost"), events=d.events)
""" % path)
    assert r["lost"] == []
    assert r["events"] == []


# A condition's own error still stops, SystemExit it raises reaches the
# program at the line, and a KeyboardInterrupt it catches stays its own.
OWN_ERRORS_TARGET = """
seen = []
def fails():
    return 1 / 0
def exits():
    raise SystemExit(3)
def catches():
    try:
        raise KeyboardInterrupt
    except KeyboardInterrupt:
        return False
for cond in ("fails()", "catches()", "exits()"):
    st.set_breaks_cond(__file__, 14, cond)
    try:
        x = cond
        seen.append("went on")
    except SystemExit as e:
        seen.append(["exit", e.code])
"""


@pytest.mark.native
def test_a_conditions_own_errors(runner):
    path = runner.write("target.py", OWN_ERRORS_TARGET)
    r = runner.run("""
import minidbg, steptracer as st
try:
    import builtins
except ImportError:
    import __builtin__ as builtins
builtins.st = st
d = minidbg.MiniDebugger(%r)
d.init()
st.set_break(d.target, "", 14, 1, 0, "0", 0)
g = d.run()
minidbg.report(seen=g.get("seen"), events=d.events)
""" % path)
    assert [e[:3] for e in r["events"]] == [["line", "<module>", 14]]
    assert r["seen"] == ["went on", "went on", ["exit", 3]]


# The program imports a module again and again; the debugger's import
# callback runs long enough for most interruptions to land in it.  The module
# stays loaded (the callback comes for every import statement): loading it
# anew ends each import with the interpreter's own callback for the module's
# import lock, Python code whose exceptions the interpreter reports as
# ignored, untraced as well.
IMPORT_TARGET = """
import time
seen = []
def loop():
    deadline = time.time() + 60
    while not trial_lost[0] and time.time() < deadline:
        import plain
    return "lost"
"""


@pytest.mark.native
@pytest.mark.parametrize("how", ["async", "sigint"])
def test_interruption_in_the_import_callback_reaches_the_program(runner, how):
    # It was raised inside the callback's code and only logged.
    runner.write("plain.py", "x = 1\n")
    run_trials(runner, IMPORT_TARGET, how, trials=12, before="""
def on_import(module):
    if getattr(module, "__name__", None) == "plain":
        debugger_code()
d.import_cb = on_import
""")


# Sixteen threads are inside the thread-policy callback at once, each
# letting the interpreter lock go; an untraced thread leaves an exception for
# every one of them meanwhile.  Each thread's first traced event is a call in
# its own try block.
OVERLAP_DRIVER = PROLOGUE + WATCHDOG % 100 + """
COUNT = 16
lock = threading.Lock()
inside, seen = [], {}
leave = threading.Event()
helper_id = []

def policy(tid):
    if helper_id and tid == helper_id[0]:
        return 0
    if threading.current_thread().name.startswith("worker"):
        with lock:
            inside.append(threading.current_thread().ident)
        leave.wait(60)
    return 1

def inner():
    return 1

def work():
    name = threading.current_thread().name
    try:
        sys.settrace(st.bootstrap_new_thread)
        inner()
        x = 1
        seen[name] = "lost"
    except AsyncExc:
        seen[name] = "delivered"
    sys.settrace(None)

def sender():
    helper_id.append(st.get_current_tstate_id())
    minidbg.wait_until(lambda: len(inside) == COUNT, 60)
    for ident in list(inside):
        set_async_exc(ident, ctypes.py_object(AsyncExc))
    leave.set()

d = minidbg.MiniDebugger(%(target)r, thread_hooks=False)
d.init()
if hasattr(st, "set_use_eval_frame"):
    st.set_use_eval_frame(0)
h = threading.Thread(target=sender)
h.start()
minidbg.wait_until(lambda: helper_id)
st.set_debug_thread_cb(policy)
st.set_break("/nonexistent/never.py", "", 1, 1, 0, None, 0)
st.start_trace()
workers = [threading.Thread(target=work, name="worker%%d" %% i) for i in range(COUNT)]
for w in workers:
    w.start()
for w in workers:
    w.join()
h.join()
st.stop_trace()
minidbg.report(seen=seen, inside=len(inside))
"""


@pytest.mark.native
def test_every_exception_aimed_at_overlapping_callbacks_arrives(runner):
    # The hold kept at most eight stand-in states and let the others go:
    # half the exceptions reached the callbacks' code and were lost.
    path = runner.write("target.py", "x = 1\n")
    r = runner.run(OVERLAP_DRIVER % dict(target=path), timeout=120)
    assert r["inside"] == 16
    assert r["seen"] == dict(("worker%d" % i, "delivered") for i in range(16))


# The main thread stops in g for 2 s and leaves itself an exception there;
# two traced threads call f in a loop meanwhile.  Only the stopped thread is
# held, or every thread (the others wait for the stop at their next event).
STOP_TARGET = """
import threading
seen = []
def g():
    x = 1
    return x
def f():
    return 1
def spin(k):
    while not done:
        f()
        calls[k] += 1
workers = [threading.Thread(target=spin, args=(k,)) for k in range(2)]
for w in workers:
    w.start()
minidbg.wait_until(lambda: min(calls) > 0)
try:
    g()
except AsyncExc:
    seen.append("delivered")
done.append(1)
for w in workers:
    w.join()
"""

STOP_DRIVER = PROLOGUE + WATCHDOG % 100 + """
import time
builtins.minidbg = minidbg
builtins.calls = [0, 0]
builtins.done = []
during = {}

d = minidbg.MiniDebugger(%(target)r)
line_cb = d.line_cb
def on_line(frame):
    line_cb(frame)
    if frame.f_code.co_name != "g":
        return
    set_async_exc(threading.current_thread().ident, ctypes.py_object(AsyncExc))
    before, t0 = list(calls), os.times()
    time.sleep(2)
    t1 = os.times()
    during["calls"] = [b - a for a, b in zip(before, calls)]
    during["cpu"] = (t1[0] - t0[0]) + (t1[1] - t0[1])
d.line_cb = on_line
d.init()
st.set_debug_all_threads(%(all)d)
st.set_break(d.target, "", 4, 1, 0, None, 0)
g = d.run()
minidbg.report(seen=g.get("seen"), events=d.events, **during)
"""


@pytest.mark.native
@pytest.mark.parametrize("held", ["stopped thread", "all threads"])
def test_other_threads_during_a_stop_with_an_exception_waiting(runner, held):
    # On 3.11 the exception kept the interpreter's request set for the whole
    # stop, and the other threads ran the first instruction of f again and
    # again: no call made, a core's time burned each.
    path = runner.write("target.py", STOP_TARGET)
    r = runner.run(STOP_DRIVER % dict(target=path, all=int(held == "all threads")), timeout=120)
    assert r["seen"] == ["delivered"]
    assert [e[:3] for e in r["events"]] == [["line", "g", 4]]
    if held == "stopped thread":
        assert min(r["calls"]) >= 10, r["calls"]
    else:
        # Waiting costs next to nothing; spinning would cost about 2 s.
        assert r["cpu"] < 0.5, r["cpu"]


# A sub-language hook's method leaves an interruption for its own thread and
# runs on; the program's interpreter loop receives it.
HOOK_DRIVER = PROLOGUE + WATCHDOG % 100 + """
code = compile(open(%(target)r).read(), %(target)r, "exec")
def named(name):
    return [c for c in code.co_consts if getattr(c, "co_name", None) == name]
debugger_saw = []
class Hook(object):
    def _GetMarkerFrames(self):
        return named("interpret")
    def _GetModulePaths(self):
        return [(%(target)r, 0)]
    def _GetSubLanguageFrames(self):
        return named("step")
    def _StopHere(self, frame, event, kind):
        if not debugger_saw and frame.f_code.co_name == "step":
            debugger_saw.append("asked")
            if %(how)r == "async":
                set_async_exc(main_id, ctypes.py_object(AsyncExc))
            else:
                os.kill(os.getpid(), signal.SIGINT)
            try:
                for i in range(20000):
                    pass
            except (AsyncExc, KeyboardInterrupt) as e:
                debugger_saw.append(type(e).__name__)
        return False
    def _TranslateFrame(self, frame, flag):
        return ("script.sub", 1)
    def _Eval(self, expr, frame):
        return False
    def _GetStepOutFrame(self, frame):
        return None
d = minidbg.MiniDebugger(%(target)r)
d.init()
st.register_sub_language_hook(Hook())
seen = []
st.start_trace()
try:
    exec(code, {"__name__": "__main__", "__file__": %(target)r})
    seen.append("lost")
except (AsyncExc, KeyboardInterrupt) as e:
    seen.append(type(e).__name__)
st.stop_trace()
minidbg.report(seen=seen, debugger_saw=debugger_saw)
"""


@pytest.mark.parametrize("how", ["async", "sigint"])
def test_interruption_in_a_sub_language_hook_reaches_the_program(runner, how):
    # It was raised in the hook's code, whose failure the tracer logged.
    from test_hooks import SUB_TARGET
    path = runner.write("target.py", SUB_TARGET)
    r = runner.run(HOOK_DRIVER % dict(target=path, how=how), timeout=120)
    assert r["debugger_saw"] == ["asked"]
    assert r["seen"] == ["AsyncExc" if how == "async" else "KeyboardInterrupt"]
