"""Destruction by the finalizer, on the main thread when the object was made there."""
import gc
import sys
import threading
import weakref

import pytest

import disposable_probe as probe
import tarvbase.miscutils as miscutils
from guiutils import qt_mainloop
from tarvbase.disposable import CDisposable

pytestmark = pytest.mark.native


class Tracked(CDisposable):
    def __init__(self, log):
        super().__init__()
        self.log = log
        self.connect("destroy", lambda obj: log.append(("destroy", threading.current_thread().name)))

    def _destroy_impl(self):
        self.log.append("hook")


def drop_in_thread(holder):
    # Garbage of earlier tests must not be collected on the other thread.
    gc.collect()
    gc.disable()
    try:
        t = threading.Thread(target=holder.pop, name="freer")
        t.start()
        t.join()
    finally:
        gc.enable()


def test_object_of_the_main_thread_freed_elsewhere_is_destroyed_on_it():
    log = []
    holder = [Tracked(log)]
    ref = weakref.ref(holder[0])
    drop_in_thread(holder)
    assert log == [] and qt_mainloop.NumPending() == 1
    [(func, args)] = qt_mainloop._gPending
    assert func.__self__ is ref() and func.__name__ == "destroy" and args == ()
    del func
    assert qt_mainloop.ProcessPending() == 1
    assert log == [("destroy", "MainThread"), "hook"]
    gc.collect()
    assert ref() is None and log == [("destroy", "MainThread"), "hook"]


def test_native_instance_freed_elsewhere_waits_for_the_main_thread():
    threads = []
    holder = [CDisposable()]
    holder[0].connect("destroy", lambda obj: threads.append(threading.current_thread().name))
    drop_in_thread(holder)
    assert threads == [] and qt_mainloop.NumPending() == 1
    qt_mainloop.ProcessPending()
    assert threads == ["MainThread"]


def test_finalizer_is_visible_and_callable():
    log = []
    obj = Tracked(log)
    obj.__del__()
    assert log == [("destroy", "MainThread"), "hook"]
    obj.__del__()
    assert len(log) == 2


def test_object_freed_on_its_own_main_thread_is_destroyed_at_once():
    log = []
    obj = Tracked(log)
    del obj
    assert log == [("destroy", "MainThread"), "hook"] and qt_mainloop.NumPending() == 0


def test_object_made_on_another_thread_is_destroyed_where_freed():
    log, holder = [], []
    t = threading.Thread(target=lambda: holder.append(Tracked(log)))
    t.start()
    t.join()
    assert probe.flags(holder[0]) == (0, 0)
    drop_in_thread(holder)
    assert log == [("destroy", "freer"), "hook"]


def test_collected_cycle_is_destroyed():
    log = []
    obj = Tracked(log)
    obj.me = obj
    ref = weakref.ref(obj)
    del obj
    gc.collect()
    assert ref() is None and log == [("destroy", "MainThread"), "hook"]


@pytest.mark.parametrize("prepare", ["destroyed", "never-initialised"])
def test_finalizer_does_nothing_for_finished_or_bare_objects(prepare):
    log = []

    class Bare(Tracked):
        def __init__(self):
            self.log = log

    obj = Tracked(log) if prepare == "destroyed" else Bare()
    if prepare == "destroyed":
        obj.destroy()
    before = list(log)
    del obj
    gc.collect()
    assert log == before and qt_mainloop.NumPending() == 0


def test_failing_destroy_is_logged_once_and_never_reaches_the_freer(monkeypatch):
    seen, unraisable = [], []

    class Failing(CDisposable):
        def destroy(self):
            raise ValueError("no")

    monkeypatch.setattr(miscutils, "LogException", lambda: seen.append(sys.exc_info()[1]))
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    try:
        raise KeyError("outer")
    except KeyError:
        obj = Failing()
        del obj
        assert isinstance(sys.exc_info()[1], KeyError)
    assert [type(e) for e in seen] == [ValueError] and unraisable == []


def test_failing_destroy_under_optimisation_is_printed_and_reported(run_py):
    proc = run_py("""
        import sys
        from tarvbase.disposable import CDisposable
        class Failing(CDisposable):
            def destroy(self):
                raise ValueError("finalizer failed")
        hooked = []
        default = sys.unraisablehook
        def hook(u):
            hooked.append(u.exc_type)
            default(u)
        sys.unraisablehook = hook
        obj = Failing()
        del obj
        Failing.destroy = lambda self: sys.exit(3)
        obj = Failing()
        del obj
        print("survived", [e.__name__ for e in hooked])
    """, "-O")
    assert proc.stdout.strip() == "survived ['ValueError', 'SystemExit']"
    assert proc.stderr.count("ValueError: finalizer failed") == 2
    assert "Exception ignored in: <slot wrapper '__del__'" in proc.stderr


def test_failing_log_exception_is_reported_as_unraisable(monkeypatch):
    unraisable = []

    class Failing(CDisposable):
        def destroy(self):
            raise ValueError("no")

    def broken():
        raise RuntimeError("logger down")

    monkeypatch.setattr(miscutils, "LogException", broken)
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    obj = Failing()
    del obj
    [u] = unraisable
    assert u.exc_type is RuntimeError


def test_without_the_main_loop_module_objects_die_where_freed(run_py):
    run_py("""
        import sys, threading
        attempts = []
        class Finder:
            def find_spec(self, name, path=None, target=None):
                if name == "guiutils":
                    attempts.append(name)
                    raise ImportError("no GUI here")
        sys.meta_path.insert(0, Finder())
        import disposable_probe as probe
        from tarvbase.disposable import CDisposable
        log = []
        class T(CDisposable):
            def _destroy_impl(self):
                log.append(threading.current_thread().name)
        holder = [T(), T()]
        t = threading.Thread(target=holder.clear, name="freer")
        t.start(); t.join()
        assert log == ["freer", "freer"], log
        assert attempts == ["guiutils"], attempts
        v = probe.variables()
        assert v["_gTriedToImportQtMainloopMod"] == 1 and v["_gQtMainloopMod"] is None
    """)


def test_interrupted_import_is_tried_again(run_py):
    run_py("""
        import sys
        state = {"n": 0}
        class Finder:
            def find_spec(self, name, path=None, target=None):
                if name == "guiutils":
                    state["n"] += 1
                    if state["n"] == 1:
                        raise KeyboardInterrupt
        sys.meta_path.insert(0, Finder())
        import disposable_probe as probe
        from tarvbase.disposable import CDisposable
        try:
            CDisposable()
        except KeyboardInterrupt:
            pass
        else:
            raise AssertionError("interrupt swallowed")
        assert probe.variables()["_gTriedToImportQtMainloopMod"] == 0
        obj = CDisposable()
        assert state["n"] == 2 and probe.flags(obj) == (0, 1)
    """)


def test_qt_base_without_qobject_is_tried_once(run_py):
    run_py("""
        import sys, types
        reads = []
        class NoQObject(types.ModuleType):
            def __getattr__(self, name):
                reads.append(name)
                raise AttributeError(name)
        import guiutils
        fake = NoQObject("guiutils.qt_base")
        sys.modules["guiutils.qt_base"] = fake
        guiutils.qt_base = fake
        import disposable_probe as probe
        from tarvbase.disposable import CDisposable
        class S(CDisposable):
            def __init__(self):
                super().__init__(("a",))
        s, alive = S(), S()
        s.connect_while_alive("a", print, alive)
        s.connect_while_alive("a", print, alive)
        v = probe.variables()
        assert v["_gTriedToImportQObject"] == 1 and v["_gQObjectClass"] is None
        assert reads.count("QObject") == 1, reads
    """)


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["plain", "optimised"])
def test_finalizers_during_interpreter_shutdown(flags, run_py):
    # The objects live in a module that only the module table holds, so they
    # are freed while the interpreter shuts down.
    proc = run_py("""
        import os, sys, threading, types
        from tarvbase.disposable import CDisposable

        class Holder(CDisposable):
            def __init__(self):
                super().__init__(("a",))

            def _destroy_impl(self, write=os.write):
                write(1, b"hook\\n")

        Holder.class_connect("destroy", lambda obj: obj.emit("a", None))
        def build():
            # Nothing here may stay in the main module's namespace, which the
            # class tables keep alive.
            aux = types.ModuleType("aux")
            sys.modules["aux"] = aux
            aux.keep = [Holder() for _ in range(20)]
            for i, h in enumerate(aux.keep):
                h.connect_while_alive("a", print, aux.keep[i - 1])
                h.connect("a", lambda *args: 1 / 0)
            aux.failing = type("Failing", (CDisposable,), {"destroy": lambda self: 1 / 0})()
            aux.cycle = Holder()
            aux.cycle.me = aux.cycle
            t = threading.Thread(target=lambda: aux.keep.append(Holder()))
            t.start()
            t.join()

        build()
        print("done", flush=True)
    """, *flags)
    lines = proc.stdout.split()
    assert lines[0] == "done" and lines.count("hook") >= 20
    assert "Fatal" not in proc.stderr and "Segmentation" not in proc.stderr


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["plain", "optimised"])
def test_objects_freed_after_the_main_loop_module_is_wiped_die_quietly(flags, run_py):
    # Shutdown wipes module globals, last imported first: a module put in the
    # module table before the main-loop module is imported is wiped after it,
    # so its objects are freed with OnMainThread already None. They are still
    # destroyed, and nothing reaches stderr.
    proc = run_py("""
        import os, sys, types
        holder = types.ModuleType("holder")
        sys.modules["holder"] = holder
        from tarvbase.disposable import CDisposable

        class Sub(CDisposable):
            def _destroy_impl(self, write=os.write):
                write(1, b"hook\\n")

        # The class table keeps Sub, and through it the holder module, alive
        # until the wipe.
        Sub.holder = holder
        Sub().destroy()
        holder.plain = CDisposable()
        holder.plain.connect("destroy", lambda obj, write=os.write: write(1, b"signal\\n"))
        holder.sub = Sub()
        holder.cycle = Sub()
        holder.cycle.me = holder.cycle
        print("made", flush=True)
    """, *flags)
    _, at_exit = proc.stdout.split("made\n")
    assert sorted(at_exit.split()) == ["hook", "hook", "signal"]
    assert proc.stderr == ""
