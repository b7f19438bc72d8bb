"""The benchmark workload and its run modes; runs inside the interpreter
under test and prints the seconds of the measured part."""
import bdb
import itertools
import os
import sys
import time

clock = getattr(time, "perf_counter", time.time)
HERE = os.path.abspath(__file__)
if HERE.endswith("c"):
    HERE = HERE[:-1]


def small(x):
    return x + 1


def gen(n):
    for i in range(n):
        yield i                       # LINE_GEN: run 100000 times


def never_called():
    return 0                          # LINE_NEVER


def work():
    t = 0
    for i in range(200000):
        t = small(t)
    return t + sum(gen(100000))


def tested(stop, hits, k):
    for i in itertools.count():
        if stop:
            break
        hits[k] = i                   # LINE_TESTED: a false condition, in 7 threads


def stopping(stop, stops):
    while not stop:
        stops.append(1)               # LINE_STOPPING: a stop at every hit


def line_of(marker):
    with open(HERE) as f:
        for n, text in enumerate(f, 1):
            if ("# " + marker) in text and "marker" not in text:
                return n
    raise ValueError(marker)


def work_in_two_threads():
    import threading
    threads = [threading.Thread(target=work) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def timed(repeat=5, fn=work):
    best = None
    for _ in range(repeat):
        t0 = clock()
        fn()
        dt = clock() - t0
        best = dt if best is None else min(best, dt)
    return best


def sleeping_threads(n):
    """n threads that wait for an event until the returned call ends them."""
    import threading
    wake = threading.Event()
    threads = [threading.Thread(target=wake.wait) for _ in range(n)]
    for t in threads:
        t.daemon = True
        t.start()

    def end():
        wake.set()
        for t in threads:
            t.join()
    return end


def run_tracer(cond, idle=False, threads=0, fn=work):
    end_threads = sleeping_threads(threads) if threads else None
    import steptracer as st
    try:
        import builtins
    except ImportError:
        import __builtin__ as builtins
    nop = lambda *a: None
    hooks = nop
    if fn is not work:
        # Threads the workload starts are traced as a debugger traces them.
        import threading
        hooks = lambda install: threading.settrace(st.bootstrap_new_thread if install else None)
    # With the idle thread, a period no run reaches: the thread is there but
    # no idle call is made.
    st.init(1000.0 if idle else 0.0, 0, hooks, lambda f: None, nop, nop, nop, nop, nop, None,
            builtins.__import__, {})
    if idle:
        st.set_use_idle_thread(1)
    if len(sys.argv) > 2:
        st.set_use_eval_frame(int(sys.argv[2]))
    if cond:
        st.set_break(HERE, "", line_of("LINE_GEN"), 1, 0, "i < 0", 0)
    else:
        st.set_break(HERE, "", line_of("LINE_NEVER"), 1, 0, None, 0)
    st.start_trace()
    dt = timed(fn=fn)
    st.stop_trace()
    if idle:
        st.atexit_func()
    if end_threads:
        end_threads()
    return dt


def run_stopper_beside_testers(seconds=2.0, testers=7):
    """One thread stops at every hit while `testers` threads test a false
    condition at every hit; prints the stops per second and the testers'
    hits per CPU-second of the process."""
    import threading
    import steptracer as st
    try:
        import builtins
    except ImportError:
        import __builtin__ as builtins
    nop = lambda *a: None
    hooks = lambda install: threading.settrace(st.bootstrap_new_thread if install else None)
    st.init(0.0, 0, hooks, lambda f: None, nop, nop, nop, nop, nop, None, builtins.__import__, {})
    st.set_break(HERE, "", line_of("LINE_TESTED"), 1, 0, "i < 0", 0)
    st.set_break(HERE, "", line_of("LINE_STOPPING"), 1, 0, None, 0)
    stop, stops, hits = [], [], [0] * testers
    threads = [threading.Thread(target=tested, args=(stop, hits, k)) for k in range(testers)]
    threads.append(threading.Thread(target=stopping, args=(stop, stops)))
    st.start_trace()
    for t in threads:
        t.start()
    time.sleep(0.2)  # all running
    s0, h0, c0 = len(stops), sum(hits), os.times()
    time.sleep(seconds)
    s1, h1, c1 = len(stops), sum(hits), os.times()
    stop.append(1)
    for t in threads:
        t.join()
    st.stop_trace()
    cpu = (c1[0] - c0[0]) + (c1[1] - c0[1])
    return (s1 - s0) / seconds, (h1 - h0) / max(cpu, 1e-6)


class QuietBdb(bdb.Bdb):
    def user_line(self, frame):
        pass


def run_bdb(cond):
    dbg = QuietBdb()
    if cond:
        dbg.set_break(HERE, line_of("LINE_GEN"), cond="i < 0")
    else:
        dbg.set_break(HERE, line_of("LINE_NEVER"))
    box = []
    dbg.runcall(lambda: box.append(timed()))
    return box[0]


def main():
    mode = sys.argv[1]
    work()  # warm up
    if mode == "untraced":
        dt = timed()
    elif mode == "floor":
        import noptrace
        noptrace.install(1)
        dt = timed()
        noptrace.install(0)
    elif mode == "tracer":
        dt = run_tracer(False)
    elif mode == "tracer_cond":
        dt = run_tracer(True)
    elif mode == "tracer_idle":
        dt = run_tracer(False, idle=True)
    elif mode == "tracer_cond_idle":
        dt = run_tracer(True, idle=True)
    elif mode == "tracer_cond_idle_threads":
        # 50 other threads, all asleep: a hit's cost must not grow with them
        dt = run_tracer(True, idle=True, threads=50)
    elif mode == "tracer_cond_two_threads":
        # two threads that both keep testing the condition, so the mutex is
        # contended hit after hit
        dt = run_tracer(True, fn=work_in_two_threads)
    elif mode == "stopper_beside_testers":
        sys.stdout.write("%.1f %.1f\n" % run_stopper_beside_testers())
        return
    elif mode == "evalhook":
        # stop_trace leaves the frame-evaluation hook installed: an untraced
        # run then pays for the hook alone
        import steptracer as st
        try:
            import builtins
        except ImportError:
            import __builtin__ as builtins
        nop = lambda *a: None
        st.init(0.0, 0, nop, lambda f: None, nop, nop, nop, nop, nop, None, builtins.__import__, {})
        st.start_trace()
        st.stop_trace()
        dt = timed()
    elif mode == "bdb":
        dt = run_bdb(False)
    elif mode == "bdb_cond":
        dt = run_bdb(True)
    elif mode == "idle_cpu":
        import steptracer as st
        try:
            import builtins
        except ImportError:
            import __builtin__ as builtins
        nop = lambda *a: None
        st.init(0.1, 0, nop, lambda f: None, nop, nop, nop, nop, nop, None, builtins.__import__, {})
        st.set_use_idle_thread(1)
        st.start_trace()
        t0 = os.times()
        time.sleep(3.0)
        t1 = os.times()
        st.stop_trace()
        st.atexit_func()
        dt = (t1[0] - t0[0]) + (t1[1] - t0[1])
    else:
        raise SystemExit("unknown mode " + mode)
    sys.stdout.write("%.6f\n" % dt)


if __name__ == "__main__":
    main()
