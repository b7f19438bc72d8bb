"""Runtime support: override dispatch, conversions, assertions flag, recursion
guard, C++ exception barrier and pickling helpers."""
import asyncio
import hashlib
import pickle
import subprocess
import sys
import weakref

import pytest

import pyrt_probe as p
from tarvtest import python_ok, run_python

pytestmark = pytest.mark.native


class Overrides(p.CProbeBase):
    def Describe(self, suffix=None):
        return "python " + str(suffix)


class Inherits(p.CProbeBase):
    pass


class Extends(p.CProbeBase):
    def Describe(self, suffix=None):
        return "extended " + super().Describe(suffix)


def test_method_table_dispatch_honours_python_overrides():
    assert p.call_describe(p.CProbeBase(), 1) == "native pyrt_probe.CProbeBase 1"
    assert p.call_describe(Inherits(), 2).startswith("native ")
    assert p.call_describe(Overrides(), 3) == "python 3"
    assert p.call_describe(Extends(), 5) == "extended native Extends 5"
    o = Inherits()
    o.Describe = lambda suffix: "instance " + str(suffix)
    assert p.call_describe(o, 4) == "instance 4"
    # Python code reaches the native method of a class that does not override it.
    assert Inherits().Describe("x").startswith("native ")
    # Instances of a native class with an instance dictionary can carry one too.
    native = p.CProbeBase()
    assert p.call_describe(native, 6).startswith("native ")
    native.Describe = lambda suffix: "own " + str(suffix)
    assert p.call_describe(native, 6) == "own 6"


@pytest.mark.parametrize("cls", [Inherits, Overrides])
def test_subclass_instances_keep_their_class_reference_count(cls):
    before = sys.getrefcount(cls)
    for _ in range(1000):
        p.call_describe(cls(), None)
    assert sys.getrefcount(cls) == before


@pytest.mark.parametrize("func, value, expected", [
    (p.to_ssize, 2**63 - 1, 2**63 - 1), (p.to_ssize, -2**63, -2**63), (p.to_ssize, True, 1),
    (p.to_ssize_truncating, 3.9, 3), (p.to_ssize_truncating, -3.9, -3), (p.to_ssize_truncating, 7, 7),
    (p.to_int, -2**31, -2**31), (p.to_int_truncating, 2.5, 2),
    (p.to_char, -128, -128), (p.to_char, 127, 127), (p.to_uchar, 0, 0), (p.to_uchar, 255, 255),
])
def test_conversions(func, value, expected):
    assert func(value) == expected


@pytest.mark.parametrize("func, value, exc, message", [
    (p.to_ssize, 2**63, OverflowError, None),
    (p.to_ssize, 1.5, TypeError, None),
    (p.to_ssize, "1", TypeError, None),
    (p.to_ssize_truncating, "1", TypeError, "an integer is required"),
    (p.to_ssize_truncating, float("inf"), OverflowError, None),
    (p.to_int, 2**31, OverflowError, "value too large to convert to int"),
    (p.to_char, 128, OverflowError, "value too large to convert to char"),
    (p.to_char, -129, OverflowError, "value too large to convert to char"),
    (p.to_char, 2**80, OverflowError, "value too large to convert to char"),
    (p.to_uchar, 256, OverflowError, "value too large to convert to unsigned char"),
    (p.to_uchar, -1, OverflowError, "can't convert negative value to unsigned char"),
    (p.to_uchar, -2**80, OverflowError, "can't convert negative value to unsigned char"),
])
def test_conversion_errors(func, value, exc, message):
    with pytest.raises(exc) as info:
        func(value)
    if message:
        assert str(info.value) == message


@pytest.mark.parametrize("flags, expected", [((), "True"), (("-O",), "False"), (("-OO",), "False")])
def test_assertions_follow_the_optimisation_flag(flags, expected):
    out = python_ok("import pyrt_probe; print(pyrt_probe.assertions_enabled())", *flags)
    assert out.strip() == expected


def nested(depth):
    o = []
    for _ in range(depth):
        o = [o]
    return o


def test_recursion_guard():
    assert p.nesting_depth(nested(50)) == 51
    with pytest.raises(RecursionError):
        p.nesting_depth(nested(100000))


def reachable_python_depth():
    def down(n):
        try:
            return down(n + 1)
        except RecursionError:
            return n
    return down(0)


def test_recursion_guard_shares_the_interpreter_depth():
    # Guarded levels step the interpreter's own counter: every walk, deep or
    # refused, gives back each level it took, and a walk started deep in
    # Python gets only what the limit leaves.
    before = reachable_python_depth()
    for _ in range(300):
        with pytest.raises(RecursionError, match="exceeded while measuring nesting"):
            p.nesting_depth(nested(100000))
        assert p.nesting_depth(nested(20)) == 21
    assert reachable_python_depth() == before

    def at(depth, n):
        return p.nesting_depth(nested(n)) if depth == 0 else at(depth - 1, n)
    assert at(before - 60, 20) == 21
    with pytest.raises(RecursionError):
        at(before - 60, 200)
    assert reachable_python_depth() == before


def test_recursion_guard_has_a_hard_limit():
    # A raised interpreter limit must not let the walk overflow the C stack.
    code = ("import sys, pyrt_probe\nsys.setrecursionlimit(10**8)\no = []\n"
            "for _ in range(10**6): o = [o]\n"
            "try:\n pyrt_probe.nesting_depth(o)\nexcept RecursionError:\n print('refused')\n")
    assert python_ok(code).strip() == "refused"


DAEMONS_IN_GUARDED_CALLS = """
import threading, time, pyrt_probe

def work():
    return sum(range(200))

def loop():
    while True:
        pyrt_probe.call_guarded(work)

for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.3)
"""


def test_exit_while_daemon_threads_hold_guards_in_callbacks(exits_cleanly):
    # Shutdown ends the threads inside work(); the unwind runs the guard's and
    # the reference's destructors, also after the interpreter has forgotten
    # which thread state is whose. They must leave the interpreter alone.
    exits_cleanly(DAEMONS_IN_GUARDED_CALLS)


@pytest.mark.parametrize("kind, exc, message", [
    ("bad_alloc", MemoryError, ""),
    ("runtime", RuntimeError, "internal error: probe failure"),
    ("int", RuntimeError, "internal error: unknown C++ exception"),
])
def test_cpp_exceptions_become_python_errors(kind, exc, message):
    with pytest.raises(exc) as info:
        p.throw(kind)
    assert str(info.value) == message
    assert p.throw("none") is None


def test_guard_macros():
    assert p.guarded_throw(False) is None
    with pytest.raises(RuntimeError, match="^internal error: guarded$"):
        p.guarded_throw(True)


def field_checksums(names):
    text = " ".join(names).encode()
    return tuple(int(getattr(hashlib, algo)(text).hexdigest()[:7], 16) for algo in ("sha256", "sha1", "md5"))


class RecordSub(p.CProbeRecord):
    pass


def test_pickle_round_trip():
    assert p.record_checksums() == field_checksums(["alpha", "beta"])
    r = pickle.loads(pickle.dumps(p.CProbeRecord([1, 2], "x")))
    assert type(r) is p.CProbeRecord and (r.alpha, r.beta) == ([1, 2], "x")
    s = RecordSub(1, 2)
    s.extra = 3
    reduced = s.__reduce__()
    assert reduced[1] == (RecordSub, p.record_checksums()[0], None)
    assert reduced[2] == (1, 2, {"extra": 3})
    assert type(pickle.loads(pickle.dumps(s))) is RecordSub


@pytest.mark.parametrize("which", [0, 1, 2])
def test_reconstructor_accepts_the_three_checksums(which):
    r = p.reconstruct_record(p.CProbeRecord, p.record_checksums()[which], ("a", "b"))
    assert (r.alpha, r.beta) == ("a", "b")


def test_reconstructor_refuses_other_field_lists():
    sums = p.record_checksums()
    with pytest.raises(pickle.PickleError) as info:
        p.reconstruct_record(p.CProbeRecord, 0x1234567, ("a", "b"))
    assert str(info.value) == "Incompatible checksums (0x1234567 vs (0x%x, 0x%x, 0x%x) = (alpha, beta))" % sums
    # No initialiser runs and a None state leaves the fresh object alone.
    r = p.reconstruct_record(p.CProbeRecord, sums[0], None)
    assert (r.alpha, r.beta) == (None, None)
    with pytest.raises(TypeError):
        p.reconstruct_record(5, sums[0], None)


@pytest.mark.parametrize("cls", [int, bytes, p.CProbeBase])
def test_reconstructor_refuses_classes_of_another_layout(cls):
    # A pickle is untrusted: naming another class must not let the state be
    # written into an object of another layout.
    with pytest.raises(TypeError, match="is not a subtype of pyrt_probe.CProbeRecord"):
        p.reconstruct_record(cls, p.record_checksums()[0], ("a", "b"))

    class Forged:
        def __reduce__(self):
            return p.reconstruct_record, (cls, p.record_checksums()[0], ("a", "b"))
    with pytest.raises(TypeError, match="is not a subtype"):
        pickle.loads(pickle.dumps(Forged()))
    with pytest.raises(TypeError, match=r"^Expected CProbeRecord, got (pyrt_probe\.)?%s$" % cls.__name__):
        p.reconstruct_record_expected(cls, p.record_checksums()[0], ("a", "b"))


def test_finalizer_of_a_described_class_runs_before_its_fields_go():
    class Sub(p.CProbeFinal):
        pass

    del p.finalized[:]
    p.CProbeFinal("a")
    Sub("b")
    p.CProbeFinal("keep")
    kept = p.finalized.pop()
    assert p.finalized == ["a", "b", "keep"] and type(kept) is p.CProbeFinal
    del p.finalized[:]
    del kept  # finalised once only
    assert p.finalized == []


def test_dictionary_over_a_base_made_elsewhere_is_released():
    class Held:
        pass

    obj, held = p.CProbeRecordDict(), Held()
    obj.held = held
    ref = weakref.ref(held)
    del obj, held
    assert ref() is None


def test_exit_while_daemon_threads_call_through_a_guard():
    # Shutdown ends the threads with a forced unwind, which may run after the
    # interpreter is gone; the guard's destructor must leave it alone then.
    code = ("import threading, time, pyrt_probe\n"
            "def loop():\n"
            "    while True: pyrt_probe.call_guarded(lambda: sum(range(50)))\n"
            "for _ in range(4): threading.Thread(target=loop, daemon=True).start()\n"
            "time.sleep(0.3)\n")
    for _ in range(12):
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, (r.returncode, r.stderr)


@pytest.mark.parametrize("exc, interrupts", [
    (KeyboardInterrupt, True), (SystemExit(2), True), (GeneratorExit(), False),
    (asyncio.CancelledError(), False), (ValueError, False), (KeyError("k"), False),
    (StopIteration(), False), (None, False)])
def test_interruptions_are_ctrl_c_and_exit_requests(exc, interrupts):
    assert p.is_interruption(exc) is interrupts


def raiser(exc):
    def fail():
        raise exc
    return fail


def test_a_dropped_failure_is_cleared():
    assert p.call_dropping_failure(raiser(ValueError("dropped"))) is True
    assert p.call_dropping_failure(lambda: None) is False
    assert sys.exc_info() == (None, None, None)


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3)], ids=lambda e: type(e).__name__)
def test_a_dropped_interruption_is_raised_again(exc):
    """Cleared where it could not be passed on, it is raised as soon as Python
    code runs again on the main thread, traceback and all: Ctrl-C stops."""
    with pytest.raises(type(exc)) as info:
        p.call_dropping_failure(raiser(exc))
        for _ in range(1000):
            pass
        pytest.fail("the interruption was lost")
    assert info.value is exc
    assert "fail" in [f.name for f in info.traceback]
    # Once raised, it is gone: nothing more comes.
    for _ in range(1000):
        pass


def test_an_interruption_dropped_on_another_thread_stays_there():
    """As Python drops a thread's SystemExit, the runtime does not raise a
    thread's interruption in the main thread."""
    out = python_ok("""
        import threading
        import pyrt_probe as p
        t = threading.Thread(target=p.call_dropping_failure, args=(lambda: exit(4),))
        t.start()
        t.join()
        for _ in range(100000):
            pass
        print("went on")
    """)
    assert out.strip() == "went on"


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["plain", "-O"])
def test_a_dropped_interruption_ends_the_program(flags):
    """A real SIGINT raised inside a callback whose failure is dropped."""
    proc = run_python("""
        import signal
        import pyrt_probe as p
        p.call_dropping_failure(lambda: signal.raise_signal(signal.SIGINT))
        print("went on")
    """, *flags)
    assert proc.returncode == -2 and "went on" not in proc.stdout
    assert proc.stderr.rstrip().endswith("KeyboardInterrupt")
