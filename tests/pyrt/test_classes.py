"""Described classes, binding tables, overridable slots and function rows of the runtime."""
import gc
import pickle
import subprocess
import sys
import textwrap
import weakref

import pytest

import pyrt_classes as p


def run_fresh(code, timeout=60):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout)


def test_new_instance_holds_defaults_and_runs_on_new():
    before = p.news()
    s = p.CShape()
    assert (s.fAny, s.fTuple, s.fStr, s.fPeer, s.fNull) == (None,) * 5
    assert (s.fFlag, s.fSmallFlag, s.fChar, s.fInt, s.fTrunc, s.fReal) == (False, False, 0, 0, 0, 0.0)
    assert s.fSize == 7 and p.news() == before + 1
    assert not hasattr(s, "fHidden")


@pytest.mark.parametrize("field, value, stored", [
    ("fAny", [1], [1]),
    ("fTuple", (1, 2), (1, 2)),
    ("fStr", "é", "é"),
    ("fFlag", [0], True),
    ("fSmallFlag", "", False),
    ("fChar", -128, -128),
    ("fInt", 2**31 - 1, 2**31 - 1),
    ("fTrunc", 3.9, 3),
    ("fReal", 2, 2.0),
])
def test_field_stores_converted_value(field, value, stored):
    s = p.CShape()
    setattr(s, field, value)
    assert getattr(s, field) == stored and type(getattr(s, field)) is type(stored)


@pytest.mark.parametrize("field, value, error, text", [
    ("fTuple", [1], TypeError, "Expected tuple, got list"),
    ("fStr", b"x", TypeError, "Expected unicode, got bytes"),
    ("fPeer", 5, TypeError, "Cannot convert int to pyrt_classes.CShape"),
    ("fChar", 128, OverflowError, "value too large to convert to char"),
    ("fInt", 2**31, OverflowError, "value too large to convert to int"),
    ("fInt", 1.5, TypeError, "integer"),
    ("fReal", "x", TypeError, "must be real number"),
    ("fSize", 3, AttributeError, "not writable"),
])
def test_field_refuses_bad_value(field, value, error, text):
    s = p.CShape()
    old = getattr(s, field)
    with pytest.raises(error, match=text):
        setattr(s, field, value)
    assert getattr(s, field) == old


def test_deleting_object_field_stores_none_and_numeric_field_refuses():
    s = p.CShape()
    s.fTuple = (1,)
    del s.fTuple
    assert s.fTuple is None
    with pytest.raises(NotImplementedError):
        del s.fInt
    s.fStr = "kept"
    with pytest.raises(NotImplementedError):   # an object field that refuses deletion
        del s.fStr
    assert s.fStr == "kept"


def test_instance_field_accepts_subclass_instances():
    s = p.CShape()
    s.fPeer = p.CSquare()
    assert type(s.fPeer) is p.CSquare


def shape_with_everything():
    s = p.CShape()
    s.fAny, s.fTuple, s.fStr, s.fPeer = {"k": 1}, (1,), "text", p.CShape()
    s.fFlag, s.fInt = True, -5
    s.set_hidden("kept")
    s.fChar = 9  # not pickled
    return s


def test_pickle_round_trip_keeps_pickled_fields_and_dict():
    s = shape_with_everything()
    s.extra = [1, 2]
    t = pickle.loads(pickle.dumps(s))
    assert (t.fAny, t.fTuple, t.fStr, t.fFlag, t.fInt, t.hidden(), t.extra) == \
        ({"k": 1}, (1,), "text", True, -5, "kept", [1, 2])
    assert type(t.fPeer) is p.CShape and t.fChar == 0


def test_reduce_state_is_pickled_fields_in_name_order():
    s = shape_with_everything()
    fn, (cls, checksum, state) = s.__reduce__()
    assert fn is p._ReconstructCShape and cls is p.CShape
    assert state[:2] == ({"k": 1}, True) and state[2:4] == ("kept", -5)
    assert len(state) == 7  # no __dict__ entry while the dict is empty


def test_derived_class_pickles_base_fields_and_keeps_its_table():
    q = p.CSquare()
    q.fStr, q.fCorner = "sq", (3, 4)
    t = pickle.loads(pickle.dumps(q))
    assert (type(t), t.fStr, t.fCorner, t.Side()) == (p.CSquare, "sq", (3, 4), 4)
    assert p.scale_via_table(t, 5) == "native 10"


def test_reconstructor_refuses_bad_checksum_and_foreign_class():
    with pytest.raises(pickle.PickleError, match="^Incompatible checksums"):
        p._ReconstructCShape(p.CShape, 1, None)
    checksum = p.CShape().__reduce__()[1][1]
    with pytest.raises(TypeError, match="not a subtype"):
        p._ReconstructCShape(dict, checksum, None)
    with pytest.raises(TypeError, match="Expected tuple"):
        p._ReconstructCShape(p.CShape, checksum, [1])
    with pytest.raises(ValueError, match="fields"):
        p._ReconstructCShape(p.CShape, checksum, (1,))


def test_python_override_wins_through_the_table():
    class Plain(p.CShape):
        pass

    class Over(p.CShape):
        def Scale(self, n):
            return "py %d" % n

    assert p.scale_via_table(p.CShape(), 3) == "native 6"
    assert p.scale_via_table(Plain(), 3) == "native 6"
    assert p.scale_via_table(Over(), 3) == "py 3"
    assert Over().Scale(3) == "py 3" and p.CShape.Scale(Over(), 3) == "native 6"


def test_slot_without_python_method_is_overridden_by_the_name_alone():
    class Plain(p.CShape):
        pass

    class Over(p.CShape):
        def Hidden(self, n):
            return "py %d" % n

    class Broken(p.CShape):
        @property
        def Hidden(self):
            raise KeyError("lookup")

    assert not hasattr(p.CShape(), "Hidden")
    assert [p.hidden_via_table(s) for s in (p.CShape(), Plain(), Over())] == [
        "hidden 2", "hidden 2", "py 2"]
    # A failing look-up is the slot's error, not a silent native call.
    with pytest.raises(KeyError, match="lookup"):
        p.hidden_via_table(Broken())


def test_memoised_override_look_up_follows_class_and_instance_changes():
    class Plain(p.CShape):
        pass

    obj = Plain()
    assert p.scale_memo(obj, 3) == "native 6"
    remembered = p.memo_state()
    assert remembered[0] != 0
    assert p.scale_memo(obj, 3) == "native 6" and p.memo_state() == remembered
    Plain.Scale = lambda self, n: "class %d" % n
    assert p.scale_memo(obj, 3) == "class 3"
    del Plain.Scale
    assert p.scale_memo(obj, 3) == "native 6"
    obj.Scale = lambda n: "instance %d" % n
    assert p.scale_memo(obj, 3) == "instance 3"
    del obj.Scale
    assert p.scale_memo(obj, 4) == "native 8"
    other = Plain()
    other.Scale = lambda n: "other %d" % n
    assert p.scale_memo(other, 1) == "other 1" and p.scale_memo(obj, 1) == "native 2"
    native = p.CShape()  # a native class whose instances carry a dictionary
    assert p.scale_memo(native, 2) == "native 4"
    native.Scale = lambda n: "own %d" % n
    assert p.scale_memo(native, 2) == "own 2"


def test_collector_frees_cycles_through_fields_and_dict():
    s = p.CShape()
    s.fAny = s
    q = p.CSquare()
    q.fCorner = q
    q.me = q
    refs = [weakref.ref(s), weakref.ref(q)]
    del s, q
    gc.collect()
    assert [r() for r in refs] == [None, None]


def test_class_left_untracked_by_the_collector():
    t = p.CText()
    t.fText = "x"
    assert not gc.is_tracked(t) and t.fText == "x"
    # A Python subclass has an instance dict and is tracked: a cycle through
    # it is collected.
    class Sub(p.CText):
        pass

    s = Sub()
    s.me = s
    assert gc.is_tracked(s)
    ref = weakref.ref(s)
    del s
    gc.collect()
    assert ref() is None


def test_long_chain_is_released_without_deep_recursion():
    code = """
        import pyrt_classes as p
        head = p.CSquare()
        cur = head
        for _ in range(1000000):
            nxt = p.CSquare()
            cur.fCorner = nxt
            cur = nxt
        del head, cur, nxt
        print("ok")
    """
    r = run_fresh(code, timeout=120)
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr


@pytest.mark.parametrize("case, bound, error", [
    ("good", True, None),
    ("stale", False, "slot 0 is 'Tag: PyObject \\* \\(CNode \\* self\\)' there, "
                     "'Tag: PyObject \\* \\(CNode \\* self, int extra\\)' here"),
    ("second_fails", False, "has no class 'NoSuchClass'"),
    ("no_module", False, "No module named 'pyrt_no_such_module'"),
])
def test_binding_table_is_all_or_nothing(case, bound, error):
    (node, table), exc = p.bind(case)
    assert (node is not None, table) == (bound, bound)
    if error is None:
        assert exc is None and node.__name__ == "CNode"
    else:
        assert isinstance(exc, ImportError)
        import re
        assert re.search(error, str(exc)), str(exc)


def test_varargs_slot_and_given_wording():
    assert p.varargs(1, 2, 3, key=4) == (1, (2, 3), 4)
    assert p.varargs(1) == (1, (), None)
    with pytest.raises(TypeError, match=r"takes at least 1 positional argument \(0 given\)"):
        p.varargs(key=1)
    # b missing: counted as the first unset parameter, or as the positional arguments given.
    with pytest.raises(TypeError, match=r"\(1 given\)"):
        p.triple_first_unset(a=1, c=3)
    with pytest.raises(TypeError, match=r"\(0 given\)"):
        p.triple_positional(a=1, c=3)


@pytest.mark.parametrize("make", ["name", "bytes_constant"])
def test_call_site_name_is_cached_without_reference_creep(make):
    first = getattr(p, make)()
    count = sys.getrefcount(first)
    for _ in range(1000):
        assert getattr(p, make)() is first
    assert sys.getrefcount(first) == count


def test_call_site_constant_that_cannot_be_made_raises_and_is_made_on_a_later_call():
    # Only the first allocation after the hook fails: the constant's own.
    out = run_fresh("""
        import _testcapi
        import pyrt_classes as p
        for make, text in ((p.name, "probe-name"), (p.bytes_constant, b"probe-bytes")):
            _testcapi.set_nomemory(0, 1)
            try:
                make()
            except MemoryError:
                pass
            else:
                raise SystemExit("made while memory ran out")
            finally:
                _testcapi.remove_mem_hooks()
            first = make()
            if first != text or make() is not first:
                raise SystemExit(f"made {first!r} afterwards")
        print("ok")
    """)
    assert (out.returncode, out.stdout.strip(), out.stderr) == (0, "ok", "")


def test_failed_initialisation_can_be_retried_and_success_is_final():
    code = """
        import sys
        sys._pyrt_classes_fail = True
        try:
            import pyrt_classes
        except ValueError as e:
            print("first:", e)
        sys._pyrt_classes_fail = False
        import pyrt_classes
        print("second:", pyrt_classes.CShape().fSize)
        del sys.modules["pyrt_classes"]
        try:
            import pyrt_classes
        except ImportError as e:
            print("third:", "already initialised" in str(e))
    """
    r = run_fresh(code)
    assert r.stdout.split("\n")[:3] == ["first: asked to fail", "second: 7", "third: True"], r.stderr


def test_ring_binds_late_derived_class_from_any_member():
    for first in "abc":
        code = f"""
            import pyrt_cycle_{first}
            import pyrt_cycle_a as a, pyrt_cycle_b as b, pyrt_cycle_c as c
            print([m.chain()[::3] for m in (a, b, c)])
            print([type(m).__mro__[1].__module__ for m in (a.CDerived(), b.CDerived(), c.CDerived())])
        """
        r = run_fresh(code)
        assert r.returncode == 0, r.stderr
        assert r.stdout.split("\n")[:2] == ["[('a', 2), ('b', 2), ('c', 2)]",
                                            "['pyrt_cycle_b', 'pyrt_cycle_c', 'pyrt_cycle_a']"]


EXIT_WITH_DAEMONS = """
    import threading, time
    import pyrt_classes as p
    def work():
        def callback():
            return sum(range(50))
        while True:
            p.call_back(callback)
    for _ in range(4):
        threading.Thread(target=work, daemon=True).start()
    time.sleep(0.3)
"""


def test_exit_with_daemon_threads_inside_native_calls_back(exits_cleanly):
    # Shutdown ends such threads with a forced unwind through the native frames.
    exits_cleanly(textwrap.dedent(EXIT_WITH_DAEMONS))


@pytest.mark.parametrize("call, expected", [
    (lambda s: s.Plain(1), (1, "-", "-")),
    (lambda s: s.Plain(1, 2, 3), (1, 2, 3)),
    (lambda s: s.Plain(1, c=3), (1, "-", 3)),
    (lambda s: s.Plain(c=3, a=1), (1, "-", 3)),
    (lambda s: p.CShape.Plain(s, 1, 2), (1, 2, "-")),
    (lambda s: s.Keyed(1, c=3), (1, "-", 3)),
    (lambda s: s.Keyed(1, b=2, c=3), (1, 2, 3)),
])
def test_descriptor_rows_fill_slots_as_function_rows(call, expected):
    assert call(p.CShape()) == expected


@pytest.mark.parametrize("call, message", [
    (lambda s: s.Plain(), "Plain() takes at least 1 positional argument (0 given)"),
    (lambda s: s.Plain(1, 2, 3, 4), "Plain() takes at most 3 positional arguments (4 given)"),
    (lambda s: s.Plain(1, a=1), "Plain() got multiple values for keyword argument 'a'"),
    (lambda s: s.Plain(1, d=1), "Plain() got an unexpected keyword argument 'd'"),
    (lambda s: s.Keyed(1, 2), "Keyed() takes exactly 1 positional argument (2 given)"),
    (lambda s: s.Keyed(1), "Keyed() needs keyword-only argument c"),
    (lambda s: p.CShape.Plain(5, 1),
     "descriptor 'Plain' for 'pyrt_classes.CShape' objects doesn't apply to a 'int' object"),
])
def test_descriptor_rows_raise_as_function_rows(call, message):
    with pytest.raises(TypeError) as info:
        call(p.CShape())
    assert str(info.value) == message


def test_descriptor_rows_are_the_interpreters_method_descriptors():
    assert type(p.CShape.Plain) is type(str.join)
    assert p.CShape.Plain.__doc__ == "Slots of a plain list."
    assert p.CShape.Plain.__qualname__ == "CShape.Plain"
    with pytest.raises(SystemError, match="^f: a descriptor row makes methods only$"):
        p.descriptor_function()


def test_methods_of_a_static_class_name_its_module():
    # A static class has no "__module__" in its dictionary; its methods still
    # carry the module its tp_name gives.
    assert "__module__" not in vars(p.CShape) or vars(p.CShape)["__module__"] == "pyrt_classes"
    for name in ("Scale", "hidden", "__reduce__"):
        method = getattr(p.CShape, name)
        assert (method.__module__, method.__qualname__) == ("pyrt_classes", "CShape." + name)


def test_late_state_pickles_an_instance_its_own_field_leads_back_to():
    # A tuple is rebuilt from its items, so the default form would recurse
    # without end; the late form records the instance before its state.
    s = p.CShape()
    s.fAny = (s,)
    with pytest.raises(RecursionError):
        pickle.dumps(s)
    late = p.CLate()
    late.fPeer, late.fCount = (late, "x"), 3
    fn, (cls, checksum, none), state = late.__reduce__()
    assert (fn, cls, none) == (p._ReconstructCLate, p.CLate, None)
    for proto in (0, 2, pickle.HIGHEST_PROTOCOL):
        copy = pickle.loads(pickle.dumps(late, proto))
        assert copy.fPeer[0] is copy and (copy.fPeer[1], copy.fCount) == ("x", 3)
    with pytest.raises(TypeError):
        copy.__setstate__((None, "three"))
    with pytest.raises(ValueError, match="fields"):
        copy.__setstate__((None,))
    with pytest.raises(pickle.PickleError, match="^Incompatible checksums"):
        p._ReconstructCLate(p.CLate, 1, None)
