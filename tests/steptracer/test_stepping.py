"""Breakpoints and stepping seen through a small debugger, on every interpreter."""
import pytest

TARGET = """
def add(a, b):
    c = a + b
    return c

def main():
    x = 1
    y = add(x, 2)
    z = add(y, 3)
    return z

for i in range(3):
    main()
"""


def run_target(runner, commands, breaks, idle_thread=0, source=TARGET, **kw):
    target = runner.write("target.py", source)
    opts = ", ".join("%s=%r" % item for item in kw.items())
    return runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, %r%s)
        d.init()
        st.set_use_idle_thread(%d)
        for line, kw in %r:
            st.set_break(d.target, "", line, 1, kw.get("temp", 0), kw.get("cond"), kw.get("ignore", 0))
        d.run()
        minidbg.report(events=d.events, changed=st.get_changed_bps_lists())
        """ % (target, commands, (", " + opts) if opts else "", idle_thread, breaks))


def lines(result):
    return [tuple(e[1:3]) for e in result["events"]]


def test_breakpoint_hits_every_time(runner):
    r = run_target(runner, [], [(2, {})])
    assert lines(r) == [("add", 2)] * 6


@pytest.mark.parametrize("kw, expected", [
    ({"ignore": 4}, [("add", 2)] * 2),
    ({"temp": 1}, [("add", 2)]),
    ({"cond": "a == 3"}, [("add", 2)] * 3),
    ({"cond": "undefined_name"}, [("add", 2)] * 6),   # a failing condition stops
    ({"cond": ""}, [("add", 2)] * 6),                 # so does an empty one
])
def test_breakpoint_counts_and_conditions(runner, kw, expected):
    r = run_target(runner, [], [(2, kw)])
    assert lines(r) == expected


def test_temporary_breakpoint_reported_deleted(runner):
    r = run_target(runner, [], [(2, {"temp": 1})])
    deleted, changed = r["changed"]
    assert deleted == [1] and changed == []


def test_two_breakpoints_same_line_both_count(runner):
    r = run_target(runner, [], [(7, {}), (7, {"ignore": 1})])
    # the first stop is made by the breakpoint without ignore count
    assert lines(r) == [("main", 7)] * 3
    deleted, changed = r["changed"]
    hits = sorted((c[2], c[7], c[6]) for c in changed)
    assert hits == [(1, 3, 0), (2, 3, 0)]


@pytest.mark.parametrize("commands, expected", [
    # over: lines of the frame only, never its callees
    (["over", "over", "over", "over"],
     [("line", "main", 6), ("line", "main", 7), ("line", "main", 8), ("line", "main", 9)]),
    # into: the callee's first line (a call itself does not stop)
    (["into", "into", "into", "into"],
     [("line", "main", 6), ("line", "main", 7), ("line", "add", 2), ("line", "add", 3)]),
    # out: the return of the frame, then the caller's next line
    (["into", "into", "out", "over"],
     [("line", "main", 6), ("line", "main", 7), ("line", "add", 2), ("return", "add", 3),
      ("line", "main", 8)]),
    # stop: the next event of any frame
    (["stop", "stop", "stop"],
     [("line", "main", 6), ("line", "main", 7), ("line", "add", 2)]),
    # a line range is stepped over as one
    (["over", ["step_over_line_range", 7, 8], "over"],
     [("line", "main", 6), ("line", "main", 7), ("line", "main", 9)]),
    # out to a given frame: the caller's next line, no stop at the return
    (["into", "into", "out_to_caller", "over"],
     [("line", "main", 6), ("line", "main", 7), ("line", "add", 2), ("line", "main", 8)]),
    # over from a return continues in the caller
    (["into", "into", "into", "over", "over", "over"],
     [("line", "main", 6), ("line", "main", 7), ("line", "add", 2), ("line", "add", 3),
      ("return", "add", 3), ("line", "main", 8)]),
])
@pytest.mark.parametrize("idle_thread", [0, 1])
def test_step_sequences(runner, commands, expected, idle_thread):
    # the idle thread switches line events of untraced frames off
    r = run_target(runner, commands, [(6, {"temp": 1})], idle_thread=idle_thread, idle_period=10.0)
    got = [tuple(e[:3]) for e in r["events"]]
    assert got[:len(expected)] == expected


def test_step_over_stops_at_return(runner):
    r = run_target(runner, ["over", "over", "over", "over"], [(2, {"temp": 1})])
    kinds = [(e[0], e[1], e[2]) for e in r["events"]][:4]
    assert kinds == [("line", "add", 2), ("line", "add", 3), ("return", "add", 3), ("line", "main", 8)]


# Step over at a return stop, once the frame is left: the step goes on as a
# step over in the nearest Python caller.  Each shape: the source, the
# breakpoint line (in the function whose return is stepped over), the
# caller's name and its first line stop (before 3.10, from 3.10 on).
RETURN_SHAPES = {
    # contextlib's __exit__ runs next (2.7-3.9 stopped in it); 3.10 and
    # later trace the with line again on the way out
    "with block": ("""
import contextlib
@contextlib.contextmanager
def cm():
    yield
def leaf():
    return 1
def main():
    with cm():
        x = leaf()
    y = 2
    return y
main()
""", 6, "main", (10, 8)),
    # the native sorted() is the key's caller: the next key call is not the caller
    "native caller": ("""
def key(v):
    return -v
def main():
    s = sorted([3, 1, 2], key=key)
    return s
main()
""", 2, "main", (5, 5)),
    # the caller calls outer next, whose frames are callees of the caller
    "call in the same line": ("""
def callee():
    return 1
def inner():
    return 2
def outer(x):
    y = inner()
    return x + y
def main():
    r = outer(callee())
    return r
main()
""", 2, "main", (10, 10)),
    # left by an exception: the caller's exception event, then its handler
    "exception": ("""
def boom():
    raise ValueError
def main():
    try:
        boom()
    except ValueError:
        pass
    return 0
main()
""", 2, "main", (6, 6)),
    # the caller is a generator: its yield does not stop, its next line does
    "generator caller": ("""
def helper():
    return 1
def gen():
    yield helper()
    yield 2
def main():
    for v in gen():
        pass
    return 0
main()
""", 2, "gen", (5, 5)),
    # an awaited coroutine's caller is the awaiting coroutine
    "coroutine": ("""
import asyncio
async def leaf():
    return 1
async def main():
    x = await leaf()
    y = 2
    return y
asyncio.get_event_loop().run_until_complete(main())
""", 3, "main", (6, 6)),
}

RETURN_DRIVER = """
import os, minidbg, steptracer as st
d = minidbg.MiniDebugger(%(target)r, ["over"] * 6, idle_period=10.0)
stops = []
def recorder(kind):
    # every stop, in whatever file: a stop outside the target shows as its file
    def cb(frame, *args):
        code = frame.f_code
        where = code.co_name if d._own(frame) else os.path.basename(code.co_filename)
        stops.append([kind, where, frame.f_lineno])
        d._next_command(frame)
    return cb
d.line_cb, d.return_cb, d.exception_cb = recorder("line"), recorder("return"), recorder("exception")
d.init()
st.set_use_idle_thread(%(idle)d)
st.set_break(d.target, "", %(bp)d, 1, 1, None, 0)
d.run()
minidbg.report(stops=stops)
"""


@pytest.mark.parametrize("shape", sorted(RETURN_SHAPES))
@pytest.mark.parametrize("idle_thread", [0, 1])
def test_step_over_at_a_return_goes_on_in_the_caller(runner, shape, idle_thread):
    # It went on as a step into: the next stop was the first line of whatever
    # the caller ran next (contextlib's __exit__ before 3.10, the next key
    # call, outer, a yield of the generator) rather than the caller's own line.
    source, bp, caller, lines = RETURN_SHAPES[shape]
    if shape == "coroutine" and runner.version < (3, 5):
        pytest.skip("no coroutines before 3.5")
    target = runner.write("target.py", source)
    r = runner.run(RETURN_DRIVER % dict(target=target, idle=idle_thread, bp=bp))
    stops = r["stops"]
    kinds = [s[0] for s in stops]
    left = kinds.index("return") + 1
    assert stops[0][:2] == ["line", stops[left - 1][1]]
    # Up to the caller's first line stop every stop is in the caller (the
    # exception shape's exception event, a coroutine's StopIteration).
    assert "line" in kinds[left:]
    first_line = kinds.index("line", left)
    assert [s[1] for s in stops[left:first_line + 1]] == [caller] * (first_line + 1 - left)
    assert stops[first_line][2] == lines[runner.version >= (3, 10)]


FINALISED_TARGET = """
import weakref
log = []
class D(object):
    def __del__(self):
        log.append("del")
def cb(ref):
    log.append("cb")
def mk():
    d = D()
    r = weakref.ref(d, cb)
    del d
    return r
r = mk()
"""


@pytest.mark.parametrize("at_return", ["out", "stop"])
def test_step_at_a_return_keeps_the_frame_from_outliving_it(runner, at_return):
    # Stepped at the return of __del__, the tracer held the returning frame:
    # its `self` outlived the call, so 2.7 finalised it twice, and 3.x ran
    # the weakref callback only at the next step, inside the tracer, where
    # its breakpoint could not stop.
    target = runner.write("target.py", FINALISED_TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, ["out", %r, "continue"])
        d.init()
        st.set_break(d.target, "", 5, 1, 0, None, 0)
        st.set_break(d.target, "", 7, 1, 0, None, 0)
        g = d.run()
        minidbg.report(events=d.events, log=g["log"])
        """ % (target, at_return))
    # The order is the interpreter's own: 2.7 clears weak references first.
    assert r["log"] == (["cb", "del"] if runner.version < (3,) else ["del", "cb"])
    stops = set(tuple(e[1:3]) for e in r["events"])
    assert {("__del__", 5), ("cb", 7)} <= stops


GEN_TARGET = """
def numbers():
    for i in range(3):
        yield i
    return

def consume():
    total = 0
    for n in numbers():
        total += n
    return total

consume()
"""


def test_step_over_in_generator_stays_in_generator(runner):
    # The yield is a return event of the stepped frame: it does not stop, and
    # stepping goes on at the generator's next line when it is resumed.
    target = runner.write("target.py", GEN_TARGET)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, ["over"] * 6)
        d.init()
        st.set_break(d.target, "", 3, 1, 1, None, 0)
        d.run()
        minidbg.report(events=d.events)
        """ % target)
    got = [tuple(e[:3]) for e in r["events"]][:5]
    assert got == [("line", "numbers", 3), ("line", "numbers", 2), ("line", "numbers", 3),
                   ("line", "numbers", 2), ("line", "numbers", 3)]


def test_forked_child_is_ignored_until_confirmed(runner):
    target = runner.write("target.py", """
        import os
        def f():
            return 1
        pid = os.fork()
        if pid == 0:
            f()
            import steptracer
            steptracer.fork_ok()
            f()
            os._exit(0)
        os.waitpid(pid, 0)
        f()
        """)
    r = runner.run("""
        import os, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        me = os.getpid()
        orig = d.line_cb
        def line_cb(frame):
            with open("events.log", "a") as f:
                f.write("%%s\\n" %% ("parent" if os.getpid() == me else "child"))
            orig(frame)
        d.line_cb = line_cb
        d.init()
        st.set_break(d.target, "", 3, 1, 0, None, 0)
        d.run()
        minidbg.report(log=open("events.log").read().split())
        """ % target)
    # one stop in the child (after fork_ok) and one in the parent
    assert sorted(r["log"]) == ["child", "parent"]


@pytest.mark.parametrize("confirm", [0, 1], ids=["child-ignored", "child-confirmed"])
def test_fork_inside_the_stop_callback(runner, confirm):
    # 3.7 and later free every thread state but the forking one in the child,
    # the stop's stand-in state included: the stop's end deleted it again
    # (SIGSEGV).  The child goes on as the parent does: the rest of g runs,
    # and after fork_ok the breakpoint at line 5 stops it too.
    target = runner.write("target.py", """
        import os
        def g():
            x = 1
            return x
        g()
        with open("%s.out" % os.getpid(), "w") as f:
            f.write("went on")
        """)
    r = runner.run("""
        import os, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        orig = d.line_cb
        forks = []
        def line_cb(frame):
            orig(frame)
            if frame.f_lineno == 3 and not forks:
                pid = os.fork()
                if pid == 0:
                    if %d:
                        st.fork_ok()
                    forks.append("child")
                else:
                    forks.append(pid)
        d.line_cb = line_cb
        d.init()
        st.set_break(d.target, "", 3, 1, 0, None, 0)
        st.set_break(d.target, "", 4, 1, 0, None, 0)
        d.run()
        if forks == ["child"]:
            with open("child.events", "w") as f:
                f.write(repr([e[:3] for e in d.events]))
            os._exit(0)
        status = os.waitpid(forks[0], 0)[1]
        minidbg.report(status=status, child=open("%%d.out" %% forks[0]).read(),
                       child_events=open("child.events").read(), events=[e[:3] for e in d.events])
        """ % (target, confirm))
    assert r["status"] == 0
    assert r["child"] == "went on"
    assert r["events"] == [["line", "g", 3], ["line", "g", 4]]
    child = [["line", "g", 3], ["line", "g", 4]] if confirm else [["line", "g", 3]]
    assert r["child_events"] == repr(child)


@pytest.mark.parametrize("canonical", [0, 1])
@pytest.mark.parametrize("how", ["symlink", "relative", "checksum", "checksum_off"])
def test_breakpoint_file_synonyms(runner, how, canonical):
    import os
    target = runner.write("target.py", TARGET)
    if how == "symlink":
        user_name, checksum = os.path.join(runner.tmpdir, "link.py"), ""
        os.symlink(target, user_name)
    elif how == "relative":
        user_name, checksum = "sub/../target.py", ""
        os.mkdir(os.path.join(runner.tmpdir, "sub"))
    else:
        user_name, checksum = "/elsewhere/target.py", "abc123"
    r = runner.run("""
        import os, minidbg, steptracer as st
        st.set_use_canonical_pathnames(%d)
        d = minidbg.MiniDebugger(%r)
        d.checksum_cb = lambda name: "abc123" if name.endswith("target.py") else None
        d.init()
        st.enable_checksums(%d)
        st.set_break(%r, %r, 2, 1, 0, None, 0)
        d.run()
        minidbg.report(n=len(d.events), files=st.get_file_breaks(%r))
        """ % (canonical, target, how != "checksum_off", user_name, checksum, user_name))
    expected = 0 if how == "checksum_off" else 6
    if how == "relative" and canonical:
        expected = 6
    assert r["n"] == expected
    # the breakpoint is still reported under the name the debugger gave
    assert [f[0] for f in r["files"]] == [2]


def test_breakpoint_set_after_function_ran_free_is_hit(runner):
    # f runs many times without a stop (its calls take the quick path with the
    # answer "no breakpoint line"); a breakpoint set in it later must be hit.
    target = runner.write("target.py", """
        def f(x):
            return x + 1
        def g():
            return 0
        for i in range(50):
            f(i)
        g()
        for i in range(3):
            f(i)
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.commands = [["set_break", d.target, "", 2, 1, 0, None, 0]]
        d.init()
        st.set_break(d.target, "", 4, 1, 0, None, 0)
        d.run()
        minidbg.report(events=d.events)
        """ % target)
    assert [tuple(e[1:3]) for e in r["events"]] == [("g", 4)] + [("f", 2)] * 3
