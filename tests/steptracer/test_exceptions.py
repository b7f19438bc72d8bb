"""Exception stops by mode, type lists and ignored locations."""
import os

import pytest

TARGET = """
def f(x):
    if x == 0:
        raise ValueError("zero")
    return 1

def g():
    try:
        f(0)
    except ValueError:
        pass
    try:
        {}["k"]
    except KeyError:
        pass

g()
"""


def run_exc(runner, mode, setup=""):
    target = runner.write("target.py", TARGET)
    return runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, exception_mode=%d)
        d.init()
        %s
        d.run()
        minidbg.report(events=[e for e in d.events if e[0] == "exception"])
        """ % (target, mode, setup))["events"]


def exc_events(events):
    return [(e[1], e[2], e[3]) for e in events]


def test_mode0_stops_only_for_always_stop_types(runner):
    ev = run_exc(runner, 0, "st.set_always_stop_excepts((KeyError,))")
    assert exc_events(ev) == [("g", 12, "KeyError")]


def test_mode0_without_lists_reports_nothing_handled(runner):
    assert run_exc(runner, 0) == []


def test_never_stop_wins_over_always_stop(runner):
    ev = run_exc(runner, 0, "st.set_always_stop_excepts((LookupError,)); st.set_never_stop_excepts((KeyError,))")
    assert ev == []


def test_mode1_reports_every_event_and_propagation(runner):
    ev = exc_events(run_exc(runner, 1))
    assert ("f", 3, "ValueError") in ev and ("g", 8, "ValueError") in ev and ("g", 12, "KeyError") in ev


def test_ignored_location_filters_its_event(runner):
    ev = exc_events(run_exc(runner, 1, "st.ignore_exception_loc(d.target, 3, 1)"))
    assert ("f", 3, "ValueError") not in ev
    assert ("g", 12, "KeyError") in ev


@pytest.mark.parametrize("loc", ["(1, 2)", "3", "(2**63 - 1, 2**63 - 2**32 + 4)"])
def test_ignore_location_query_and_removal(runner, loc):
    target = runner.write("target.py", TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.ignore_exception_loc(d.target, %s, 1)
        before = st.exception_loc_ignored(d.target, 3)
        other_name = st.exception_loc_ignored(d.target + "x", 3)
        st.ignore_exception_loc(d.target, %s, 0)
        after = st.exception_loc_ignored(d.target, 3)
        minidbg.report(before=before, other=other_name, after=after)
        """ % (target, loc, loc))
    assert (r["before"], r["other"], r["after"]) == (1, 0, 0)


def test_type_lists_round_trip(runner):
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        st.set_always_stop_excepts((KeyError, ValueError))
        a = [t.__name__ for t in st.get_always_stop_excepts()]
        st.set_always_stop_excepts(())
        empty = st.get_always_stop_excepts()
        try:
            st.set_never_stop_excepts([KeyError])
            err = None
        except TypeError:
            err = "TypeError"
        minidbg.report(a=a, empty=list(empty), err=err)
        """)
    assert r == {"a": ["KeyError", "ValueError"], "empty": [], "err": "TypeError"}


@pytest.mark.parametrize("mod, cls, prints, parent, expected", [
    ("*", "*", 1, 0, [("g", 8, "ValueError"), ("g", 12, "KeyError")]),
    ("__main__", "*", 1, 0, [("g", 8, "ValueError"), ("g", 12, "KeyError")]),
    ("othermod", "*", 1, 0, []),
    ("*", "SomeClass", 1, 0, []),       # g belongs to no class
    ("*", "*", 1, 1, []),               # the parent prints, not g
])
def test_catch_information_in_printing_mode(runner, mod, cls, prints, parent, expected):
    setup = ("class C(object): pass\n"
             "        c = C(); c.co_name = 'g'; c.mod_name = %r; c.containing_class = %r\n"
             "        c.prints = %d; c.parent = %d\n"
             "        st.set_exc_catch_info_list([c])" % (mod, cls, prints, parent))
    assert exc_events(run_exc(runner, 4, setup)) == expected


def test_parent_that_prints_reports_when_the_frame_is_left(runner):
    # f's caller catches and prints: f's exception is reported as f exits
    setup = ("class C(object): pass\n"
             "        c = C(); c.co_name = 'f'; c.mod_name = '*'; c.containing_class = '*'\n"
             "        c.prints = 1; c.parent = 1\n"
             "        st.set_exc_catch_info_list([c])")
    assert exc_events(run_exc(runner, 5, setup)) == [("f", 3, "ValueError")]
    assert exc_events(run_exc(runner, 0, setup)) == []


CLASS_TARGET = """
class Handler(object):
    def run(self):
        try:
            raise KeyError("k")
        except KeyError:
            pass

def run():
    try:
        raise KeyError("free")
    except KeyError:
        pass

Handler().run()
run()
"""


@pytest.mark.parametrize("cls, expected", [
    ("Handler", [("run", 4, "KeyError")]),
    ("Other", []),
    ("*", [("run", 4, "KeyError"), ("run", 10, "KeyError")]),
])
def test_catch_information_by_containing_class(runner, cls, expected):
    target = runner.write("target.py", CLASS_TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, exception_mode=4)
        d.init()
        class C(object): pass
        c = C(); c.co_name = 'run'; c.mod_name = '*'; c.containing_class = %r
        c.prints = 1; c.parent = 0
        st.set_exc_catch_info_list([c])
        d.run()
        minidbg.report(events=[e for e in d.events if e[0] == "exception"])
        """ % (target, cls))
    assert exc_events(r["events"]) == expected


@pytest.mark.parametrize("autoquit", [1, 0])
def test_unhandled_exception_leaving_bottom_frame_stops_in_mode0(runner, autoquit):
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        def exception_cb(frame, exc_info):
            minidbg.report(where=frame.f_code.co_name, type=exc_info[0].__name__,
                           exiting=st.exiting_on_exception())
        d.exception_cb = exception_cb
        d.init()
        st.set_autoquit(%d)
        st.start_trace()
        def inner():
            raise KeyError("unhandled")
        inner()
        """ % autoquit, expect_ok=False)
    # only the bottom frame's exit reports it, not the raise in inner(); the
    # flag reads 0 while autoquit is off
    assert r == {"where": "<module>", "type": "KeyError", "exiting": autoquit}


@pytest.mark.parametrize("action", ["st.set_exc_catch_info_list([])", "st.reset()",
                                    "st.set_exc_catch_info_list([Info(), Info()])"])
def test_catch_information_replaced_while_it_is_read(runner, action):
    # the attributes are the debugger's code; what they do must not pull the
    # catch information out from under the lookup in progress
    setup = ("class Info(object):\n"
             "            co_name = 'g'; containing_class = '*'; prints = 1; parent = 0\n"
             "            @property\n"
             "            def mod_name(self):\n"
             "                %s\n"
             "                return '*'\n"
             "        st.set_exc_catch_info_list([Info()])" % action)
    events = exc_events(run_exc(runner, 4, setup))
    assert all(e[0] == "g" for e in events)


def test_mode1_does_not_consult_never_stop(runner):
    ev = exc_events(run_exc(runner, 1, "st.set_never_stop_excepts((KeyError,))"))
    assert ("g", 12, "KeyError") in ev


def test_removal_needs_the_name_given(runner):
    # adding and finding compare files by identity, removal by the exact text
    target = runner.write("target.py", TARGET)
    r = runner.run("""
        import os, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        other = os.path.join(os.path.dirname(d.target), ".", "target.py")
        st.ignore_exception_loc(d.target, 3, 1)
        st.ignore_exception_loc(other, 3, 1)          # the same place: no second record
        same = st.exception_loc_ignored(other, 3)
        st.ignore_exception_loc(other, 3, 0)          # another text: removes nothing
        kept = st.exception_loc_ignored(d.target, 3)
        st.ignore_exception_loc(d.target, 3, 0)
        gone = st.exception_loc_ignored(d.target, 3)
        st.ignore_exception_loc(d.target, 3, 1)
        st.clear_exception_ignores()
        cleared = st.exception_loc_ignored(d.target, 3)
        minidbg.report(r=[same, kept, gone, cleared])
        """ % target)
    assert r["r"] == [1, 1, 0, 0]


STOP_ITERATION = """
class It(object):
    def __iter__(self):
        return self
    def __next__(self):
        raise StopIteration
    next = __next__

def main():
    for x in It():
        pass
    return 1

main()
"""


@pytest.mark.parametrize("commands, expected", [
    # running freely, the iterator's end is no stop
    ([], []),
    # stepping over the loop line sets stop_when_exited_stop_frame: it is reported
    (["over"], ["StopIteration"]),
])
def test_stop_iteration_reported_only_while_stepping(runner, commands, expected):
    target = runner.write("target.py", STOP_ITERATION)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, commands=%r, exception_mode=1)
        d.init()
        st.set_break(d.target, "", 9, 1, 0, None, 0)
        d.run()
        minidbg.report(events=[e[3] for e in d.events if e[0] == "exception"])
        """ % (target, commands))
    assert r["events"][:len(expected)] == expected
    if not expected:
        assert r["events"] == []


def test_regular_expression_parser_line_is_filtered_on_27(runner):
    lines = ["pass"] * 137 + ["try:", "    raise KeyError('a')", "except KeyError:", "    pass",
                              "try:", "    raise ValueError('b')", "except ValueError:", "    pass"]
    os.mkdir(os.path.join(runner.tmpdir, "lib"))   # kept off the import path
    target = runner.write("lib/sre_parse.py", "\n".join(lines) + "\n")
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, exception_mode=1)
        d.init()
        d.run()
        minidbg.report(events=[e[2:] for e in d.events if e[0] == "exception"])
        """ % target)
    expected = [[143, "ValueError"]]
    if runner.version >= (3, 0):
        expected.insert(0, [139, "KeyError"])
    assert r["events"] == expected


@pytest.mark.parametrize("reset_at", [1, 2, 3])
def test_catch_information_that_resets_as_the_frame_is_left(runner, reset_at):
    # the lookup at the frame's exit runs the debugger's code before the
    # exception stored for the frame is used
    setup = ("seen = []\n"
             "        class Info(object):\n"
             "            co_name = 'f'; containing_class = '*'; prints = 1; parent = 1\n"
             "            @property\n"
             "            def mod_name(self):\n"
             "                seen.append(1)\n"
             "                if len(seen) == RESET_AT:\n"
             "                    st.reset()\n"
             "                return '*'\n"
             "        st.set_exc_catch_info_list([Info()])")
    events = exc_events(run_exc(runner, 4, setup.replace("RESET_AT", str(reset_at))))
    assert all(e[0] == "f" for e in events)
