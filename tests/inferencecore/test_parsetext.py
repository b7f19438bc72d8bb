"""ParseTextToNode (the Python function and the typed entry) and
_DbgDisableTimeChecks."""
import os
import random

import pytest

import duvadera.inferencecore as ic
import duvadera.treeinspect as ti
import inferfamily_probe as probe
import singleton
from tarvtest import fuzz_call, python_ok


class Recorder:
    """An analyzer that records the token lists it is given."""

    def __init__(self, answer=None, error=None):
        self.seen, self.answer, self.error = [], answer, error

    def ParseTokenListToNode(self, toks, in_async_def):
        self.seen.append((toks, in_async_def))
        if self.error is not None:
            raise self.error
        return self.answer


# (text, the class of the node, or None)
TEXTS = [
    ("x[]", None), ("a.b[].c", None), ("[][]", None), ("[] + x[]", None),
    ("[]", ti.CAtom), ("[ ]", ti.CAtom), ("'[]'", ti.CStringLiteral), ("f('[]')[0]", ti.CAtomExpr),
    ("", None), ("   ", None), ("1 +", None), ("a + b", ti.COperatorExpression),
    (b"a + b", ti.COperatorExpression), ("x = 1", ti.CNode), ("lambda: 0", ti.CNode),
    # An empty list after an operator or a keyword is no iteration subscript;
    # after a name, a literal or a bracket it is one.
    ("[2] + []", ti.COperatorExpression), ("[1] if c else []", ti.CIfElseExpression),
    ("x if c else[]", ti.CIfElseExpression), (b"a or []", ti.CNode), ("'s'[]", None),
    ("f()[]", None), ("a + (b)[]", None), ("ielse[]", None),
]


@pytest.mark.parametrize("text, cls", TEXTS, ids=[repr(t[0]) for t in TEXTS])
def test_parse_text_to_node(mgr, text, cls):
    node = ic.ParseTextToNode(text=text)
    assert node is None if cls is None else isinstance(node, cls)


def test_refused_text_is_not_tokenized(mgr):
    mgr.fPyiLogicalAnalyzer = recorder = Recorder("node")
    for text in ("x[]", "a.b[].c", "[][]", ""):
        assert ic.ParseTextToNode(text) is None
    assert recorder.seen == []
    assert ic.ParseTextToNode("a [ 1 ] ") == "node"
    assert recorder.seen == [(["a", "[", "1", "]"], False)]


@pytest.mark.parametrize("error", [ValueError("bad"), SyntaxError("x"), RecursionError(),
                                   MemoryError()])
def test_parser_errors_give_none(mgr, error):
    mgr.fPyiLogicalAnalyzer = Recorder(error=error)
    assert ic.ParseTextToNode("a") is None


def test_interrupts_pass(mgr):
    mgr.fPyiLogicalAnalyzer = Recorder(error=KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        ic.ParseTextToNode("a")


def test_missing_analyzer_gives_none_and_missing_registry_raises(mgr, monkeypatch):
    del mgr.fPyiLogicalAnalyzer
    assert ic.ParseTextToNode("a") is None
    singleton.GetSingletons().fAnalysisMgr = None
    assert ic.ParseTextToNode("a") is None              # None has no analyzer either

    def broken():
        raise LookupError("no registry")
    monkeypatch.setattr(singleton, "GetSingletons", broken)
    with pytest.raises(LookupError):
        ic.ParseTextToNode("a")


def test_bad_text(mgr):
    with pytest.raises(TypeError):
        ic.ParseTextToNode(None)
    with pytest.raises(TypeError):
        ic.ParseTextToNode()
    with pytest.raises(TypeError):
        ic.ParseTextToNode("a", "b")


@pytest.mark.native
def test_deep_long_and_random_text(mgr):
    for depth in (50, 1000, 100000):
        fuzz_call(ic.ParseTextToNode, "(" * depth + "1" + ")" * depth, expect=())
    assert ic.ParseTextToNode("(" * 100000 + "1" + ")" * 100000) is None
    node = ic.ParseTextToNode("a+" * 100000 + "a")
    assert node is None or isinstance(node, ti.CNode)
    rng = random.Random(int(os.environ.get("INFERENCECORE_FUZZ_SEED", "7")))
    for _ in range(int(os.environ.get("INFERENCECORE_FUZZ_ROUNDS", "3000")) // 10):
        text = bytes(rng.randrange(256) for _ in range(rng.randrange(60)))
        node = fuzz_call(ic.ParseTextToNode, text, expect=(UnicodeDecodeError,))
        assert node is None or isinstance(node, (ti.CNode, UnicodeDecodeError))


@pytest.mark.native
def test_typed_entry(mgr):
    # The probe calls each typed entry with None: ParseTextToNode is the sixth.
    assert probe.call_entries()[5][0] == "TypeError"


def test_dbg_disable_time_checks_lifts_the_budget():
    out = python_ok("""
        import time, singleton
        import duvadera.inferencecore as ic, duvadera.inferencestate as st
        import duvadera.symboldata as sd
        from duvadera.inferencer import CPythonEngine
        from duvadera.manager import CAnalysisFactory, CAnalysisManager
        mgr = CAnalysisManager(CAnalysisFactory())
        mgr.fLocCache = sd.CLocationCache(mgr)
        singleton.GetSingletons().fAnalysisMgr = mgr
        core = CPythonEngine().CreateCoreImpl(mgr)
        mgr.fInferenceCore = core._fPyEngine
        before = core.NewContext()
        print(ic._DbgDisableTimeChecks(), st.kMaxInferenceTime)
        ctx = core.NewContext()
        print(round(ctx.end_time - ctx._fStartTime, 3), round(before.end_time - time.time()) < 5)
        try:
            ic._DbgDisableTimeChecks(1)
        except TypeError:
            print("TypeError")
    """)
    assert out.split() == ["None", "86400.0", "86400.0", "True", "TypeError"]
