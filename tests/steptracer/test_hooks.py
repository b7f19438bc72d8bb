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
