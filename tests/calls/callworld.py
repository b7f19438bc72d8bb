"""The scanned world of the call-matching suite: a builtins stub with
object.__new__, super and slice, a typing module with TypeVar, Generic and
overload, and a module (with a stub) that calls them."""
import pytest

from lookupenv import MergingCache, fsn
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
    env.cache.__class__ = MergingCache
    env.cache.loc_cache = env.mgr.fLocCache
    env.scan("std/builtins.pyi", BUILTINS)
    env.typing = env.scan("std/typing.py", TYPING)
    env.ctx = env.untimed_ctx()
    return env


def load(env, text, stub=None):
    """Scans proj/mod.py holding `text`, then its stub (after the source:
    the dictionary cache keeps the last record of a key)."""
    env.mod = env.scan("proj/mod.py", text)
    if stub is not None:
        env.pyi = env.scan("proj/mod.pyi", stub)
    # A context made after the scans (they are slow under the sanitizers).
    env.ctx = env.untimed_ctx()
    return env.mod


def resolve(env, expr, scope="", ctx=None):
    return env.core.Resolve(fsn(env.mod, scope, expr), ctx or env.ctx)
