"""The scanned world of the resolution suite: a small builtins stub, a
package with submodules and a star-import target, a sibling module and a
module that uses them all, scanned whole into the record cache."""
import os

import pytest

from lookupenv import fsn

BUILTINS = '''
class object: ...
class int:
    def __add__(self, other: int) -> int: ...
    real: int
class float: ...
class str:
    def upper(self) -> str: ...
class bytes: ...
class list:
    def __getitem__(self, i) -> int: ...
    def __iter__(self) -> listiter: ...
class listiter:
    def __next__(self) -> str: ...
class tuple: ...
class dict: ...
class set: ...
class property: ...
def len(x) -> int: ...
'''

MOD = '''
import os.path
from pkg import sub
from pkg.sub import Thing
from .sibling import helper
from pkg.star import *

class Base:
    shared: int = 0
    def base_method(self) -> str:
        return 'x'

class C(Base):
    hinted: str
    counter: ClassVar[int]
    def __init__(self):
        self.a = 1
        self.hinted = None
        self.counter = 3
    def m(self) -> str:
        return self.a
    def me(self):
        return self
    @property
    def prop(self) -> float:
        return 1.5
    @property
    def plain_prop(self):
        return 1.5
    alias = property(m)
    def nested(self):
        def inner():
            return self
        return inner

def f():
    return C()

def g(x):
    return x

c = C()
y = c.m()
chain1 = chain2
chain2 = chain3
chain3 = c
loop1 = loop2
loop2 = loop1
t = type(c)
u: int | str
n: list
'''


@pytest.fixture
def world(env):
    env.scan("std/builtins.pyi", BUILTINS)
    os.makedirs(env.path("proj/pkg"), exist_ok=True)
    env.scan("proj/pkg/__init__.py", "from .sub import Thing\n")
    env.scan("proj/pkg/sub.py", "class Thing:\n    size = 1\n")
    env.scan("proj/pkg/star.py", "starred = 1\n_hidden = 2\n")
    env.scan("proj/sibling.py", "def helper() -> int:\n    return 1\n")
    env.mod = env.scan("proj/mod.py", MOD)
    env.ctx = env.untimed_ctx()
    return env


def resolve(env, expr, scope="", ctx=None):
    return env.core.Resolve(fsn(env.mod, scope, expr), ctx or env.ctx)


def def_single(env, scope, name):
    """The def record that name lookup finds for `name` in `scope`."""
    results = env.core.LookupName(fsn(env.mod, scope, name), env.ctx)
    it = env.core.SingleIterFromLookupResults(results, [b":U", b":d", b":m"], env.ctx)
    single = it.GetNext()
    it.Done()
    return single


def summary(singles):
    """(kind, scope or class name, file) of each single, sorted."""
    out = []
    for s in singles:
        name = s.GetClassNameOfInstance() if s.IsInstance() else (
            s.GetDefinedScopeName() if s.IsClass() or s.IsDef() else s.ibytes.decode())
        out.append((chr(s.kind) if isinstance(s.kind, int) else s.kind, name,
                    os.path.basename(s.loc.GetLocalPath())))
    return sorted(out)


