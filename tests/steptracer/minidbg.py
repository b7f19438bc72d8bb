"""A small debugger on the tracer, run inside the interpreter under test.

Runs a target script under steptracer, answers each stop with the next of a
list of step commands, and prints the events it saw as JSON on the last line
of its output.  Works on Python 2.7 and 3.x.
"""
import dis
import json
import os
import sys
import threading
import time

import steptracer as st

try:
    import builtins
except ImportError:  # Python 2
    import __builtin__ as builtins

# The interpreter's own import function, taken before any hook is placed.
DEFAULT_IMPORT = builtins.__import__

THIS_FILE = os.path.abspath(__file__)
if THIS_FILE.endswith(("c", "o")):
    THIS_FILE = THIS_FILE[:-1]


class MiniDebugger(object):
    def __init__(self, target, commands=(), exception_mode=0, idle_period=0.0,
                 record_idle=False, thread_hooks=True):
        self.target = os.path.abspath(target)
        self.commands = list(commands)
        self.events = []
        self.exception_mode = exception_mode
        self.idle_period = idle_period
        self.record_idle = record_idle
        self.idle_calls = 0
        self.thread_hooks = thread_hooks
        self.lock = threading.Lock()

    # -- callbacks -----------------------------------------------------------
    def _where(self, frame):
        return [frame.f_code.co_name, frame.f_lineno]

    def _own(self, frame):
        return os.path.abspath(frame.f_code.co_filename) == self.target

    def _next_command(self, frame=None):
        cmd = self.commands.pop(0) if self.commands else "continue"
        if cmd == "out_to_caller":
            st.step_out_to_frame(frame.f_back)
        elif isinstance(cmd, list):
            getattr(st, cmd[0])(*cmd[1:])
        else:
            {"into": st.step_into, "over": st.step_over, "out": st.step_out,
             "continue": st.continue_run, "stop": st.stop,
             "over_line": st.step_over_line}[cmd]()

    def line_cb(self, frame):
        if not self._own(frame):
            st.continue_run() if not self.commands else st.step_into()
            return
        self.events.append(["line"] + self._where(frame) + [self._thread()])
        self._next_command(frame)

    def return_cb(self, frame, value):
        if not self._own(frame):
            return
        self.events.append(["return"] + self._where(frame) + [repr(value)])
        self._next_command(frame)

    def exception_cb(self, frame, exc_info):
        if not self._own(frame):
            return
        self.events.append(["exception"] + self._where(frame) + [exc_info[0].__name__])
        self._next_command(frame)

    def quit_cb(self):
        pass

    def idle_cb(self):
        self.idle_calls += 1

    def import_cb(self, module):
        pass

    def checksum_cb(self, filename):
        return None

    def install_thread_hooks(self, install):
        if self.thread_hooks:
            threading.settrace(st.bootstrap_new_thread if install else None)

    def _thread(self):
        name = threading.current_thread().name
        return "main" if name == "MainThread" else "other"

    # -- running -------------------------------------------------------------
    def init(self):
        st.init(self.idle_period, self.exception_mode, self.install_thread_hooks,
                self.checksum_cb, self.idle_cb, self.line_cb, self.return_cb,
                self.exception_cb, self.quit_cb, self.import_cb, DEFAULT_IMPORT,
                {THIS_FILE: 1})

    def run(self):
        with open(self.target) as f:
            code = compile(f.read(), self.target, "exec")
        globs = {"__name__": "__main__", "__file__": self.target}
        st.start_trace()
        try:
            exec(code, globs)
        except BaseException as exc:
            self.events.append(["uncaught", type(exc).__name__])
        st.stop_trace()
        return globs


def wait_until(cond, limit=60.0):
    """Polls cond() until it holds or `limit` seconds have passed and returns
    its last value: the limit only keeps a broken run from hanging, the test
    never leans on it."""
    deadline = time.time() + limit
    while True:
        value = cond()
        if value or time.time() > deadline:
            return value
        time.sleep(0.01)


# Where another thread waits for the tracer's mutex, seen from a thread that
# holds it.  The looking thread runs, so the other has given up the
# interpreter lock; from the instruction its innermost frame shows as its last
# (a call into the tracer, or the first of a line whose event waits) to its
# wait for the mutex it gives the lock up nowhere else (no Python code runs on
# the way), so it is in that wait.  Its line alone shows less: a frame shows
# the line from the line's event on, before the line's call is made.
def _frame_at(ident, name, line):
    frame = sys._current_frames().get(ident)
    if frame is None or frame.f_code.co_name != name or frame.f_lineno != line:
        return None
    return frame


def in_call(ident, name, line):
    """Whether the thread's innermost frame, of function `name`, is in a call
    made at `line`."""
    frame = _frame_at(ident, name, line)
    if frame is None or frame.f_lasti < 0:
        return False
    op = frame.f_code.co_code[frame.f_lasti]
    return dis.opname[op if isinstance(op, int) else ord(op)].startswith("CALL")


def in_line_event(ident, name, line):
    """Whether the thread's innermost frame, of function `name`, is at the
    first instruction of `line`: in the line's event where that event waits
    (past it, the frame shows the same until its next instruction)."""
    frame = _frame_at(ident, name, line)
    return frame is not None and frame.f_lasti in [
        offset for offset, at in dis.findlinestarts(frame.f_code) if at == line]


def report(**extra):
    out = dict(extra)
    sys.stdout.write("\nRESULT:" + json.dumps(out) + "\n")
    sys.stdout.flush()
