"""Binding across modules: typed entries, classes, method tables, and each way binding fails."""
import sys
import warnings

import pytest

import duvadera.utf8text as u
import pyrt_probe as p
from tarvtest import assert_exit, python_ok, run_python

pytestmark = pytest.mark.native

UTF8LEN_SIG = "Py_ssize_t (PyObject *, const OptRange *)"


def test_reads_record_fields_directly():
    r = u.TextPosInfo(3, 4, 6)
    assert p.read_textpos(r) == (3, 4, 6)
    r.Advance("é\nab€")
    assert p.read_textpos(r) == (r.lineno, r.char_col, r.utf8_col) == (4, 3, 5)
    with pytest.raises(TypeError, match="^Argument 'r' has incorrect type"):
        p.read_textpos(object())


def test_calls_through_the_method_table():
    r = u.TextPosInfo(1, 1, 1)
    assert p.advance_via_table(r, "ab\r\nc") == 5
    assert p.read_textpos(r) == (2, 1, 1)
    c = p.copy_via_table(r)
    assert c is not r and p.read_textpos(c) == (2, 1, 1)
    with pytest.raises(ValueError):
        p.advance_via_table(r, None)


@pytest.mark.parametrize("args, expected", [((), (0, 0, 0)), ((7,), (7, 0, 0)), ((1, 2, 3), (1, 2, 3))])
def test_typed_entry_with_optional_arguments_record(args, expected):
    r = p.new_textpos(*args)
    assert type(r) is u._CTextPosInfo and p.read_textpos(r) == expected


def test_typed_entries():
    assert p.typed_utf8len("héllo") == 6
    assert p.typed_utf8len("héllo", 1) == 5
    assert p.typed_count_chars("a€😀".encode()) == 3
    assert p.typed_count_chars(b"") == 0
    assert p.typed_adjust("a€b", 1, 1) == 4
    # 255 without an exception is an ordinary byte value.
    assert p.typed_get_one_byte(b"\xff", 0) == 255
    assert p.typed_get_one_byte(b"abc", -1) == 99
    with pytest.raises(IndexError, match="^string index out of range$"):
        p.typed_get_one_byte(b"abc", 3)
    with pytest.raises(TypeError, match="^'NoneType' object is not subscriptable$"):
        p.typed_get_one_byte(None, 0)


def test_probe_publishes_the_helper_forms():
    assert p.OrdAt("aé", 1) == 233
    assert p.AdjustUtf8Pos(b"a\xc3\xa9b", 2, 0, 4) == 1
    assert p.BytesFindByte(b"\xff", -1) == 0
    assert p.OrdAt.__module__ == "pyrt_probe"


def test_bind_entry():
    assert p.bind_entry("duvadera.utf8text", "Utf8Len", UTF8LEN_SIG) is True
    with pytest.raises(ImportError) as info:
        p.bind_entry("duvadera.utf8text", "NoSuchThing", "int (int)")
    assert "duvadera.utf8text" in str(info.value) and "NoSuchThing" in str(info.value)
    with pytest.raises(ImportError) as info:
        p.bind_entry("duvadera.utf8text", "Utf8Len", "int (PyObject *)")
    message = str(info.value)
    assert "duvadera.utf8text" in message and "Utf8Len" in message
    assert UTF8LEN_SIG in message and "int (PyObject *)" in message
    with pytest.raises(ImportError):
        p.bind_entry("os", "getcwd", "int (int)")  # a module without an entry table


def test_bind_class_checks():
    size = p.textpos_size()
    assert p.bind_class(u, "_CTextPosInfo", size) is u._CTextPosInfo
    with pytest.raises(ImportError, match="smaller"):
        p.bind_class(u, "_CTextPosInfo", size + 8)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert p.bind_class(u, "_CTextPosInfo", size - 8) is u._CTextPosInfo
    assert [w.category for w in caught] == [RuntimeWarning]
    assert "larger" in str(caught[0].message)
    with pytest.raises(TypeError, match="not a class"):
        p.bind_class(u, "AsUtf8", 0)
    with pytest.raises(ImportError, match="no class 'Nope'"):
        p.bind_class(u, "Nope", 0)
    with pytest.raises(RuntimeError, match="^invalid vtable found for imported type$"):
        collections = sys.modules["collections"]
        p.bind_class(collections, "OrderedDict", collections.OrderedDict.__basicsize__)


def import_probe_with_fault(fault, *flags):
    code = ("try:\n import pyrt_probe\n print('imported')\n"
            "except Exception as e:\n print(type(e).__name__ + ': ' + str(e))\n")
    return run_python(code, *flags, env={"TARV_PROBE_FAULT": fault})


@pytest.mark.parametrize("fault, expected", [
    ("missing_entry", "ImportError: module 'duvadera.utf8text' has no typed entry 'NoSuchEntry'"),
    ("wrong_signature", "ImportError: typed entry 'Utf8Len' of module 'duvadera.utf8text' has signature"),
    ("smaller_size", "ImportError: duvadera.utf8text._CTextPosInfo has instance size"),
    ("missing_vtable", "RuntimeError: invalid vtable found for imported type"),
    ("", "imported"),
])
def test_import_fails_on_each_binding_fault(fault, expected):
    out = assert_exit(import_probe_with_fault(fault))
    assert out.startswith(expected), out


def test_larger_instance_size_only_warns_at_import():
    r = import_probe_with_fault("larger_size")
    assert r.stdout.strip() == "imported"
    assert "RuntimeWarning" in r.stderr and "larger" in r.stderr
    strict = import_probe_with_fault("larger_size", "-W", "error::RuntimeWarning")
    assert strict.stdout.startswith("RuntimeWarning:")


@pytest.mark.parametrize("first", ["a", "b", "c"])
def test_ring_of_modules_imports_from_any_member(first):
    # Three modules binding each other's entries and classes in a cycle.
    code = ("import pyrt_cycle_%s\n"
            "import pyrt_cycle_a as a, pyrt_cycle_b as b, pyrt_cycle_c as c\n"
            "print([m.chain()[:2] for m in (a, b, c)], c.chain()[2][0])\n" % first)
    assert python_ok(code).strip() == "[('a', 'b'), ('b', 'c'), ('c', 'a')] a"


def test_described_fields_start_as_none_are_followed_and_released():
    # CDerived of one ring module derives from the CNode of the next: the
    # instance's field work covers both classes' field tables.
    import gc
    import weakref
    import pyrt_cycle_a as a

    class Value:
        pass

    d = a.CDerived()
    assert (d.fLabel, d.fExtra) == (None, None)
    v, label = Value(), "label %d" % id(d)
    d.fExtra, d.fLabel = v, label
    assert v in gc.get_referents(d) and label in gc.get_referents(d)
    gone = weakref.ref(v)
    del v, d
    assert gone() is None


def test_a_derived_class_without_a_reconstructor_restores_its_base_fields():
    # CDerived pickles as its base CNode (of another module) does; the state
    # is restored into the base's fields, not into the derived class's own.
    import pickle
    import pyrt_cycle_a as a

    d = a.CDerived()
    d.fLabel, d.fExtra = "label", "extra"
    t = pickle.loads(pickle.dumps(d))
    assert (type(t), t.fLabel, t.fExtra) == (a.CDerived, "label", None)
