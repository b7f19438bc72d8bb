"""Exit while daemon threads are inside the evaluator and ParseTextToNode,
which call back into Python (an engine's Resolve, the stub analyzer, the
printing of a message)."""

SCRIPT = """
import io, sys, threading
import duvadera.inferencecore as ic
import duvadera.symboldata as sd
import duvadera.treeinspect as ti
import singleton
from duvadera.inferencer import CPythonEngine
from duvadera.manager import CAnalysisFactory, CAnalysisManager

mgr = CAnalysisManager(CAnalysisFactory())
mgr.fLocCache = sd.CLocationCache(mgr)
mgr.fPyiLogicalAnalyzer = ti.CPGenAnalyzerImpl((3, 11))
singleton.GetSingletons().fAnalysisMgr = mgr
core = CPythonEngine().CreateCoreImpl(mgr)
mgr.fInferenceCore = core._fPyEngine
sys.stdout = io.StringIO()

class Engine(ic.CInferenceCore):
    def NewContext(self, *args):
        return core.NewContext()
    def Resolve(self, fully_scoped, ctx=None):
        sum(range(20))
        return {1}

def Loop(n):
    evaluator = ic.CSimpleConditionEvaluator(Engine())
    i = 0
    while True:
        i += 1
        evaluator.EvaluateSimpleCondition("loc", str(i), b"(hasattr(os,'fork'))", None)
        evaluator.EvaluateSimpleCondition("loc", str(i), b"(sys.version_info>=[3])", None)
        ic.ParseTextToNode("f(x, y)[%d]" % n)

for n in range(4):
    threading.Thread(target=Loop, args=(n,), daemon=True).start()
"""


def test_exit_with_daemon_threads_in_callbacks(exits_cleanly):
    exits_cleanly(SCRIPT)
