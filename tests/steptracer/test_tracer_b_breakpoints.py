"""Breakpoint edges: resolution at import, changed-list bookkeeping, and
debugger code that changes the breakpoints while a decision is running."""
import pytest

MODULE = """
def f(n):
    a = n + 1
    b = a * 2
    return b
"""

DRIVER = """
import sys, minidbg, steptracer as st
d = minidbg.MiniDebugger(%(target)r)
d.init()
sys.path.insert(0, %(tmpdir)r)
%(setup)s
st.start_trace()
import mod
for i in range(3):
    mod.f(i)
st.stop_trace()
minidbg.report(events=[e[1:3] for e in d.events], changed=st.get_changed_bps_lists(),
               breaks=sorted(st.get_file_breaks(d.target)), extra=R)
"""


def run_mod(runner, setup):
    target = runner.write("mod.py", MODULE)
    return runner.run(DRIVER % {"target": target, "tmpdir": runner.tmpdir,
                                "setup": "R = {}\n" + setup})


def test_breakpoints_set_before_import_resolve_and_keep_user_name(runner):
    # several unresolved breakpoints named by the module file itself all
    # resolve when it is imported (each resolution rewrites the synonym entry)
    r = run_mod(runner, """
for line in (2, 3, 4):
    st.set_break(d.target, "", line, 1, 0, None, 0)
R["before"] = st.get_registered_module_count()
""")
    assert r["events"] == [["f", 2], ["f", 3], ["f", 4]] * 3
    assert [b[0] for b in r["breaks"]] == [2, 3, 4]
    assert [b[6] for b in r["breaks"]] == [3, 3, 3]


@pytest.mark.parametrize("cond, stops", [
    ("n == 1", 1),        # true once
    ("n > 5", 0),         # never true
    ("undefined_name", 3),  # an error stops every time
    ("", 3),              # an empty text fails to evaluate: stops too
    ("n == 1" + " or False" * 40, 1),   # a long text
])
def test_condition_outcomes(runner, cond, stops):
    r = run_mod(runner, "st.set_break(d.target, '', 3, 1, 0, %r, 0)" % cond)
    assert len(r["events"]) == stops
    # the hit count is counted before the condition
    assert r["breaks"][0][6] == 3


def test_unicode_conditions(runner):
    # 2.7's unicode is text as its str is: set_break refused it with a
    # MemoryError, using up an id, and set_breaks_cond cleared the line's
    # conditions.
    r = run_mod(runner, """
R["ids"] = [st.set_break(d.target, '', 3, 1, 0, u'n == 1', 0),
            st.set_break(d.target, '', 4, 1, 0, 'n == 0', 0)]
st.set_breaks_cond(d.target, 4, u'n == 2')
""")
    assert r["extra"]["ids"] == [1, 2]
    assert r["events"] == [["f", 3], ["f", 4]]
    assert [(b[0], b[4]) for b in r["breaks"]] == [(3, "n == 1"), (4, "n == 2")]


def test_condition_error_leaves_ignore_count_and_temporary(runner):
    r = run_mod(runner, "st.set_break(d.target, '', 3, 1, 1, 'undefined_name', 2)")
    assert len(r["events"]) == 3
    deleted, changed = r["changed"]
    assert deleted == []
    assert [c[2:] for c in changed] == [[1, 1, 1, "undefined_name", 2, 3]]


def test_cleared_breakpoint_leaves_changed_list(runner):
    r = run_mod(runner, """
orig = d.line_cb
def line_cb(frame):
    orig(frame)
    if frame.f_lineno == 2:
        st.clear_breaks(d.target, 2)
d.line_cb = line_cb
d.init()
st.set_break(d.target, '', 2, 1, 0, None, 0)
st.set_break(d.target, '', 3, 1, 0, None, 0)
""")
    assert r["events"] == [["f", 2], ["f", 3], ["f", 3], ["f", 3]]
    deleted, changed = r["changed"]
    assert deleted == [] and [c[1] for c in changed] == [3]


def test_many_breakpoints_on_one_line_all_count(runner):
    r = run_mod(runner, "for i in range(12): st.set_break(d.target, '', 3, 1, 0, None, i % 2)")
    assert r["events"] == [["f", 3]] * 3
    assert sorted(b[6] for b in r["breaks"]) == [3] * 12
    assert sorted(b[5] for b in r["breaks"]) == [0] * 12


def test_disabled_breakpoint_counts_no_hit(runner):
    r = run_mod(runner, """
st.set_break(d.target, '', 3, 0, 0, None, 0)
st.set_break(d.target, '', 4, 1, 0, None, 0)
""")
    assert r["events"] == [["f", 4]] * 3
    assert [(b[0], b[6]) for b in r["breaks"]] == [(3, 0), (4, 3)]


@pytest.mark.parametrize("action", [
    "st.clear_all_breaks()",
    "st.clear_breaks(TARGET, 3)",
    "st.reset()",
    "[st.set_break(TARGET, '', 3, 1, 0, None, 0) for i in range(40)]",
])
def test_condition_that_changes_the_breakpoints(runner, action):
    # the decision in progress must not walk freed or moved breakpoints
    r = run_mod(runner, """
builtins = __import__('builtins' if sys.version_info[0] > 2 else '__builtin__')
builtins.st = st
builtins.TARGET = d.target
st.set_break(d.target, '', 3, 1, 0, None, 0)
st.set_break(d.target, '', 3, 1, 0, "[%s] and False", 0)
st.set_break(d.target, '', 3, 1, 1, None, 0)
""" % action.replace('"', "'"))
    assert isinstance(r["events"], list)


def test_checksum_callback_that_clears_breakpoints(runner):
    # resolution by checksum calls back into the debugger while it walks
    r = run_mod(runner, """
calls = []
def checksum_cb(name):
    calls.append(name)
    st.clear_all_breaks()
    return "sum1"
d.checksum_cb = checksum_cb
d.init()
st.set_break("/elsewhere/mod.py", "sum1", 2, 1, 0, None, 0)
st.set_break("/elsewhere/other.py", "sum2", 3, 1, 0, None, 0)
""")
    assert isinstance(r["events"], list)


def test_temporary_breakpoint_already_changed_leaves_its_line(runner):
    # the ignored hit puts it on the changed list before it stops
    r = run_mod(runner, "st.set_break(d.target, '', 3, 1, 1, None, 1)")
    assert r["events"] == [["f", 3]]
    assert r["changed"] == [[1], []]
    assert r["breaks"] == []


NEGATIVE_DELTA = """
def g(*a):
    return a

def f():
    y = g(
        1,
        2,
    )
    z = 5
    return y, z

f()
"""


def test_line_after_a_backward_line_step_is_found(runner):
    # the call's line table steps back from line 7 to 5; a breakpoint after
    # that must still mark the function as holding one
    target = runner.write("target.py", NEGATIVE_DELTA)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.set_break(d.target, "", 9, 1, 0, None, 0)
        d.run()
        minidbg.report(events=[e[1:3] for e in d.events])
        """ % target)
    assert r["events"] == [["f", 9]]


def test_replaced_compile_that_clears_the_breakpoints(runner):
    # conditions are compiled with the program's own compile, which may be
    # the program's code
    r = run_mod(runner, """
builtins = __import__('builtins' if sys.version_info[0] > 2 else '__builtin__')
real_compile = builtins.compile
def compile(*args, **kw):
    st.clear_all_breaks()
    return real_compile(*args, **kw)
builtins.compile = compile
st.set_break(d.target, '', 3, 1, 0, "n == 0", 0)
st.set_break(d.target, '', 3, 1, 0, "n == 1", 0)
""")
    # the first hit compiles, clears every breakpoint and still decides
    assert len(r["events"]) <= 1 and r["breaks"] == []


SUB_TARGET = """
def interpret(ops):
    for op in ops:
        step(op)

def step(op):
    result = op * 2
    if op == 2:
        try:
            raise KeyError(op)
        except KeyError:
            pass
    return result

interpret([1, 2, 3])
"""


@pytest.mark.parametrize("kind", [1, -1])     # breakpoint decision, exception stop
def test_sub_language_hook_that_resets_the_tracer(runner, kind):
    # the hook may reset the tracer from inside a decision or an exception stop
    target = runner.write("target.py", SUB_TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        code = compile(open(%(t)r).read(), %(t)r, "exec")
        def consts(name):
            return [c for c in code.co_consts if getattr(c, "co_name", None) == name]
        class Hook(object):
            def _GetMarkerFrames(self):
                return consts("interpret")
            def _GetModulePaths(self):
                return [(%(t)r, 0)]
            def _GetSubLanguageFrames(self):
                return consts("step")
            def _StopHere(self, frame, event, kind):
                if kind == %(kind)d:
                    st.reset()
                return True
            def _TranslateFrame(self, frame, flag):
                return ("script.sub", 1)
            def _Eval(self, expr, frame):
                return True
            def _GetStepOutFrame(self, frame):
                return None
        d = minidbg.MiniDebugger(%(t)r, exception_mode=1)
        d.init()
        st.register_sub_language_hook(Hook())
        st.set_break("script.sub", "", 1, 1, 0, None, 0)
        st.start_trace()
        exec(code, {"__name__": "__main__", "__file__": %(t)r})
        st.stop_trace()
        minidbg.report(done=True)
        """ % {"t": target, "kind": kind})
    assert r == {"done": True}


def test_step_out_through_a_hook_that_resets_the_tracer(runner):
    # step_out asks the thread's active hook for the frame; the hook's code
    # may drop the thread's record on the way
    target = runner.write("target.py", SUB_TARGET.replace("    result = op * 2",
                                                          "    result = op * 2\n    OUT(op)"))
    r = runner.run("""
        import minidbg, steptracer as st
        code = compile(open(%(t)r).read(), %(t)r, "exec")
        def consts(name):
            return [c for c in code.co_consts if getattr(c, "co_name", None) == name]
        class Hook(object):
            def _GetMarkerFrames(self):
                return consts("interpret")
            def _GetModulePaths(self):
                return [(%(t)r, 0)]
            def _GetSubLanguageFrames(self):
                return consts("step")
            def _StopHere(self, frame, event, kind):
                return False
            def _TranslateFrame(self, frame, flag):
                return ("script.sub", 1)
            def _GetStepOutFrame(self, frame):
                st.reset()
                return None
        outcomes = []
        def OUT(op):
            try:
                outcomes.append(repr(st.step_out()))
            except Exception as e:
                outcomes.append(type(e).__name__)
        d = minidbg.MiniDebugger(%(t)r)
        d.init()
        st.register_sub_language_hook(Hook())
        st.start_trace()
        exec(code, {"__name__": "__main__", "__file__": %(t)r, "OUT": OUT})
        st.stop_trace()
        minidbg.report(outcomes=outcomes)
        """ % {"t": target})
    assert len(r["outcomes"]) == 3


def test_breakpoint_added_after_the_answer_was_cached(runner):
    # f is first judged to hold no breakpoint line; a new breakpoint makes
    # that answer stale, a disabled one still counts
    target = runner.write("mod.py", MODULE)
    r = runner.run("""
        import sys, minidbg, steptracer as st
        sys.path.insert(0, %r)
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.set_break(d.target, "", 100, 1, 0, None, 0)
        st.start_trace()
        import mod
        mod.f(0)
        st.set_break(d.target, "", 3, 1, 0, None, 0)
        mod.f(1)
        st.enable_breaks(d.target, 3, 0)
        mod.f(2)
        st.enable_breaks(d.target, 3, 1)
        mod.f(3)
        st.stop_trace()
        minidbg.report(events=[e[1:3] for e in d.events])
        """ % (runner.tmpdir, target))
    assert r["events"] == [["f", 3], ["f", 3]]
