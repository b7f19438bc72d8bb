"""Exercises the support library through the test-only probe module; runs in
any interpreter from 2.7 to 3.12 and prints one JSON result line."""
from __future__ import print_function

import json
import os
import sys

import xpyprobe as p

try:
    from thread import get_ident
except ImportError:
    from threading import get_ident

PY3 = sys.version_info[0] >= 3
res = {"record": p.record(), "thread_id_ok": p.thread_id() == get_ident()}


def outer():
    return inner()


def inner():
    f = sys._getframe()
    info, line = p.frame_info(f), f.f_lineno
    return [p.frame_back(f).f_code.co_name, p.outermost(f), p.stack_depth() >= 3, info[0] == line,
            info[1] is f.f_code, info[2] is f.f_globals, info[3] == f.f_code.co_filename, info[4] == "inner", info[5]]


res["frames"] = outer()
top = sys._getframe()
while top.f_back is not None:
    top = top.f_back
res["top"] = [p.frame_back(top) is None, p.outermost(top)]


class FrameLike(object):
    f_back = None


class NoBack(object):
    pass


res["framelike"] = [p.frame_back(FrameLike()) is None]
try:
    p.frame_back(NoBack())
    res["framelike"].append("no error")
except AttributeError:
    res["framelike"].append("AttributeError")


def tracer(*args):
    return tracer


here = sys._getframe()
res["trace"] = [p.trace(here, tracer) is tracer, p.trace(here, None) is None]
res["strings"] = [p.strings_equal("ab", "ab"), p.strings_equal("ab", "ac"), p.strings_equal("ab", 1)]
try:
    p.firstlineno(1)
    res["firstlineno"] = "no error"
except AttributeError:
    res["firstlineno"] = "AttributeError"
res["firstlineno_ok"] = p.firstlineno(outer.__code__) == outer.__code__.co_firstlineno
try:
    p.imported("surely_not_imported_xyz")
    res["imported"] = "no error"
except KeyError:
    res["imported"] = "KeyError"
res["imported_sys"] = p.imported("sys") is sys


class Fresh(object):
    kept = [2]

    @property
    def fresh(self):
        return [1]


res["borrow"] = [p.borrow(Fresh(), "kept"), p.borrow(Fresh(), "fresh")]
res["tracing"] = list(p.tracing(2))


def gen():
    yield sys._getframe()


g = gen()
res["suspended"] = p.suspended(next(g))


class BadEq(object):
    def __eq__(self, other):
        raise ValueError("cmp")


res["equal"] = p.equal("a", "a")
try:
    p.equal(BadEq(), BadEq())
    res["equal_error"] = "none"
except ValueError:
    res["equal_error"] = "ValueError"

# Another thread's trace function.
import threading
started, finish = threading.Event(), threading.Event()


def wait():
    started.set()
    finish.wait()


t = threading.Thread(target=wait)
t.start()
started.wait()
res["trace_other"] = list(p.trace_other())
finish.set()
t.join()

# The debug log.
log = open("log.txt", "w")
p.set_log(log, log.fileno())
res["mask"] = p.set_mask(84)
res["outputs"] = [list(p.outputs(log, 2)), list(p.outputs(None, 0xffff)), list(p.outputs(log, 0xffff))]
p.dprintf(4, "core line\n")
p.dprintf(2, "filenames line\n")


class Loud(object):
    def __repr__(self):
        p.dprintf(4, "from inside repr\n")
        return "LOUD"


class BadRepr(object):
    def __repr__(self):
        raise RuntimeError("repr failed")


res["repr_kept"] = [p.dprintf_repr(4, Loud()), p.dprintf_repr(4, BadRepr())]
res["repr1_len"] = p.repr1("x" * 5000)[1]
res["logexc_kept"] = p.log_exception(KeyError)
saved = sys.stderr
sys.stderr = None
p.log_exception(IndexError)
sys.stderr = saved
p.dprintf(4, "after None stderr\n")
p.no_tstate(4, "raw write\n")
res["frame_str_none"] = p.frame_str(None)
ns = {"sys": sys}
exec(compile("\n" * 9 + "def f():\n    x = 1\n    return sys._getframe()\n", "/tmp/a.py", "exec"), ns)
res["frame_str"] = p.frame_str(ns["f"]())
res["check_pystr"] = [p.check_pystr(1), p.check_pystr("plain")]
res["non_ascii_logged"] = p.check_pystr(u"caf\u00e9" if PY3 else "caf\xc3\xa9")
p.set_log(None, -1)
p.no_tstate(4, "not written\n")
res["non_ascii_unlogged"] = p.check_pystr(u"caf\u00e9" if PY3 else "caf\xc3\xa9")
log.close()
with open("log.txt") as f:
    res["log"] = f.read()

# Pathnames.
with open("x.py", "w") as f:
    f.write("")
os.symlink("x.py", "alias.py")
cwd = os.getcwd()
res["absname"] = [p.absname("a/./b/../c") == cwd + "/a/c", p.absname("/x/../y"),
                  p.absname("../" * 40 + "z")]
res["samefile"] = [p.samefile(cwd + "/x.py", cwd + "/alias.py"), p.samefile("/q/m.py", "/q/m.pyc"),
                   p.samefile("/q/m.py", "/q/m.pyx"), p.samefile("", "/q/m.py")]
res["canonical"] = [p.register(cwd + "/alias.pyc", "sum"), p.register(cwd + "/x.py", None),
                    p.lookup("/remote/x.py", "sum"), p.lookup("/remote/x.py", None), p.lookup("<string>", None)]
print("RESULT " + json.dumps(res))
