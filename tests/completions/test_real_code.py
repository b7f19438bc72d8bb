"""Answers on constructs of real code, one small file each: the names that
completing `probe.` must and must not offer, through the engine over
scanned stubs, and the same files through the driver (assertions on)."""
import textwrap

import pytest

from completionruns import DriverNames, ProbeNames
from test_maker import BUILTINS

TYPES = '''
class FunctionType:
    def __call__(self): ...
'''

# (id, source where `probe` is bound to what is completed, must, must not,
# where: through the engine over the stubs above, the driver, or both).
ROWS = [
    ("generator call", '''
        def gen():
            yield 1
        probe = gen()
        ''', {"send", "close", "gi_frame"}, set(), "driver"),  # typeshed's generics
    ("async generator call", '''
        async def agen():
            yield 1
        probe = agen()
        ''', {"asend", "aclose", "ag_frame"}, {"send", "gi_frame"}, "driver"),
    ("function attributes", '''
        def f(a):
            b = 1
            return b
        probe = f
        ''', {"__call__"}, {"a", "b"}, "both"),
    ("property with a setter", '''
        class B:
            @property
            def r(self):
                return 'x'
            @r.setter
            def r(self, value):
                pass
        probe = B().r
        ''', {"upper"}, {"self", "value", "__call__"}, "both"),
    ("annotated self attribute", '''
        class A:
            def __init__(self):
                self.ivar: str
        probe = A()
        ''', {"ivar"}, set(), "both"),
    ("annotated self attribute's type", '''
        class A:
            def __init__(self):
                self.ivar: str
        probe = A().ivar
        ''', {"upper"}, set(), "both"),
    ("class-body hint naming itself", '''
        class Test:
            str: str = 'abc'
        probe = Test.str
        ''', {"upper"}, set(), "both"),
    ("class-body hint bound later", '''
        class L:
            a: str
            str = 3
        probe = L().a
        ''', {"upper"}, set(), "both"),
    ("rebound self", '''
        class Foo:
            def bar(self):
                self = 3
                self.x = 3
            def baz(self):
                self.y = 1
        probe = Foo()
        ''', {"y"}, {"x"}, "both"),
    # 151 f-strings nested: the part too deep is an error token and the
    # lines after it are read as usual.
    ("class after f-strings nested too deeply", "\n        y = " + "f'{" * 151 + "x" + "}'" * 151 + '''
        class K:
            ka = 1
        probe = K
        ''', {"ka"}, set(), "both"),
]


def source(text):
    return textwrap.dedent(text).lstrip("\n")


ENGINE_ROWS = [r for r in ROWS if r[4] != "driver"]


@pytest.mark.parametrize("source_text, must, must_not", [r[1:4] for r in ENGINE_ROWS],
                         ids=[r[0] for r in ENGINE_ROWS])
def test_engine_completes_probe(env, source_text, must, must_not):
    env.scan("std/builtins.pyi", BUILTINS)
    env.scan("std/types.pyi", TYPES)
    names = ProbeNames(env, env.scan("proj/mod.py", source(source_text)))
    assert must <= names and not must_not & names, sorted(names)


def test_driver_completes_probe_with_assertions(tmp_path):
    """One run over the rows the driver answers, without -O."""
    root = tmp_path / "proj"
    root.mkdir()
    positions, rows = [], [r for r in ROWS if r[4] != "engine"]
    for i, (_, text, _, _, _) in enumerate(rows):
        body = source(text) + "probe.\n"
        (root / ("row%d.py" % i)).write_text(body)
        positions.append("row%d.py:%d:6" % (i, body.count("\n")))
    got = DriverNames(root, tmp_path / "a.db", positions)
    for (name, _, must, must_not, _), pos in zip(rows, positions):
        assert must <= got[pos] and not must_not & got[pos], (name, sorted(got[pos]))
