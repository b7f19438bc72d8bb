"""Tracing lifecycle and dispatch edges: repeated starts, module files the
new-imports list leaves out, internal frames, reset, the trace function's odd
arguments, threads while the mutex is held, the bottom frame's return,
thread bootstrap by policy, threads already running at the start, and resets
while threads start or write the log."""
import pytest

HAS_EVAL_HOOK = lambda v: (3, 6) <= v <= (3, 11)


def test_second_start_scans_nothing_and_installs_hook_once(runner):
    r = runner.run("""
        import io, sys, minidbg, steptracer as st
        log = io.StringIO() if sys.version_info[0] > 2 else __import__("StringIO").StringIO()
        d = minidbg.MiniDebugger(__file__)
        d.init()
        st.set_dprintf_file(log, -1, 0)
        st.set_use_eval_frame(1)
        st.start_trace()
        st.start_trace()
        st.stop_trace()
        st.set_dprintf_file(None, -1, 0)
        text = log.getvalue()
        minidbg.report(scans=text.count("INITIAL MODULE SCAN"), starts=text.count("START TRACING"),
                       hooks=text.count("Succeeded to set eval_frame"), any_eval=text.count("eval_frame"))
        """)
    assert r["scans"] == 1 and r["starts"] == 2
    if HAS_EVAL_HOOK(runner.version):
        assert r["hooks"] == 1
    else:
        # no hook of these forms here: nothing installed, nothing logged
        assert r["any_eval"] == 0


def test_new_imports_leave_out_pseudo_file_names(runner):
    runner.write("realmod.py", "X = 1\n")
    r = runner.run("""
        import os, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        st.start_trace()
        st.get_new_imports()
        for name in ("<string>", "", "<frozen thing>"):
            exec(compile("y = 2\\n", name, "exec"), {"__name__": "m"})
        import realmod
        new = [os.path.basename(p) for p in st.get_new_imports()]
        st.stop_trace()
        minidbg.report(new=new)
        """)
    assert r["new"] == ["realmod.py"]


def test_start_stop_cycles_keep_no_memory(runner):
    # every start finds the running module frame again; it is listed once
    r = runner.run("""
        import gc, sys, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        def cycles(n):
            for i in range(n):
                st.start_trace()
                st.stop_trace()
        def blocks():
            # A full collection empties the free lists, whose fill depends
            # on when the collector last ran and on the idle threads' timing.
            gc.collect()
            return getattr(sys, "getallocatedblocks", lambda: 0)()
        cycles(100)
        before = blocks()
        cycles(2000)
        grown = blocks() - before
        minidbg.report(grown=grown, listed=len(st.get_new_imports()))
        """)
    assert r["listed"] == 1
    assert r["grown"] < 50


@pytest.mark.parametrize("filename, internal", [
    ("own.py", 1),
    ("own.pyc", 1),     # a compiled file is looked up by its source name
    ("own.pyo", 1),
    ("other.py", 0),
    ("", 0),            # no pathname: never internal
])
def test_internal_frame_by_source_name(runner, filename, internal):
    r = runner.run("""
        import os, sys, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        own = os.path.join(os.getcwd(), "own.py")
        st.init(0.0, 0, len, len, len, len, len, len, len, None, minidbg.DEFAULT_IMPORT, {own: 1})
        name = %r
        path = os.path.join(os.getcwd(), name) if name else name
        g = {"sys": sys}
        exec(compile("frame = sys._getframe()\\n", path, "exec"), g)
        minidbg.report(internal=st.is_internal_frame(g["frame"]))
        """ % filename)
    assert r["internal"] == internal


def test_reset_restores_defaults_and_keeps_settings(runner):
    # The thread's bottom frame returns after join() has let go of it (on
    # 2.7 join() returns before the thread's bootstrap does): the target
    # waits for the thread's state to go, so that the return comes while
    # the run still traces, and the first run's thread is gone before the
    # reset.
    target = runner.write("target.py", """
        import sys, threading, minidbg
        def f():
            return 1
        t = threading.Thread(target=f)
        t.start(); t.join()
        minidbg.wait_until(lambda: t.ident not in sys._current_frames())
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        quits = []
        # Not current_thread(): at its bottom frame's return the thread has
        # left threading's table, so that call takes threading's lock, which
        # another thread may hold while it waits for the tracer's mutex.
        d.quit_cb = lambda: quits.append(1)
        d.init()
        st.set_exception_mode(2)
        st.set_autoquit(0)
        d.run()
        before = len(quits)
        st.reset()
        after_reset = [st.get_threads(), st.get_exception_mode()]
        d.run()
        minidbg.report(before=before, after_reset=after_reset, quits=len(quits))
        """ % target)
    # autoquit 0: no quit call; after reset it is 1 again, the mode stays
    assert r["before"] == 0
    assert r["after_reset"] == [[], 2]
    assert r["quits"] == 1


def test_trace_function_odd_arguments(runner):
    r = runner.run("""
        import sys, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__, ["into"] * 50)
        d.init()
        st.set_break(__file__, "", 1, 1, 0, None, 0)
        st.start_trace()
        st.step_into()
        f = sys._getframe()
        class Fake(object):
            f_back = None
            f_lineno = 3
            f_code = f.f_code
            f_globals = {}
            f_locals = {}
        cases = [(f, "opcode", None), (None, "call", None), (1, "return", 2), ("x", "exception", ()),
                 (f, "exception", "no tuple"), (f, "exception", (ValueError,)), (Fake(), "call", None),
                 (Fake(), "line", None), (Fake(), "return", 1), (Fake(), "exception", (KeyError, None, None)),
                 (f, 5, None), (f, "line")]
        out = []
        for c in cases:
            for fn in (st.trace_dispatch, st.bootstrap_new_thread):
                try:
                    res = fn(*c)
                    out.append("self" if res is st.trace_dispatch else repr(res))
                except TypeError:
                    out.append("TypeError")
        st.stop_trace()
        minidbg.report(out=out)
        """)
    out = r["out"]
    # "opcode" dispatches nothing and answers the trace function
    assert out[:2] == ["self", "self"]
    assert set(out[2:-4]) == {"self"}
    assert out[-4:] == ["TypeError"] * 4


@pytest.mark.parametrize("debug_all", [0, 1])
def test_threads_while_mutex_held(runner, debug_all):
    # While the main thread holds the mutex, another thread's events either
    # wait for it (all threads debugged) or are ignored entirely.
    target = runner.write("target.py", """
        import threading, time, steptracer as st
        state = {"go": False}
        def work():
            x = 1
            return x
        def body():
            # no lock held while it waits: a thread held at a trace event
            # while holding one would stop the main thread too
            while not state["go"]:
                time.sleep(0.001)
            work()
        t = threading.Thread(target=body)
        t.start()
        st.acquire_dbgserver_mutex()
        state["go"] = True
        t.join(%s)
        ALIVE = t.is_alive()
        st.release_dbgserver_mutex()
        t.join()
        """ % ("1.0" if debug_all else "10.0"))   # a waiting thread is given 1 s, an ignored one ends
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.init()
        st.set_debug_all_threads(%d)
        st.set_break(d.target, "", 4, 1, 0, None, 0)
        g = d.run()
        minidbg.report(alive=g["ALIVE"], stops=[e[1:3] for e in d.events])
        """ % (target, debug_all))
    if debug_all:
        assert r == {"alive": True, "stops": [["work", 4]]}
    else:
        assert r == {"alive": False, "stops": []}


def test_failing_line_callback_ends_tracing_of_that_thread_only(runner):
    target = runner.write("target.py", """
        import threading
        def work(n):
            x = n
            return x
        def loop():
            for i in range(3):
                work(i)
        t = threading.Thread(target=loop)
        t.start(); t.join()
        loop()
        """)
    r = runner.run("""
        import threading, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        orig = d.line_cb
        def line_cb(frame):
            orig(frame)
            if threading.current_thread().name != "MainThread":
                raise RuntimeError("line callback failed")
        d.line_cb = line_cb
        d.init()
        st.set_break(d.target, "", 3, 1, 0, None, 0)
        d.run()
        minidbg.report(stops=[e[3] for e in d.events])
        """ % target)
    # the other thread stops once, its callback fails, it runs on untraced
    assert r["stops"] == ["other", "main", "main", "main"]


def test_line_callback_exhausting_the_stack_near_a_low_limit(runner):
    # The callback's own RecursionError (raised beyond the limit the tracer
    # gives its callbacks) must not leave the program without one of its
    # own: each descent ends in RecursionError, never in a fatal error.
    target = runner.write("target.py", """
        import sys, steptracer as st
        sys.setrecursionlimit(300)
        def descend(n):
            if n > 0:
                return descend(n - 1)
            return spin(0)
        def spin(k):
            return spin(k + 1)
        OUT = []
        for d in range(250, 300):
            st.stop_trace()
            st.start_trace()
            try:
                descend(d)
            except RuntimeError:  # RecursionError on Python 3
                OUT.append(d)
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        def exhaust(n=0):
            return exhaust(n + 1)
        d.line_cb = lambda frame: exhaust()
        d.init()
        st.set_break(d.target, "", 8, 1, 0, None, 0)
        st.set_break(d.target, "", 8, 1, 0, None, 0)
        g = d.run()
        minidbg.report(descents=len(g["OUT"]))
        """ % target)
    assert r["descents"] == 50


def test_program_keeps_its_recursion_limit_across_dispatches(runner):
    # Each dispatch gives the debugger's code 50 more levels and takes them
    # back (from 3.11 in the calling thread's own budget): the program's
    # depth before its RecursionError and its limit stay as they were, also
    # after a stop whose callback set a limit of its own.
    target = runner.write("target.py", """
        import sys
        def depth(n=0):
            try:
                return depth(n + 1)
            except RuntimeError:  # RecursionError on Python 3
                return n
        def stop_here():
            x = 1
            return x
        before = depth()
        stop_here()
        after = depth()
        LIMITS = [before, after, sys.getrecursionlimit()]
        """)
    r = runner.run("""
        import sys, minidbg, steptracer as st
        sys.setrecursionlimit(400)
        d = minidbg.MiniDebugger(%r)
        line_cb = d.line_cb
        def on_line(frame):
            line_cb(frame)
            sys.setrecursionlimit(sys.getrecursionlimit())
        d.line_cb = on_line
        d.init()
        st.set_break(d.target, "", 8, 1, 0, None, 0)
        g = d.run()
        minidbg.report(limits=g["LIMITS"], events=len(d.events))
        """ % target)
    before, after, limit = r["limits"]
    assert r["events"] == 1 and before == after and limit == 400 and 300 < before < 400


def test_bootstrap_of_thread_ignored_by_policy(runner):
    target = runner.write("target.py", """
        import sys, threading, steptracer as st
        out = []
        def work():
            out.append(st.bootstrap_new_thread(sys._getframe(), "call", None))
            out.append(sys.gettrace())
        t = threading.Thread(target=work)
        t.start(); t.join()
        RESULT = out
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, thread_hooks=False)
        d.init()
        main = st.get_current_tstate_id()
        st.set_debug_thread_cb(lambda tid: 1 if tid == main else 0)
        g = d.run()
        minidbg.report(result=[repr(x) for x in g["RESULT"]])
        """ % target)
    assert r["result"] == ["None", "None"]


def test_breakpoint_reaches_frame_already_running_in_other_thread(runner):
    # The worker's loop frame exists before the breakpoint is set: it must get
    # the trace function (at once or at its next line) and stop there.
    target = runner.write("target.py", """
        import threading, time, steptracer as st
        state = {"stop": False, "spins": 0}
        def loop():
            while not state["stop"]:
                state["spins"] += 1
                time.sleep(0.001)
        t = threading.Thread(target=loop)
        t.start()
        while state["spins"] < 5:
            time.sleep(0.001)
        st.set_break(__file__, "", 6, 1, 1, None, 0)
        deadline = time.time() + 20
        while not HITS and time.time() < deadline:
            time.sleep(0.01)
        state["stop"] = True
        t.join()
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        try:
            import builtins
        except ImportError:
            import __builtin__ as builtins
        builtins.HITS = []
        d = minidbg.MiniDebugger(%r)
        orig = d.line_cb
        def line_cb(frame):
            builtins.HITS.append(frame.f_lineno)
            orig(frame)
        d.line_cb = line_cb
        d.init()
        d.run()
        minidbg.report(stops=[e[1:4] for e in d.events])
        """ % target)
    assert r["stops"] == [["loop", 6, "other"]]


def test_step_out_to_frame_no_longer_on_stack(runner):
    # The target frame has returned: the step ends at the next event that
    # walks out to the bottom frame without meeting it.
    target = runner.write("target.py", """
        import sys
        def done():
            return sys._getframe()
        def work():
            a = 1
            b = 2
            return a + b
        OLD = done()
        work()
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r)
        d.commands = ["gone"]
        d.init()
        def step_to_dead(frame=None):
            cmd = d.commands.pop(0) if d.commands else "continue"
            if cmd == "gone":
                st.step_out_to_frame(G["OLD"])
            else:
                st.continue_run()
        d._next_command = step_to_dead
        G = {"__name__": "__main__", "__file__": d.target}
        st.set_break(d.target, "", 6, 1, 1, None, 0)
        st.start_trace()
        exec(compile(open(d.target).read(), d.target, "exec"), G)
        st.stop_trace()
        minidbg.report(events=[e[:3] for e in d.events])
        """ % target)
    # work's own frame does not deliver its lines (it is not the target); its
    # return is the next event that reaches the bottom frame first
    assert r["events"] == [["line", "work", 6], ["return", "work", 7]]


def test_temporary_breakpoint_consumed_by_stepping_stop(runner):
    target = runner.write("target.py", """
        def f():
            a = 1
            b = 2
            return a + b
        f()
        f()
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, ["over", "continue"])
        d.init()
        st.set_break(d.target, "", 2, 1, 1, None, 0)
        st.set_break(d.target, "", 3, 1, 1, None, 0)
        d.run()
        minidbg.report(events=[e[1:3] for e in d.events], left=st.get_file_breaks(d.target))
        """ % target)
    # the step onto line 3 used up its temporary breakpoint: no stop at the second call
    assert r["events"] == [["f", 2], ["f", 3]]
    assert r["left"] == []


@pytest.mark.native
def test_threads_ending_while_tracing_starts_and_stops_with_the_log_on(runner):
    # The start and the stop walk the interpreter's thread states; each
    # debug-log line written through a Python file object lets other threads
    # run, and a thread that ends meanwhile frees its state, which the walk
    # read next: a crash (or a walk that never ended) within a few rounds.
    r = runner.run("""
        import os, threading, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        log = open(os.devnull, "w")
        st.set_dprintf_file(log, -1, 0)
        st.set_dprintf_mask(4)
        gate = threading.Lock()
        def short():
            gate.acquire()
            gate.release()
        rounds = 0
        for r in range(200):
            gate.acquire()
            threads = [threading.Thread(target=short) for i in range(8)]
            for t in threads:
                t.start()
            # The threads end around the start, or around the stop.
            if r % 2:
                st.start_trace()
                gate.release()
            else:
                gate.release()
                st.start_trace()
            st.stop_trace()
            for t in threads:
                t.join(60)
            rounds += 1
        st.set_dprintf_file(None, -1, 0)
        minidbg.report(rounds=rounds, alive=sum(t.is_alive() for t in threading.enumerate()))
        """, timeout=120)
    assert r == {"rounds": 200, "alive": 1}


@pytest.mark.native
def test_reset_while_threads_end_in_the_release_of_a_record(runner):
    # reset() lets the thread records go; each holds an exception waiting for
    # its thread, whose release here runs Python code that lets the threads
    # end, and each end took its record out of the table reset walked.
    r = runner.run("""
        import threading, time, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        gate = threading.Lock()
        class Slow(Exception):
            def __del__(self):
                if gate.locked():
                    gate.release()
                time.sleep(0.005)
        def blocked(box):
            box.append(st.get_current_tstate_id())
            gate.acquire()
            gate.release()
        rounds = 0
        for r in range(20):
            gate.acquire()
            st.start_trace()
            threads = []
            for i in range(8):
                box = []
                t = threading.Thread(target=blocked, args=(box,))
                t.start()
                threads.append((t, box))
            for t, box in threads:
                minidbg.wait_until(lambda: box)
                st.raise_exception(box[0], Slow())
            st.reset()
            if gate.locked():
                gate.release()
            for t, box in threads:
                t.join(60)
            rounds += 1
        minidbg.report(rounds=rounds, alive=sum(t.is_alive() for t in threading.enumerate()))
        """, timeout=120)
    assert r == {"rounds": 20, "alive": 1}


@pytest.mark.native
def test_threads_running_before_the_start_stop_in_their_frames_and_calls(runner):
    # Workers started before tracing, waiting on a lock: the start must give
    # their states the trace function (the interpreter's own checks of each
    # state, not only its trace function field), so that each stops in the
    # frame it waits in and in what it calls next.  One worker then switches
    # tracing off for itself, as a program may: the main thread's breakpoint
    # still stops.
    target = runner.write("target.py", """
        import sys, threading
        def callee(i):
            return i + 1
        def worker(i):
            WAITING.append(i)
            GATE.acquire()
            GATE.release()
            a = callee(i)
            if i == 0:
                sys.settrace(None)
        """)
    r = runner.run("""
        import sys, threading, minidbg, steptracer as st
        sys.path.insert(0, %r)
        import target
        target.WAITING = []
        target.GATE = threading.Lock()
        target.GATE.acquire()
        threads = [threading.Thread(target=target.worker, args=(i,)) for i in range(3)]
        for t in threads:
            t.start()
        minidbg.wait_until(lambda: len(target.WAITING) == 3)
        d = minidbg.MiniDebugger(target.__file__)
        d.init()
        st.set_break(d.target, "", 8, 1, 0, None, 0)
        st.set_break(d.target, "", 3, 1, 0, None, 0)
        st.start_trace()
        target.GATE.release()
        for t in threads:
            t.join(60)
        target.callee(5)
        st.stop_trace()
        minidbg.report(stops=sorted(e[2:4] for e in d.events))
        """ % runner.tmpdir)
    assert r["stops"] == [[3, "main"]] + [[3, "other"]] * 3 + [[8, "other"]] * 3


@pytest.mark.native
@pytest.mark.parametrize("wait", ["policy", "log"], ids=["policy-callback-waits", "log-line-waits"])
def test_reset_while_threads_enter_the_evaluation_hook(runner, wait):
    # A front end ends and restarts its session again and again while the
    # program starts threads.  The evaluation hook asks the thread policy (or
    # writes a log line) for each new thread's outermost frame, which lets the
    # front end's reset put the interpreter's evaluator back meanwhile; the
    # hook must still hand the frame to an evaluator.
    if not HAS_EVAL_HOOK(runner.version):
        pytest.skip("no frame-evaluation hook here")
    r = runner.run("""
        import random, threading, time, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        WAIT = %r
        class Log(object):
            # The lines a new thread's first frame logs before its evaluation.
            def write(self, text):
                if text.startswith(("In tarvdb_eval_frame", "install_tracer_into_frames")):
                    time.sleep(0.002)
            def flush(self):
                pass
        def policy(tid):
            time.sleep(0.002)
            return 1
        if WAIT == "log":
            st.set_dprintf_file(Log(), -1, 0)
            st.set_dprintf_mask(4)
        done = []
        def front_end():
            rnd = random.Random(7)
            while not done:
                st.reset()
                time.sleep(rnd.random() * 0.003)
                if WAIT == "policy":
                    st.set_debug_thread_cb(policy)
                st.start_trace()
                time.sleep(rnd.random() * 0.003)
            st.stop_trace()
        def short():
            pass
        fe = threading.Thread(target=front_end)
        fe.start()
        rounds = 0
        for r in range(60):
            threads = [threading.Thread(target=short) for i in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            rounds += 1
        done.append(1)
        fe.join(60)
        st.reset()
        st.set_dprintf_file(None, -1, 0)
        minidbg.report(rounds=rounds, alive=sum(t.is_alive() for t in threading.enumerate()))
        """ % wait, timeout=120)
    assert r == {"rounds": 60, "alive": 1}


@pytest.mark.native
def test_reset_at_a_stop_while_other_threads_flush_the_log(runner):
    # Each thread's dispatch ends by letting the mutex go and writing the log
    # lines kept meanwhile through the log's file object, which lets the
    # other threads run; one of them stops and its callback resets the
    # session, which let go of the records of the threads still writing.
    # Each thread loops until it stopped often enough (the limit only keeps
    # a broken run from hanging): between a reset and the next start the
    # threads run untraced.
    target = runner.write("target.py", """
        import threading, time
        def loop():
            me = threading.current_thread().name
            deadline = time.time() + 60
            while STOPS.get(me, 0) < 150 and time.time() < deadline:
                x = 1
        threads = [threading.Thread(target=loop) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(90)
        """)
    r = runner.run("""
        import threading, time, minidbg, steptracer as st
        class Log(object):
            def write(self, text):
                time.sleep(0)
            def flush(self):
                pass
        d = minidbg.MiniDebugger(%r)
        stops = minidbg.builtins.STOPS = {}
        def on_line(frame):
            me = threading.current_thread().name
            stops[me] = stops.get(me, 0) + 1
            if sum(stops.values()) %% 3 == 0:
                st.reset()
                st.set_break(d.target, "", 6, 1, 0, None, 0)
                st.start_trace()
            st.continue_run()
        d.line_cb = on_line
        d.init()
        st.set_dprintf_file(Log(), -1, 0)
        st.set_dprintf_mask(4)
        st.set_break(d.target, "", 6, 1, 0, None, 0)
        d.run()
        st.set_dprintf_file(None, -1, 0)
        minidbg.report(stops=sorted(min(n, 150) for n in stops.values()))
        """ % target, timeout=120)
    assert r == {"stops": [150] * 4}
