"""What the module's import leaves: the budget chosen from the IDE's
debugger, the module function that lifts time checks, and the reasons."""
import pytest

import duvadera.inferencestate as st
import inferfamily_probe as probe
from tarvtest import run_python

# The debugger object the IDE hangs on sys, then the import; prints the
# budget (the shared variable and the module attribute) or the error.
DEBUGGER = """
import sys, types
class Debugger:
    pass
%s
try:
    import duvadera.inferencestate as st, inferfamily_probe as probe
except Exception as exc:
    print(type(exc).__name__, exc)
else:
    print(probe.variables()["kMaxInferenceTime"], st.kMaxInferenceTime)
"""


def Active(result):
    return "sys._tarv_debugger = Debugger()\nDebugger.DebugActive = lambda self: %s" % result


RAISING_LOOKUP = """
class Sys(types.ModuleType):
    @property
    def _tarv_debugger(self):
        raise RuntimeError("no")
sys.__class__ = Sys
"""


@pytest.mark.parametrize("setup, printed", [
    ("", "0.5 0.5"),
    (Active("True"), "2.5 2.5"), (Active("1"), "2.5 2.5"), (Active("[0]"), "2.5 2.5"),
    (Active("False"), "0.5 0.5"), (Active("0"), "0.5 0.5"), (Active("None"), "0.5 0.5"),
    (Active("[]"), "0.5 0.5"),
    (RAISING_LOOKUP, "0.5 0.5"),
    ("sys._tarv_debugger = Debugger()", "AttributeError"),
    (Active("1 / 0"), "ZeroDivisionError"),
    ("class Bad:\n    def __bool__(self): raise KeyError('truth')\n" + Active("Bad()"),
     "KeyError 'truth'"),
])
def test_budget_follows_the_debugger(setup, printed):
    proc = run_python(DEBUGGER % setup)
    assert proc.stdout.strip().startswith(printed), proc.stdout + proc.stderr


def test_disable_time_checks_module_function(registry):
    proc = run_python("""
        import duvadera.inferencestate as st, inferfamily_probe as probe
        import duvadera._quickops as qo
        st._DbgDisableTimeChecks()
        ctx = st.CInferContext(logger=qo.CLogger())
        print(st.kMaxInferenceTime, probe.variables()["kMaxInferenceTime"],
              ctx.end_time - ctx._fStartTime)
    """)
    assert proc.stdout.split() == ["86400.0", "86400.0", "86400.0"], proc.stderr


@pytest.mark.native
def test_shared_variables():
    shared = probe.variables()
    assert shared["kMaxInferenceTime"] == st.kMaxInferenceTime == 0.5
    assert (shared["kMaxTriplesToLookFor"], shared["kLogIndent"]) == (16, "  ")
    assert type(shared["_gUnusedInferContextImpl"]) is list
    ctx = st.CInferContext()
    assert ctx.kOutOfTime is st.CInferContext.kOutOfTime == "out-of-time"
    names = [n for n in vars(st.CInferContext) if n.startswith("k")]
    assert names == ["kOutOfTime", "kRecursiveInference", "kCannotScan", "kTooManyTerms",
                     "kMissingImportStar", "kUnresolvedBaseClass", "kHierarchyTooDeep"]
