"""The nine inference modules bind one another at import, in cycles: any of
them imported first in a fresh interpreter (also under -O), or all of them in
any order, leaves every partner holding the same module objects, classes and
shared variables."""
import random

import pytest

from tarvtest import python_ok, run_python

FAMILY = ["inferencestate", "resultiterators", "scopesweeper", "inferencecore", "specialforms",
          "literaleval", "canonicalize", "completionsmaker", "scanscheduler"]

# Imports the family in the order given on the command line, then prints what
# a partner would find wrong: a module attribute that is not the sys.modules
# object, a natively bound class that is not the module's attribute, a shared
# variable read natively that is not the module's own.
CHECK = """
import importlib, sys
for name in sys.argv[1:]:
    importlib.import_module("duvadera." + name)
import inferfamily_probe as probe
bad = []
for name in %r:
    mod = sys.modules["duvadera." + name]
    for attr, value in vars(mod).items():
        if type(value) is type(sys) and sys.modules.get(value.__name__) is not value:
            bad.append((name, attr))
for qual in probe.sizes():
    mod, cls = qual.split(".")
    if probe.bound_class(qual) is not getattr(sys.modules["duvadera." + mod], cls):
        bad.append(qual)
import duvadera.scopesweeper as ss, duvadera.inferencestate as st
shared = probe.variables()
for state in ("kReadyToScan", "kWaitingForData", "kFinishedScanning", "kTimedOut", "kScanAbandoned"):
    if shared[state] is not getattr(ss, state):
        bad.append(state)
print(bad, shared["kMaxInferenceTime"], st.kMaxInferenceTime, shared["kMaxTriplesToLookFor"])
""" % (FAMILY,)


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["plain", "optimized"])
@pytest.mark.parametrize("first", [pytest.param(FAMILY[0], marks=pytest.mark.native)] + FAMILY[1:])
def test_any_module_first(first, flags):
    out = python_ok(CHECK, *flags, args=[first] + FAMILY)
    assert out.split() == ["[]", "0.5", "0.5", "16"]


@pytest.mark.parametrize("seed", [pytest.param(0, marks=pytest.mark.native)] + list(range(1, 6)))
def test_random_orders(seed):
    order = FAMILY[:]
    random.Random(seed).shuffle(order)
    assert python_ok(CHECK, args=order).split() == ["[]", "0.5", "0.5", "16"]


@pytest.mark.parametrize("debug_active, budget", [
    ("True", 2.5), ("1", 2.5), ("[0]", 2.5),
    ("False", 0.5), ("0", 0.5), ("None", 0.5), ("[]", 0.5),
])
def test_debugger_budget(debug_active, budget):
    out = python_ok("""
        import sys
        class Debugger:
            def DebugActive(self):
                return %s
        sys._tarv_debugger = Debugger()
        import duvadera.inferencestate as st, inferfamily_probe as probe
        print(st.kMaxInferenceTime, probe.variables()["kMaxInferenceTime"])
    """ % debug_active)
    assert out.split() == [str(budget)] * 2


@pytest.mark.parametrize("debugger, outcome", [
    # A first look-up that fails in any way counts as no debugger.
    ("property(lambda self: 1 / 0)", "0.5"),
    # Later failures fail the import.
    ("object()", "AttributeError"),
    ("type('D', (), {'DebugActive': lambda self: 1 / 0})()", "ZeroDivisionError"),
])
def test_debugger_failures(debugger, outcome):
    out = python_ok("""
        import sys, types
        if %(d)r.startswith("property"):
            class Sys(types.ModuleType):
                _tarv_debugger = %(d)s
            sys.modules["sys"].__class__ = Sys
        else:
            sys._tarv_debugger = %(d)s
        try:
            import duvadera.inferencestate as st
            print(st.kMaxInferenceTime)
        except Exception as exc:
            print(type(exc).__name__)
    """ % {"d": debugger})
    assert out.split() == [outcome]


def test_budget_is_shared_by_reference():
    out = python_ok("""
        import duvadera.inferencestate as st, duvadera.inferencecore as ic
        import inferfamily_probe as probe
        ic._DbgDisableTimeChecks()
        print(st.kMaxInferenceTime, probe.variables()["kMaxInferenceTime"])
    """)
    assert out.split() == ["86400.0", "86400.0"]


def test_inferencecore_refuses_a_second_module_object():
    out = python_ok("""
        import importlib, importlib.util
        import duvadera.inferencecore as ic
        print(importlib.reload(ic) is ic)
        spec = importlib.util.find_spec("duvadera.inferencecore")
        other = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(other)
        except RuntimeError:
            print("RuntimeError")
    """)
    assert out.split() == ["True", "RuntimeError"]


def test_import_failure_of_a_partner_fails_every_importer():
    # tarvbase.pyutils without `long`: literaleval cannot be set up, and so
    # no module of its cycle can.
    proc = run_python("""
        import tarvbase.pyutils as pyutils
        del pyutils.long
        import duvadera.inferencestate
    """)
    assert proc.returncode == 1 and "AttributeError" in proc.stderr
