"""Hostile partners and arguments: a partner module that is empty, an entry
that is no capsule or carries another text, a non-type or a type without a
table under a class name, a class smaller than the header: the import fails
with its message, never a crash. Wrong arguments get TypeErrors."""
import os
import random

import pytest

import duvadera.canonicalize as cz
import duvadera.inferencecore as ic
import duvadera.literaleval as le
import duvadera.scanscheduler as sch
import duvadera.symboldata as sd
from tarvtest import fuzz_call, run_python

# Hostile partners and arguments meet the native checks in every case.
pytestmark = pytest.mark.native

# Puts a fake duvadera.canonicalize (set up by `body`) in sys.modules, then
# imports the inference core, which binds its entry ResolvedReducer and its
# class CResolvedReducer.
FAKE = """
import sys, types, ctypes
fake = types.ModuleType("duvadera.canonicalize")
def capsule(text):
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    keep.append(text)
    return new(1, text, None)
keep = []
%s
sys.modules["duvadera.canonicalize"] = fake
try:
    import duvadera.inferencecore
except Exception as exc:
    print(type(exc).__name__ + ": " + str(exc))
"""

SIG = b"PyObject * (PyObject * engine, int keep_hints, int keep_any)"
BAD_PARTNERS = [
    ("", "ImportError", "duvadera.canonicalize"),
    ("fake.__typed_entries__ = {'ResolvedReducer': 1}", "ImportError",
     "typed entry 'ResolvedReducer' of module 'duvadera.canonicalize' has signature '?'"),
    ("fake.__typed_entries__ = {'ResolvedReducer': capsule(b'int (void)')}", "ImportError",
     "has signature 'int (void)', expected"),
    ("fake.__typed_entries__ = {'ResolvedReducer': capsule(%r)}\nfake.CResolvedReducer = 1" % SIG,
     "TypeError", "duvadera.canonicalize.CResolvedReducer is not a class"),
    ("fake.__typed_entries__ = {'ResolvedReducer': capsule(%r)}\n"
     "fake.CResolvedReducer = type('T', (), {'__slots__': tuple('s%%d' %% i for i in range(9))})"
     % SIG, "RuntimeError", "invalid vtable found for imported type"),
    ("fake.__typed_entries__ = {'ResolvedReducer': capsule(%r)}\n"
     "fake.CResolvedReducer = type('T', (), {'__slots__': ()})" % SIG,
     "ImportError", "smaller than the 24 this module was built for"),
]


@pytest.mark.parametrize("body, kind, text", BAD_PARTNERS)
def test_bad_partner_fails_the_import(body, kind, text):
    proc = run_python(FAKE % body)
    assert proc.returncode == 0, proc.stderr
    first = proc.stdout.splitlines()[0]
    assert first.startswith(kind + ": ") and text in first, first


# (method, arguments, error text)
WRONG_ARGUMENTS = [
    ("ReduceResolved", (frozenset(),), "Argument 'resolved' has incorrect type "
     "(expected set, got frozenset)"),
    ("GetLocForNameInImportNamespace", (b"m", None), "Argument 'mod_name' has incorrect type "
     "(expected str, got bytes)"),
    ("_TypeHintForResolved", (set(), None, b"s", None), "Argument 'scope' has incorrect type "
     "(expected str, got bytes)"),
    ("_SingleResolvedInfo", ("x", None, None), "Argument 'ibytes' has incorrect type "
     "(expected bytes, got str)"),
    ("SingleIterFromLookupResults", ((),), "Argument 'lookup_results' has incorrect type "
     "(expected list, got tuple)"),
    ("Resolve", (None, 1), "Argument 'ctx' has incorrect type "
     "(expected duvadera.inferencestate.CInferContext, got int)"),
    ("Resolve", (), "Resolve() takes at least 1 positional argument (0 given)"),
    ("_PopPrefixesFromWithinTypeHint", (None, None, None),
     "_PopPrefixesFromWithinTypeHint() takes exactly 2 positional arguments (3 given)"),
]


@pytest.mark.parametrize("method, args, text", WRONG_ARGUMENTS)
def test_core_entries_check_their_arguments(method, args, text):
    with pytest.raises(TypeError) as info:
        getattr(ic.CInferenceCore(), method)(*args)
    assert str(info.value) == text


@pytest.mark.parametrize("method, args", [
    ("ReduceResolved", (None,)), ("GetLocForNameInImportNamespace", (None, 1)),
    ("_TypeHintForResolved", (None, 1, None, None)), ("_SingleResolvedInfo", (None, 1, 2)),
    ("SingleIterFromLookupResults", (None,)), ("_PopPrefixesFromWithinTypeHint", (None, 5)),
])
def test_none_passes_the_type_tests(method, args):
    with pytest.raises(NotImplementedError):
        getattr(ic.CInferenceCore(), method)(*args)


VALUES = [None, 0, -1, 2.5, "", "x", b"", b"x", (), [], {}, set(), frozenset(), object(),
          sd.kClassPrefix, 10**30, float("nan")]


CORE_OPERATIONS = ["NewContext", "Resolve", "GetScopeRecord", "GetLocForNameInImportNamespace",
                   "_GetInstanceScopeList", "_SingleResolvedInfo",
                   "_PopPrefixesFromWithinTypeHint", "ReduceResolved", "_TypeHintForResolved",
                   "LookupName", "SingleIterFromLookupResults"]


def test_fuzz_python_entries():
    rng = random.Random(int(os.environ.get("INFERFAMILY_FUZZ_SEED", "23")))
    core = ic.CInferenceCore()
    targets = [getattr(core, m) for m in CORE_OPERATIONS]
    targets += [cz.CResolvedReducer().ReduceResolved, le.CValueFinder().FindValues,
                le.CValueFinder().FindValuesFromNode, cz.ResolvedReducer, le.ValueFinder,
                ic.ParseTextToNode, ic.CClassDetails().SpecializeSingle]
    for _ in range(int(os.environ.get("INFERFAMILY_FUZZ_ROUNDS", "400"))):
        func = rng.choice(targets)
        args = [rng.choice(VALUES) for _ in range(rng.randrange(7))]
        fuzz_call(func, *args, expect=(TypeError, ValueError, NotImplementedError,
                                       OverflowError))


def test_fuzz_scheduler_python_forms():
    # Every Python form of the scan queue and the scheduler, on objects made
    # by __new__ alone: argument conversions never crash.
    rng = random.Random(int(os.environ.get("INFERFAMILY_FUZZ_SEED", "23")))
    targets = [getattr(obj, name) for obj in (sch._CScanQueue.__new__(sch._CScanQueue),
                                              sch.CScanScheduler.__new__(sch.CScanScheduler))
               for name, attr in vars(type(obj)).items()
               if callable(attr) and not name.startswith("__")]
    # The last three: the scheduler's operations for the IDE's own Python code.
    assert len(targets) == 36 + 1 + 40 + 5 + 3
    for _ in range(int(os.environ.get("INFERFAMILY_FUZZ_ROUNDS", "400"))):
        func = rng.choice(targets)
        args = [rng.choice(VALUES) for _ in range(rng.randrange(6))]
        fuzz_call(func, *args, expect=(TypeError, NotImplementedError, OverflowError,
                                       AttributeError, ValueError))
