"""Subinterpreters under the tracer: one in which the debugger's code ran
ends as it does untraced."""
import pytest

# Run in each subinterpreter: its main thread and two threads of its own
# stop through the tracer's breakpointhook (the module is shared with the
# main interpreter), so the debugger's code runs in each of them.
SUB_TARGET = """
import threading, steptracer
def work():
    steptracer.breakpointhook()
threads = [threading.Thread(target=work) for i in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
steptracer.breakpointhook()
"""

DRIVER = """
import minidbg, steptracer as st
try:
    from _testcapi import run_in_subinterp
except ImportError:
    run_in_subinterp = None
# A builtin as the line callback: on 3.12 a main interpreter's function run
# in a subinterpreter may meet the other interpreter's bytecode caches.
d = minidbg.MiniDebugger(%(target)r)
d.line_cb = id
d.init()
code = "exec(compile(open(%%r).read(), %%r, 'exec'))" %% (d.target, d.target)
results = []
st.start_trace()
if run_in_subinterp:
    for i in range(%(rounds)d):
        results.append(run_in_subinterp(code))
st.stop_trace()
minidbg.report(results=results, available=run_in_subinterp is not None)
"""


@pytest.mark.native
def test_subinterpreter_that_ran_debugger_code_ends(runner):
    # The stand-in thread state that takes a thread's asynchronous exceptions
    # while the debugger's code runs for it was kept while its thread lived
    # (and past its end, until a later hold of another thread), and 3.11's
    # watcher of the interpreter's pending request had its state in the
    # interpreter that first needed one: the subinterpreter had a state
    # besides its ending thread's, and its end aborted the process
    # ("Py_EndInterpreter: not the last thread").
    if runner.version < (3, 0):
        pytest.skip("2.7 has no way to run code in a subinterpreter from Python")
    rounds = 10
    path = runner.write("sub.py", SUB_TARGET)
    r = runner.run(DRIVER % dict(target=path, rounds=rounds), timeout=120)
    if not r["available"]:
        pytest.skip("no _testcapi.run_in_subinterp")
    assert r["results"] == [0] * rounds
