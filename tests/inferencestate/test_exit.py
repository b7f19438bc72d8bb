"""Exit while daemon threads are inside context operations that call back
into Python: the clock, the logger's output file, the registry and the
printed chain."""

SCRIPT = """
import io, sys, threading, time
import duvadera._quickops as qo
import duvadera.inferencestate as st
import duvadera.symboldata as sd
import singleton

class Out(io.StringIO):
    def write(self, text):
        sum(range(50))
        return len(text)

class Holder:
    pass

mgr, core = Holder(), Holder()
core.fLog = qo.CLogger("ctx")
core.fLog.SetOutputFile(Out())
mgr.fInferenceCore = core
singleton.GetSingletons().fAnalysisMgr = mgr
# The printed chain and the stack of an abandoned request go nowhere; a
# thread's failure still reaches the real stderr.
sys.stdout = sys.stderr = Out()
threading.excepthook = lambda args: sys.__stderr__.write("thread failed: %r\\n" % (args,))
term = sd.CFullyScopedName(None, "s", "x")

def Work():
    cache = st.CContextAwareCache("c", 50)
    while True:
        top = st.CInferContext(end_time=time.time() + 0.001)
        chain = [top]
        for i in range(20):
            chain.append(chain[-1].SubContext())
            chain[-1].BeginSubStep(term)
            chain[-1].AddScopeSeen("L", str(i))
            chain[-1].OutOfTime()
        chain[-1]._PrintCtxStack()
        chain[-1].MarkIncompleteForRecursiveInference(term)
        cache.StoreCachedResult(len(chain), 1, chain[-1])
        cache.FindCachedResult(len(chain), chain[-1])
        for c in reversed(chain):
            c.Done()

for _ in range(4):
    threading.Thread(target=Work, daemon=True).start()
time.sleep(0.2)
"""


def test_exit_with_daemon_threads_inside_calls(exits_cleanly):
    exits_cleanly(SCRIPT)
