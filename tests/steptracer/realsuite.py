"""Runs one of the interpreter's own test modules, untraced or under the
tracer as a debugger front end drives it, and prints each test's outcome.

    python realsuite.py MODULE plain|traced [TEST_ID_LEFT_OUT ...]

Traced: breakpoints only in a file never executed, the idle thread on, an
idle callback every tenth of a second, each thread's end reported.  Each test's id is printed as it
starts, so that a run killed for hanging names the test that hung; the last
line is "RESULT:" and a JSON map of test id to outcome.  Works on 2.7 and 3.x.
"""
import json
import sys
import threading
import unittest


class Recorder(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super(Recorder, self).__init__(*args, **kwargs)
        self.outcomes = {}

    def startTest(self, test):
        sys.__stdout__.write("START %s\n" % test.id())
        sys.__stdout__.flush()
        super(Recorder, self).startTest(test)

    def addSuccess(self, test):
        super(Recorder, self).addSuccess(test)
        self.outcomes[test.id()] = "ok"

    def addFailure(self, test, err):
        super(Recorder, self).addFailure(test, err)
        self.outcomes[test.id()] = "failed"

    def addError(self, test, err):
        super(Recorder, self).addError(test, err)
        self.outcomes[test.id()] = "error"

    def addSkip(self, test, reason):
        super(Recorder, self).addSkip(test, reason)
        self.outcomes[test.id()] = "skipped"

    def addExpectedFailure(self, test, err):
        super(Recorder, self).addExpectedFailure(test, err)
        self.outcomes[test.id()] = "ok"

    def addUnexpectedSuccess(self, test):
        super(Recorder, self).addUnexpectedSuccess(test)
        self.outcomes[test.id()] = "failed"


def report_thread_exits(st):
    # As a front end's thread hook does: an ended thread's record (and the
    # frames it holds) leaves the tracer's table.
    cls = threading.Thread
    name = "_bootstrap_inner" if hasattr(cls, "_bootstrap_inner") else "_Thread__bootstrap_inner"
    inner = getattr(cls, name)

    def bootstrap_inner(self):
        try:
            inner(self)
        finally:
            st.thread_exiting()
    setattr(cls, name, bootstrap_inner)


def without(suite, leave_out):
    kept = unittest.TestSuite()
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            kept.addTest(without(test, leave_out))
        elif test.id() not in leave_out:
            kept.addTest(test)
    return kept


def main():
    module, mode, leave_out = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    suite = without(unittest.defaultTestLoader.loadTestsFromName("test." + module), leave_out)
    runner = unittest.TextTestRunner(stream=sys.stderr, verbosity=0, resultclass=Recorder)
    if mode == "traced":
        import minidbg
        import steptracer as st
        d = minidbg.MiniDebugger("/nonexistent/never_run.py", idle_period=0.1)
        d.init()
        st.set_break("/nonexistent/never_run.py", "", 1, 1, 0, None, 0)
        st.set_use_idle_thread(1)
        report_thread_exits(st)
        st.start_trace()
    result = runner.run(suite)
    if mode == "traced":
        st.stop_trace()
        st.atexit_func()
    sys.__stdout__.write("\nRESULT:" + json.dumps(result.outcomes) + "\n")
    sys.__stdout__.flush()


if __name__ == "__main__":
    main()
