"""The scanned world of the call-matching suite: a builtins stub with
object.__new__, super and slice, a typing module with TypeVar, Generic and
overload, and a module (with a stub) that calls them."""
import pytest

from lookupenv import fsn
from resolveworld import summary  # noqa: F401

BUILTINS = '''
class object:
    def __init__(self) -> None: ...
    def __new__(cls): ...
class type: ...
class int:
    def __add__(self, other: int) -> int: ...
class float: ...
class str:
    def upper(self) -> str: ...
class bytes: ...
class slice: ...
class list:
    def __getitem__(self, i: int) -> int: ...
class dict:
    def __init__(self, **kw) -> None: ...
class super:
    def __init__(self, *args) -> None: ...
def len(x) -> int: ...
'''

TYPING = '''
class Generic: ...
class TypeVar:
    def __init__(self, name, *constraints): ...
def overload(f): return f
class Iterator: ...
T = TypeVar('T')
K = TypeVar('K')
V = TypeVar('V')
class Mapping(Generic[K, V]): ...
'''


@pytest.fixture
def world(env):
    env.scan("std/builtins.pyi", BUILTINS)
    env.typing = env.scan("std/typing.py", TYPING)
    env.ctx = env.core.NewContext()
    return env


def load(env, text, stub=None):
    if stub is not None:
        env.pyi = env.scan("proj/mod.pyi", stub)
    env.mod = env.scan("proj/mod.py", text)
    return env.mod


def resolve(env, expr, scope="", ctx=None):
    return env.core.Resolve(fsn(env.mod, scope, expr), ctx or env.ctx)
