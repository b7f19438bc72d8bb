"""The file names the tracer gives frames: the choice between the code's and
the namespace's file, and module registration through namespaces."""
import os

import pytest

NAMING = r'''
import os, sys, minidbg, steptracer as st
here = os.path.dirname(os.path.abspath(__file__))
def p(name):
    return os.path.join(here, name)
for name in ("a.py", "b.py"):
    open(p(name), "w").write("x = 1\n")
d = minidbg.MiniDebugger(__file__)
d.init()
def frame_file(code_file, ns_file):
    ns = {"st": st, "sys": sys}
    if ns_file is not None:
        ns["__file__"] = ns_file
    exec(compile("FILE = st.get_frame_file(sys._getframe())", code_file, "exec"), ns)
    return ns["FILE"]
def where(name):
    if name is None or name.startswith(("<", "x-", "/")):
        return name
    return p(name)
R = {}
for key, code_file, ns_file in CASES:
    R[key] = frame_file(where(code_file), where(ns_file))
R["here"] = here
minidbg.report(**R)
'''

CASES = [
    # (key, code file, namespace file, expected: "code", "ns", "ns-source" or a literal)
    ("same_plus_c", "a.py", "a.pyc", "code"),          # equivalent names: the code's
    ("longer_ns", "a.py", "a.py.orig", "code"),         # not equivalent, source exists: the code's
    ("other_compiled", "a.py", "b.pyc", "code"),       # other module's compiled file: the code's
    ("moved_source", "/nonexistent/dir/a.py", "b.pyc", "ns-source"),  # sources moved away
    ("string", "<string>", "b.py", "ns"),
    ("string_no_ns", "<string>", None, "<string>"),
    ("special", "x-tarvide-python-shell://shell/1", "b.py", "x-tarvide-python-shell://shell/1"),
]


@pytest.fixture
def naming(runner):
    return runner.run("CASES = %r\n" % [c[:3] for c in CASES] + NAMING)


@pytest.mark.parametrize("key, code_file, ns_file, expected", CASES, ids=[c[0] for c in CASES])
def test_frame_file_choice(naming, key, code_file, ns_file, expected):
    here = naming["here"]
    want = {"code": os.path.join(here, code_file) if not code_file.startswith("/") else code_file,
            "ns": os.path.join(here, ns_file or ""),
            "ns-source": os.path.join(here, (ns_file or "")[:-1])}.get(expected, expected)
    assert naming[key] == want


def test_overlong_name_is_replaced(runner):
    r = runner.run(r'''
        import sys, minidbg, steptracer as st
        d = minidbg.MiniDebugger(__file__)
        d.init()
        ns = {"st": st, "sys": sys}
        exec(compile("FILE = st.get_frame_file(sys._getframe())", "/" + "x" * 32001, "exec"), ns)
        minidbg.report(file=ns["FILE"])
        ''')
    assert r["file"].endswith("<filename too long>")


MODULE = """
from helper import helped

def func():
    return FILE(sys._getframe())

class C(object):
    def meth(self):
        return FILE(sys._getframe())
"""


def test_module_registration_through_its_namespace(runner):
    runner.write("mod.py", "import sys\n" + MODULE.lstrip("\n"))
    runner.write("helper.py", """
        import sys
        def helped():
            return FILE(sys._getframe())
        """)
    r = runner.run(r'''
        import os, sys, minidbg, steptracer as st
        try:
            import builtins
        except ImportError:
            import __builtin__ as builtins
        builtins.FILE = st.get_frame_file
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import mod, helper     # before init: no import hook registers them
        d = minidbg.MiniDebugger(__file__)
        d.init()
        first = os.path.abspath("first.py")
        mod.__file__ = first
        answers = [st.register_module(mod)]
        mod.__file__ = os.path.abspath("second.py")
        answers.append(st.register_module(mod))   # no force: the first name stays
        minidbg.report(answers=answers, func=mod.func(), meth=mod.C().meth(), helped=mod.helped(),
                       first=first, second=mod.__file__, helper=os.path.abspath("helper.py"))
        ''')
    assert r["answers"] == [r["first"], r["second"]]
    assert r["func"] == r["first"] and r["meth"] == r["first"]
    # a function imported from another module keeps its own file
    assert r["helped"] == r["helper"]
