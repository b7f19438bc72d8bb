"""Idle callbacks of TGuiIdleCallbackSupport: priorities, removal, errors,
nested event loops. Each scenario runs in its own headless process."""
import ast

import pytest

from guirunner import gui  # noqa: F401  (the fixture)

SCHEDULER = """
log, removed = [], []
s = G.TGuiIdleCallbackSupport(removed.append)

def idle(name, times=None, result=True):
    # Records its calls; returns false after `times` calls.
    left = [times]
    def f():
        log.append(name)
        if left[0] is None:
            return result
        left[0] -= 1
        return left[0] > 0
    return f
"""


def results(out):
    return [ast.literal_eval(line) for line in out.splitlines() if line.strip()]


@pytest.mark.native
def test_priorities_removal_by_result_and_ids(gui):
    out = gui.ok(SCHEDULER, """
    ids = [s.AddCallback(idle('a5', 2), 5), s.AddCallback(idle('b10', 2), 10),
           s.AddCallback(idle('c5', 3), 5)]
    passes(6)
    print(ids)
    print(log)
    print(removed)
    print(([s.RemoveCallback(i) for i in ids], s.AddCallback(idle('d'), 0)))
    """)
    ids, calls, gone, after = results(out)
    assert ids == [1, 2, 3]
    # Priority 10 waits until the last priority-5 idle is gone.
    assert calls == ['a5', 'c5', 'a5', 'c5', 'c5', 'b10', 'b10']
    assert gone == [1, 3, 2]
    # Removed idles have no entry left; ids are never reused.
    assert after == ([False, False, False], 4)


@pytest.mark.native
def test_raising_idles_are_removed_and_printed(gui):
    proc = gui.run(SCHEDULER, """
    class BadTruth:
        def __bool__(self):
            raise ArithmeticError('no truth')
    def boom():
        log.append('boom')
        raise ValueError('boom')
    def bad():
        log.append('bad')
        return BadTruth()
    ids = [s.AddCallback(boom, 1), s.AddCallback(bad, 1), s.AddCallback(idle('ok'), 1)]
    passes(2)
    print(log)
    print(removed)
    print([s.RemoveCallback(i) for i in ids])
    """)
    assert proc.returncode == 0, proc.stderr
    calls, gone, again = results(proc.stdout)
    # Both go after one call; the later idle of the same priority still runs.
    assert calls == ['boom', 'bad', 'ok', 'ok']
    assert gone == [1, 2]
    assert again == [False, False, True]
    assert "ValueError: boom" in proc.stderr and "ArithmeticError: no truth" in proc.stderr
    assert proc.stderr.count("Traceback") == 2


def test_idle_added_during_pass_waits_for_next_pass(gui):
    out = gui.ok(SCHEDULER, """
    def adder():
        log.append('adder')
        s.AddCallback(idle('new'), 3)   # same priority
        s.AddCallback(idle('urgent'), 0)  # a higher one
        return False
    s.AddCallback(adder, 3)
    s.AddCallback(idle('other'), 3)
    passes(1); log.append('|')
    passes(1); log.append('|')
    passes(1)
    print(log)
    """)
    assert results(out) == [['adder', 'other', '|', 'urgent', '|', 'urgent']]


@pytest.mark.parametrize("who", ["itself", "later", "earlier"])
def test_remove_callback_during_pass(gui, who):
    out = gui.ok(SCHEDULER, f"""
    ids = {{}}
    def remover():
        log.append('remover')
        target = {{'itself': 'remover', 'later': 'later', 'earlier': 'earlier'}}['{who}']
        print(s.RemoveCallback(ids[target]))
        return True   # ignored when it removed itself
    ids['earlier'] = s.AddCallback(idle('earlier'), 2)
    ids['remover'] = s.AddCallback(remover, 2)
    ids['later'] = s.AddCallback(idle('later'), 2)
    passes(2)
    print(log)
    print(removed)
    """)
    found, calls, gone = results(out)[0], results(out)[-2], results(out)[-1]
    assert found is True
    if who == "itself":
        assert calls == ['earlier', 'remover', 'later', 'earlier', 'later']
        assert gone == [2]
    elif who == "later":
        assert calls == ['earlier', 'remover', 'earlier', 'remover']
        assert gone == [3]
    else:
        assert calls == ['earlier', 'remover', 'later', 'remover', 'later']
        assert gone == [1]


@pytest.mark.native
def test_nested_event_loop_skips_the_running_idle(gui):
    out = gui.ok(SCHEDULER, """
    loop = QEventLoop()
    inner = [0]
    def modal():
        log.append('modal-start')
        loop.exec()
        log.append('modal-end')
        return False
    def worker():
        inner[0] += 1
        log.append('worker%d' % inner[0])
        if inner[0] == 3:
            loop.quit()
        return True
    s.AddCallback(modal, 1)     # runs a nested loop; never re-entered
    s.AddCallback(worker, 2)
    passes(1)
    print(log)
    print(removed)
    passes(2)
    print(log[5:])
    """)
    calls, gone, later = results(out)
    assert calls == ['modal-start', 'worker1', 'worker2', 'worker3', 'modal-end']
    assert gone == [1]
    # The outer call completed normally: only the worker is left.
    assert later and all(c.startswith('worker') for c in later)


def test_blocked_and_debug_logging(gui):
    out = gui.ok(SCHEDULER, """
    def flaky():
        raise KeyError('x')
    s.AddCallback(idle('a'), 0)
    print((s.GetBlocked(), s.GetEnableDebugLogging()))
    s.SetBlocked(True)
    passes(3)
    print((s.GetBlocked(), log))
    s.SetBlocked(False)
    passes(1)
    print(log)
    s.SetEnableDebugLogging(True)
    print(s.GetEnableDebugLogging())
    s.AddCallback(flaky, -1)
    passes(2)
    out, sys.stdout = sys.stdout, None   # no stream: logging is skipped
    passes(1)
    sys.stdout = out
    s.SetEnableDebugLogging(False)
    passes(1)
    """)
    lines = out.splitlines()
    assert lines[:4] == ["(False, False)", "(True, [])", "['a']", "True"]
    assert lines[4:] == [
        "Calling idle: " + lines[4][len("Calling idle: "):], "Idle returned -1",
        "Calling idle: " + lines[6][len("Calling idle: "):], "Idle returned 1",
    ]
    assert "function flaky" in lines[4] and "function idle.<locals>.f" in lines[6]


def test_timers_stop_with_the_last_idle(gui):
    out = gui.ok("""
    class Counting(G.TGuiIdleCallbackSupport):
        def __init__(self):
            super().__init__(None)
            self.events = []
        def timerEvent(self, e):
            self.events.append(e.timerId())
            super().timerEvent(e)
    s = Counting()
    passes(2)
    print(len(s.events))
    i = s.AddCallback(lambda: True, 0)
    passes(1)
    print(len(set(s.events)))      # one timer after the first AddCallback
    s.RemoveCallback(i)
    del s.events[:]
    passes(3)
    print(len(s.events))           # the last idle took every timer with it
    s.AddCallback(lambda: True, 0)
    passes(1)
    print(len(s.events))
    """)
    assert out.split() == ["0", "1", "0", "1"]


def test_remove_callback_failures_do_not_stop_removal(gui):
    proc = gui.run(SCHEDULER, """
    for cb in (None, lambda i: 1 / 0):
        t = G.TGuiIdleCallbackSupport(cb)
        a = t.AddCallback(lambda: False, 0)
        b = t.AddCallback(lambda: True, 0)
        passes(1)
        print(t.RemoveCallback(a), t.RemoveCallback(b), t.RemoveCallback(b))
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["False", "True", "False"] * 2
    assert proc.stderr.count("TypeError: 'NoneType' object is not callable") == 2
    assert proc.stderr.count("ZeroDivisionError") == 2


@pytest.mark.native
def test_remove_callback_removing_the_rest_of_its_list(gui):
    # The nested removal empties the list while the outer one still holds it.
    out = gui.ok("""
    gone = []
    def on_removed(i):
        gone.append(i)
        for other in ids:
            s.RemoveCallback(other)
    s = G.TGuiIdleCallbackSupport(on_removed)
    ids = [s.AddCallback(lambda: True, 4) for _ in range(3)]
    print(s.RemoveCallback(ids[1]), gone)
    ids.append(s.AddCallback(lambda: False, 4))
    passes(2)
    print(gone)
    """)
    assert out.splitlines() == ["True [2, 1, 3]", "[2, 1, 3, 4]"]


@pytest.mark.native
def test_destroying_the_scheduler_drops_idles_uncalled(gui):
    out = gui.ok(SCHEDULER, """
    import weakref
    class Idle:
        def __call__(self):
            log.append('called')
            return True
    i = Idle()
    ref = weakref.ref(i)
    s.AddCallback(i, 0)
    del i
    sip.delete(s)
    passes(2)
    print(log, removed, ref() is None)
    """)
    assert out.split("\n")[0] == "[] [] True"


@pytest.mark.parametrize("where, expected", [
    pytest.param("idle", "['killer'] True", marks=pytest.mark.native),
    pytest.param("remove callback", "['killer', ('removed', 1)] True", marks=pytest.mark.native),
    pytest.param("nested pass", "['killer', 'inner'] True", marks=pytest.mark.native),
    pytest.param("debug log", "['killer'] True", marks=pytest.mark.native),
    pytest.param("removal by id", "True\n[('removed', 1)] True", marks=pytest.mark.native),
    ("truth test", "['killer'] True"),
    ("excepthook", "['killer'] True"),
])
def test_scheduler_destroyed_by_its_own_callbacks(gui, where, expected):
    # The pass that called the code notices and touches nothing of the dead
    # scheduler; the process goes on.
    out = gui.ok(f"""
    where = '{where}'
    log = []
    def on_removed(i):
        log.append(('removed', i))
        if where in ('remove callback', 'removal by id'):
            sip.delete(s)
    s = G.TGuiIdleCallbackSupport(on_removed)
    loop = QEventLoop()
    def killer():
        log.append('killer')
        if where == 'idle':
            sip.delete(s)
            return True
        if where == 'nested pass':
            loop.exec()
        if where == 'truth test':
            return Killer()
        if where == 'excepthook':
            sys.excepthook = lambda *exc: sip.delete(s)
            raise ValueError('reported to a hook that destroys the scheduler')
        return False
    def inner():
        log.append('inner')
        sip.delete(s)
        loop.quit()
        return True
    class Killer:
        # The first line of the debug log, or the truth test of the idle's
        # result, destroys the scheduler.
        def write(self, text):
            sys.stdout = sys.__stdout__
            sip.delete(s)
        def __bool__(self):
            sip.delete(s)
            return True
    if where == 'debug log':
        s.SetEnableDebugLogging(True)
        sys.stdout = Killer()
    s.AddCallback(killer, 0)
    if where == 'nested pass':
        s.AddCallback(inner, 0)
    s.AddCallback(lambda: log.append('later') or True, 1)
    if where == 'removal by id':
        print(s.RemoveCallback(1))
    passes(3)
    print(log, sip.isdeleted(s))
    """)
    assert out.strip() == expected


def test_ids_of_finished_idles_do_not_accumulate(gui):
    # Every idle that ends by returning false leaves nothing behind, so the
    # process does not grow with the number of idles that ever ran.
    out = gui.ok("""
    s = G.TGuiIdleCallbackSupport(lambda i: None)
    def rss():
        with open('/proc/self/statm') as f:
            return int(f.read().split()[1]) * 4096
    done = lambda: False
    def batch():
        for _ in range(10000):
            s.AddCallback(done, 0)
        passes(1)
    batch()
    before = rss()
    for _ in range(10):
        batch()
    print(rss() - before)
    """)
    # 100000 leaked entries would take about 7 MB.
    assert int(out) < 2 * 1024 * 1024


@pytest.mark.parametrize("call, error", [
    ("G.TGuiIdleCallbackSupport()", "TGuiIdleCallbackSupport(callback: object)"),
    ("s.AddCallback(print, 'x')",
     "AddCallback(self, callback: object, priority: int): argument 2 has unexpected type 'str'"),
    ("s.AddCallback(print)", "AddCallback(self, callback: object, priority: int)"),
    ("s.AddCallback(print, 2**31)", "OverflowError"),
    ("s.RemoveCallback(-1)", "OverflowError"),
    ("s.RemoveCallback(None)", "RemoveCallback(self, idle_id: int)"),
    ("s.SetBlocked('yes')", "SetBlocked(self, blocked: bool)"),
    ("dead.AddCallback(print, 1)",
     "wrapped C/C++ object of type TGuiIdleCallbackSupport has been deleted"),
])
def test_bad_arguments(gui, call, error):
    out = gui.ok(f"""
    s = G.TGuiIdleCallbackSupport(None)
    dead = G.TGuiIdleCallbackSupport(None)
    sip.delete(dead)
    try:
        {call}
    except (TypeError, OverflowError, RuntimeError) as e:
        print(type(e).__name__, e)
    """)
    assert error in out


def test_non_callable_idle_is_removed_with_its_error(gui):
    proc = gui.run(SCHEDULER, """
    i = s.AddCallback(42, 0)
    passes(2)
    print(removed, s.RemoveCallback(i))
    """)
    assert proc.returncode == 0
    assert proc.stdout.strip() == "[1] False"
    assert "TypeError: 'int' object is not callable" in proc.stderr
