"""The idle callback: from the dispatch, and from the native idle thread
while the program sleeps outside the interpreter."""
import pytest

# The program sleeps outside the interpreter until the idle callback has run
# `calls` times (the callback sets DONE), or for `sleep` seconds.
SLEEPER = """
import threading
stop = threading.Event()
helper = threading.Thread(target=stop.wait)
helper.start()
DONE.wait(%(sleep)s)
stop.set()
helper.join()
"""


def run_sleeper(runner, sleep, period, use_idle_thread, calls=0):
    target = runner.write("target.py", SLEEPER % {"sleep": sleep})
    return runner.run("""
        import os, threading, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=%r)
        minidbg.builtins.DONE = threading.Event()
        def idle_cb():
            d.idle_calls += 1
            if d.idle_calls == %d:
                DONE.set()
        d.idle_cb = idle_cb
        d.init()
        st.set_use_idle_thread(%d)
        t0 = os.times()
        d.run()
        t1 = os.times()
        st.atexit_func()
        minidbg.report(calls=d.idle_calls, cpu=(t1[0] - t0[0]) + (t1[1] - t0[1]),
                       flag=st.get_use_idle_thread())
        """ % (target, period, calls, use_idle_thread))


def test_idle_thread_calls_back_while_program_sleeps(runner):
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    r = run_sleeper(runner, 60, 0.1, 1, calls=5)
    assert r["flag"] == 1
    # the idle thread calls after two periods without a pending call
    assert r["calls"] >= 5
    # and it never spins
    assert r["cpu"] < 0.3


def test_idle_thread_unavailable_before_37(runner):
    if runner.version >= (3, 7):
        pytest.skip("the idle thread exists from Python 3.7")
    r = run_sleeper(runner, 0.2, 0.1, 1)
    assert r["flag"] == 0


def test_idle_callback_from_dispatch_under_a_second(runner):
    target = runner.write("target.py", """
        import time
        def spin():
            x = 0
            for i in range(200):
                x += i
            return x
        t0 = time.time()
        while DBG.idle_calls < 3 and time.time() - t0 < 60:
            spin()
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=0.05)
        minidbg.builtins.DBG = d
        d.init()
        st.set_break(d.target, "", 100, 1, 0, None, 0)   # keeps frames traced
        d.run()
        minidbg.report(calls=d.idle_calls)
        """ % target)
    assert r["calls"] >= 3


# The message of the idle callback's exception and the line that shows it.
IDLE_FAILURES = {
    "plain": ('"idle failed"', "RuntimeError: idle failed"),
    "lone surrogate": ('u"bad \\udc80 end"', "RuntimeError: bad \\udc80 end"),
    "NUL": ('"a\\x00b"', "RuntimeError: a\\x00b"),
    "long": ('"x" * 2000000', "RuntimeError: " + "x" * 65536 + " [... 1934464 more bytes cut]"),
}


@pytest.mark.parametrize("case", sorted(IDLE_FAILURES))
def test_failing_idle_callback_is_logged_and_cleared(runner, case):
    # The native traceback dropped a message it could not encode, cut one at
    # a NUL and left out one beyond the memory kept for the log.
    if case == "lone surrogate" and runner.version < (3, 0):
        pytest.skip("2.x encodes lone surrogates")
    message, shown = IDLE_FAILURES[case]
    target = runner.write("target.py", """
        import time
        def spin():
            return sum(range(50))
        t0 = time.time()
        ok = 0
        # At least one round of the program's own work, however soon the
        # idle callback has run twice on a loaded machine.
        while (DBG.idle_calls < 2 or not ok) and time.time() - t0 < 60:
            spin()
            ok += 1
        OK = ok
        """)
    r = runner.run("""
        import io, sys, minidbg, steptracer as st
        log = io.StringIO() if sys.version_info[0] > 2 else __import__("StringIO").StringIO()
        st.set_dprintf_file(log, -1, 0)
        d = minidbg.MiniDebugger(%r, idle_period=0.02)
        minidbg.builtins.DBG = d
        def bad_idle():
            d.idle_calls += 1
            raise RuntimeError(%s)
        d.idle_cb = bad_idle
        d.init()
        st.set_break(d.target, "", 100, 1, 0, None, 0)
        g = d.run()
        st.set_dprintf_file(None, -1, 0)
        text = log.getvalue()
        at = text.find("Exception raised by idle callback")
        minidbg.report(calls=d.idle_calls, events=d.events, ok=g.get("OK", 0),
                       logged=text[at:].splitlines()[:6] if at >= 0 else None)
        """ % (target, message))
    assert r["calls"] >= 2 and r["ok"] > 0
    assert r["events"] == []          # the program never saw the error
    # The callback runs with the tracer's mutex held, so its lines are kept in
    # memory: the traceback was once reduced to the exception's repr.
    assert r["logged"][:3] == ["Exception raised by idle callback", "EXCEPTION IN DEBUG TRACER:",
                               "Traceback (most recent call last):"]
    assert r["logged"][3].startswith('  File "') and r["logged"][3].endswith(", in bad_idle")
    assert r["logged"][4:] == ["    raise RuntimeError(%s)" % message, shown]


@pytest.mark.parametrize("period", [-1.0, 1e30])
def test_out_of_range_idle_periods_are_clamped(runner, period):
    target = runner.write("target.py", """
        def spin():
            return sum(range(20))
        for i in range(3000):
            spin()
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=%r)
        d.init()
        st.set_idle_period(%r)
        st.set_break(d.target, "", 100, 1, 0, None, 0)
        d.run()
        minidbg.report(calls=d.idle_calls)
        """ % (target, period, period))
    # a negative period means never; a huge one is clamped, not wrapped to 0
    assert r["calls"] <= 1


@pytest.mark.parametrize("action", ["st.stop_trace()", "st.set_use_idle_thread(0)"])
def test_idle_callback_from_pending_call_may_stop_the_idle_thread(runner, action):
    # the program runs frames without trace events, so the idle thread's
    # pending call runs the callback; what it calls takes the idle mutex
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    target = runner.write("target.py", """
        import time
        t0 = time.time()
        while not CALLS and time.time() - t0 < 60:
            pass
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=0.1)
        calls = minidbg.builtins.CALLS = []
        def idle_cb():
            calls.append(1)
            if len(calls) == 1:
                %s
        d.idle_cb = idle_cb
        d.init()
        st.set_use_idle_thread(1)
        d.run()
        minidbg.report(calls=len(calls))
        """ % (target, action), timeout=20)
    assert r["calls"] >= 1


def test_idle_thread_follows_the_switch_while_tracing(runner):
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    r = runner.run("""
        import os, time, minidbg, steptracer as st
        def native_threads():
            return len(os.listdir("/proc/self/task"))
        d = minidbg.MiniDebugger(__file__, idle_period=0.1)
        d.init()
        base = native_threads()
        seen = []
        def settle(expected):
            # a while for a wrong thread to show, then as long as a right
            # one takes to start or end
            time.sleep(0.3)
            minidbg.wait_until(lambda: native_threads() - base == expected)
            seen.append(native_threads() - base)
        st.set_use_idle_thread(1)
        settle(0)                     # in use, not tracing: no thread
        st.start_trace()
        settle(1)                     # tracing: running
        st.set_use_idle_thread(0)
        settle(0)                     # switched off: ended
        st.set_use_idle_thread(1)
        settle(1)                     # on again: a new one
        st.stop_trace()
        settle(0)
        minidbg.report(seen=seen)
        """)
    assert r["seen"] == [0, 1, 0, 1, 0]


def test_idle_thread_leaves_a_lone_main_thread_to_its_pending_call(runner):
    # with one Python thread the idle thread never takes the interpreter lock
    # itself: the callback waits for the pending call after the sleep
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    target = runner.write("target.py", """
        import time
        time.sleep(1.0)
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=0.1)
        d.init()
        st.set_use_idle_thread(1)
        d.run()
        minidbg.report(calls=d.idle_calls)
        """ % target)
    assert r["calls"] <= 2


def test_forked_child_restarts_idle_thread_after_one_ended(runner):
    # an ended idle thread leaves its thread state for later deletion; a fork
    # child's interpreter has already dropped it
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    r = runner.run("""
        import os, time, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__, idle_period=0.1)
        d.init()
        st.set_use_idle_thread(1)
        st.start_trace()
        time.sleep(0.2)
        st.set_use_idle_thread(0)
        time.sleep(0.3)                    # the thread has ended
        pid = os.fork()
        if pid == 0:
            st.fork_ok()
            st.set_use_idle_thread(1)
            time.sleep(0.3)
            st.set_use_idle_thread(0)
            st.stop_trace()
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        st.stop_trace()
        minidbg.report(status=status)
        """)
    assert r["status"] == 0


def test_forked_child_runs_an_idle_thread_only_after_fork_ok(runner):
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    r = runner.run("""
        import os, time, minidbg, steptracer as st
        def native_threads():
            return len(os.listdir("/proc/self/task"))
        d = minidbg.MiniDebugger(__file__, idle_period=0.1)
        d.init()
        st.set_use_idle_thread(1)
        st.start_trace()
        time.sleep(0.2)
        rd, wr = os.pipe()
        pid = os.fork()
        if pid == 0:
            def settle(expected):
                time.sleep(0.3)
                minidbg.wait_until(lambda: native_threads() == expected)
                seen.append(native_threads())
            seen = [native_threads()]
            st.fork_ok()
            settle(2)
            st.stop_trace()
            settle(1)
            os.write(wr, " ".join(map(str, seen)).encode())
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        st.stop_trace()
        minidbg.report(status=status, seen=os.read(rd, 100).decode())
        """)
    assert r == {"status": 0, "seen": "1 2 1"}


def test_process_exits_cleanly_with_the_idle_thread_running(runner):
    # tracing is never stopped: the exit functions stop the idle thread, which
    # may be waiting for the interpreter lock at that moment
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    target = runner.write("target.py", """
        import threading, time
        ev = threading.Event()
        t = threading.Thread(target=ev.wait)
        t.daemon = True
        t.start()
        def spin():
            t0 = time.time()
            while not DBG.idle_calls and time.time() - t0 < 60:
                pass
        spin()
        """)
    r = runner.run("""
        import atexit, minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=0.01)
        minidbg.builtins.DBG = d
        d.init()
        atexit.register(st.atexit_func)
        st.set_use_idle_thread(1)
        st.start_trace()
        exec(compile(open(d.target).read(), d.target, "exec"), {"__name__": "__main__"})
        minidbg.report(calls=d.idle_calls)
        """ % target, timeout=30)
    assert r["calls"] > 0


def test_idle_thread_switches_line_events_of_called_frames(runner):
    # With the idle thread in use a frame delivers line events only when it
    # can stop: also for calls answered without the full dispatch, whose
    # switch is written straight into the frame.
    if runner.version < (3, 7):
        pytest.skip("the idle thread needs Python 3.7")
    target = runner.write("target.py", """
        import sys
        def plain():
            return sys._getframe().f_trace_lines
        def with_bp():
            x = sys._getframe().f_trace_lines
            return x
        SEEN = [(plain(), with_bp()) for i in range(50)]
        """)
    r = runner.run("""
        import minidbg, steptracer as st
        d = minidbg.MiniDebugger(%r, idle_period=1000.0)
        d.init()
        st.set_use_idle_thread(1)
        st.set_break(d.target, "", 6, 1, 0, "False", 0)
        g = d.run()
        st.atexit_func()
        minidbg.report(seen=sorted(set(map(tuple, g["SEEN"]))), events=d.events)
        """ % target)
    assert r["seen"] == [[False, True]] and r["events"] == []
