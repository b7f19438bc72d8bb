"""Frame-evaluation hook, import hook, dropped callback failures and
sub-language hooks."""
import pytest

NATIVE_THREAD = """
import time
try:
    import _thread as thread
except ImportError:
    import thread
done = []
def work():
    x = 1
    done.append(x)
thread.start_new_thread(work, ())
while not done:
    time.sleep(0.01)
"""


def test_threads_started_natively_are_traced_by_eval_hook(runner):
    # No thread-start hooks: only the frame-evaluation hook (3.6 to 3.11) can
    # take such a thread in.
    target = runner.write("target.py", NATIVE_THREAD)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, thread_hooks=False)
        d.init()
        st.set_break(d.target, "", 9, 1, 0, None, 0)
        d.run()
        minidbg.report(events=d.events)
        """ % target)
    hits = [(e[1], e[2]) for e in r["events"]]
    if (3, 6) <= runner.version <= (3, 11):
        assert hits == [("work", 9)]
    else:
        assert hits == []


def test_eval_hook_installed_again_after_reset(runner):
    if not ((3, 6) <= runner.version <= (3, 11)):
        pytest.skip("no frame-evaluation hook on this version")
    target = runner.write("target.py", NATIVE_THREAD)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, thread_hooks=False)
        d.init()
        d.run()
        st.reset()
        st.set_break(d.target, "", 9, 1, 0, None, 0)
        d.run()
        minidbg.report(events=d.events)
        """ % target)
    assert [(e[1], e[2]) for e in r["events"]] == [("work", 9)]


def test_import_hook_reports_new_module_files(runner):
    runner.write("helpermod.py", "VALUE = 42\n")
    target = runner.write("target.py", "import helpermod\nRESULT = helpermod.VALUE\n")
    r = runner.run("""
        import os, minidbg, steptracer as st
        seen = []
        d = minidbg.MiniDebugger(%r)
        d.import_cb = lambda m: seen.append(getattr(m, "__name__", None))
        d.init()
        st.get_new_imports()
        g = d.run()
        new = [os.path.basename(p) for p in st.get_new_imports()]
        minidbg.report(result=g["RESULT"], new=new, seen=seen, again=st.get_new_imports())
        """ % target)
    assert r["result"] == 42
    assert "helpermod.py" in r["new"] and "target.py" in r["new"]
    assert "helpermod" in r["seen"]
    assert r["again"] == []


def test_dropped_callback_failures_are_logged_and_cleared(runner):
    runner.write("helpermod.py", "VALUE = 1\n")
    target = runner.write("target.py", """
        import threading, sys
        import helpermod
        def f():
            return 1
        t = threading.Thread(target=f)
        t.start(); t.join()
        LEAKED = sys.exc_info()[0]
        """)
    r = runner.run("""
        import io, sys, minidbg, steptracer as st
        log = io.StringIO() if sys.version_info[0] > 2 else __import__("StringIO").StringIO()
        st.set_dprintf_file(log, -1, 0)
        d = minidbg.MiniDebugger(%r)
        def boom(*args):
            raise ValueError("callback failed")
        d.import_cb = boom
        d.quit_cb = boom
        d.install_thread_hooks = boom
        d.init()
        g = d.run()
        st.set_dprintf_file(None, -1, 0)
        minidbg.report(leaked=repr(g.get("LEAKED")), events=d.events,
                       logged=log.getvalue().count("callback failed"))
        """ % target)
    assert r["leaked"] == "None" and r["events"] == []
    assert r["logged"] >= 2


def test_quit_callback_when_bottom_frame_returns(runner):
    r = runner.run("""
        import minidbg, steptracer as st
        calls = []
        d = minidbg.MiniDebugger(__file__)
        d.quit_cb = lambda: calls.append("quit")
        d.init()
        def bottom():
            st.start_trace()
            return 1
        bottom()
        after = list(calls)
        st.stop_trace()
        minidbg.report(after=after)
        """)
    # the bottom frame is the driver's module frame, which has not returned
    assert r["after"] == []


SUB_TARGET = """
def interpret(program):
    for op in program:
        step(op)

def step(op):
    result = op * 2
    return result

interpret([1, 2, 3])
"""


def test_sub_language_hook_stops_at_key_frames(runner):
    target = runner.write("target.py", SUB_TARGET)
    r = runner.run("""
        import minidbg, steptracer as st, sys
        g = {}
        src = open(%r).read()
        code = compile(src, %r, "exec")
        calls = []
        class Hook(object):
            def _GetMarkerFrames(self):
                return [c for c in code.co_consts if hasattr(c, "co_name") and c.co_name == "interpret"]
            def _GetModulePaths(self):
                return [(%r, 0)]
            def _GetSubLanguageFrames(self):
                return [c for c in code.co_consts if hasattr(c, "co_name") and c.co_name == "step"]
            def _StopHere(self, frame, event, kind):
                calls.append(("stop?", frame.f_code.co_name, event, kind))
                return event == 0
            def _TranslateFrame(self, frame, flag):
                return ("script.sub", frame.f_locals.get("op", 0))
            def _Eval(self, expr, frame):
                return True
            def _GetStepOutFrame(self, frame):
                return None
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.register_sub_language_hook(Hook())
        st.start_trace()
        exec(code, {"__name__": "__main__", "__file__": %r})
        st.stop_trace()
        minidbg.report(events=d.events, calls=calls[:3])
        """ % (target, target, target, target, target))
    # a call into a key frame is a stop when the hook says so
    assert [(e[0], e[1]) for e in r["events"]] == [("line", "step")] * 3
    assert r["calls"][0][:3] == ["stop?", "step", 0]


def test_failing_sub_language_hook_leaves_program_undisturbed(runner):
    target = runner.write("target.py", SUB_TARGET + "import sys\nLEAKED = sys.exc_info()[0]\n")
    r = runner.run("""
        import minidbg, steptracer as st
        class Hook(object):
            def __getattr__(self, name):
                raise RuntimeError("hook failed: " + name)
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.register_sub_language_hook(Hook())
        g = d.run()
        minidbg.report(leaked=repr(g.get("LEAKED")), events=d.events)
        """ % target)
    assert r == {"leaked": "None", "events": []}



# A small sub-language: `run` in the driver's file marks entry; its
# implementation lives in impl/ (impl/deep/engine.py under the longer prefix,
# impl/shallow.py under the shorter one only).  Both functions answer their
# own frame so the test can ask for its category.
ENGINE = """
import sys

def helper(cb):
    x = 1
    cb()
    return x

def key(op):
    return sys._getframe()
"""

SHALLOW = """
import sys

def plain():
    return sys._getframe()
"""

SUB_DRIVER = """
import os, sys, minidbg, steptracer as st
IMPL = os.path.join(%(tmp)r, "impl")
DEEP = os.path.join(IMPL, "deep")
sys.path[:0] = [IMPL, DEEP]
import engine, shallow
PAIRS = %(pairs)s
seen = {}
stops = []
calls = []

def category(frame):
    return st.sub_language_get_frame_category(st.get_current_tstate_id(), frame)

def user_cb():
    y = 2
    return y

def run():
    seen["marker"] = category(sys._getframe())
    engine.helper(user_cb)
    return 0

class Hook(object):
    def _GetMarkerFrames(self):
        return [run.__code__]
    def _GetModulePaths(self):
        return PAIRS
    def _GetSubLanguageFrames(self):
        return [engine.key.__code__]
    def _StopHere(self, frame, event, kind):
        calls.append(["stop_here", frame.f_code.co_name, event, kind])
        return STOP_HERE(frame, event, kind)
    def _TranslateFrame(self, frame, flag):
        calls.append(["translate", frame.f_code.co_name, flag])
        return ("script.sub", frame.f_locals.get("op", 0))
    def _Eval(self, expr, frame):
        return True
    def _GetStepOutFrame(self, frame):
        calls.append(["step_out", frame.f_code.co_name])
        return STEP_OUT(frame)

STOP_HERE = lambda frame, event, kind: False
STEP_OUT = lambda frame: frame.f_back

def line_cb(frame):
    stops.append([os.path.basename(frame.f_code.co_filename), frame.f_code.co_name, frame.f_lineno])
    COMMAND(frame)

COMMAND = lambda frame: st.step_into()

d = minidbg.MiniDebugger(__file__)
d.line_cb = line_cb
d.init()
st.register_sub_language_hook(Hook())
%(body)s
minidbg.report(seen=seen, stops=stops, calls=calls)
"""


def run_sub_language(runner, body, pairs="[(DEEP, 1), (IMPL, 0)]"):
    import os
    os.makedirs(os.path.join(runner.tmpdir, "impl", "deep"))
    runner.write("impl/deep/engine.py", ENGINE)
    runner.write("impl/shallow.py", SHALLOW)
    return runner.run(SUB_DRIVER % {"tmp": runner.tmpdir, "pairs": pairs, "body": body})


@pytest.mark.parametrize("pairs, helper", [
    # the longer prefix first: its flag 1 puts engine.py inside the implementation
    ("[(DEEP, 1), (IMPL, 0)]", 0),
    # the shorter prefix first: its flag 0 wins, nothing under it is hidden
    ("[(IMPL, 0), (DEEP, 1)]", -1),
    # any flag but 0 hides, also one beyond 32 bits
    ("[(DEEP, 2 ** 32), (IMPL, 0)]", 0),
])
def test_sub_language_categories_follow_first_matching_prefix(runner, pairs, helper):
    r = run_sub_language(runner, """
def probe():
    f = sys._getframe(1)                      # engine.helper's frame
    seen["helper"] = category(f)
    seen["user"] = category(sys._getframe())
    seen["key"] = category(engine.key(1))     # a key frame, though inside the implementation
    seen["shallow"] = category(shallow.plain())
user_cb = probe
st.start_trace()
seen["outside"] = category(sys._getframe())
run()
seen["after"] = category(engine.key(1))       # the marker has returned: no active hook
st.stop_trace()
""", pairs)
    assert r["seen"] == {"outside": -1, "marker": -1, "helper": helper, "user": -1, "key": 1,
                         "shallow": -1, "after": -1}


def test_step_into_skips_implementation_frames(runner):
    # Stepping into from the marker never stops inside engine.helper (hidden),
    # but stops again in the user callback it calls.
    r = run_sub_language(runner, """
first = [True]
def command(frame):
    if first[0]:
        first[0] = False
        st.step_into()
    else:
        st.continue_run()
COMMAND = command
st.set_break(__file__, "", run.__code__.co_firstlineno + 2, 1, 0, None, 0)
st.start_trace()
run()
st.stop_trace()
""")
    assert [s[:2] for s in r["stops"]] == [["driver.py", "run"], ["driver.py", "user_cb"]]


INTERPRET = """
def interpret():
    for op in (1, 2, 3):
        engine.key(op)
    return 0
Hook._GetMarkerFrames = lambda self: [interpret.__code__]
"""


def test_breakpoint_in_key_frame_found_through_translated_position(runner):
    # _StopHere says no for stepping but yes to the breakpoint question (kind 1);
    # _TranslateFrame (asked with 0) then gives the file and line matched
    # against the breakpoints: only the key frame whose op is 2 stops.
    r = run_sub_language(runner, INTERPRET + """
STOP_HERE = lambda frame, event, kind: kind == 1
ops = []
def command(frame):
    ops.append(frame.f_locals.get("op"))
    st.continue_run()
COMMAND = command
st.set_break("script.sub", "", 2, 1, 0, None, 0)
st.start_trace()
interpret()
st.stop_trace()
seen["ops"] = sorted(set(ops))
""")
    assert r["stops"] and all(s[1] == "key" for s in r["stops"])
    assert r["seen"]["ops"] == [2]
    flags = set(c[2] for c in r["calls"] if c[0] == "translate")
    assert flags == {0}


@pytest.mark.parametrize("step_out, expected", [
    # the hook names the frame to step out to: here the marker's caller
    ("lambda frame: frame.f_back.f_back", [["key", None], ["<module>", None]]),
    # a failing hook makes step_out fail; the thread runs on
    ("lambda frame: 1 / 0", [["key", None], ["error", "ZeroDivisionError"]]),
])
def test_step_out_asks_hook_for_target_frame(runner, step_out, expected):
    r = run_sub_language(runner, INTERPRET + """
STOP_HERE = lambda frame, event, kind: event == 0 and kind != 1 and frame.f_locals.get("op") == 1
STEP_OUT = %s
log = []
def command(frame):
    log.append([frame.f_code.co_name, None])
    if frame.f_code.co_name != "key":
        return st.continue_run()
    try:
        st.step_out()
    except Exception as exc:
        log.append(["error", type(exc).__name__])
        st.continue_run()
COMMAND = command
st.start_trace()
interpret()
after = 1
st.stop_trace()
seen["log"] = log
""" % step_out)
    assert r["seen"]["log"] == expected
    assert [c for c in r["calls"] if c[0] == "step_out"] == [["step_out", "key"]]


def test_pending_hooks_asked_again_and_hooks_registered_while_loading_kept(runner):
    # A hook without marker frames stays pending and is asked at each call
    # event; a hook that one of its methods registers is loaded later.
    r = run_sub_language(runner, """
asked = []
class Second(Hook):
    def _GetMarkerFrames(self):
        seen["second_loaded"] = True
        return [run.__code__]
class First(Hook):
    def _GetMarkerFrames(self):
        asked.append(1)
        if len(asked) == 1:
            st.register_sub_language_hook(Second())
        return []
st.register_sub_language_hook(First())
st.start_trace()
def f():
    return 1
f(); f(); f()
st.stop_trace()
seen["asked"] = len(asked) >= 3
""")
    assert r["seen"] == {"asked": True, "second_loaded": True}
