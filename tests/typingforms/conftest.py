"""Fixtures of the typing-forms suite: the name-lookup suite's core over a
scanned world of hand-written stubs (typing.py and typing.pyi, builtins.pyi,
enum.py and collections in a standard-library directory) and a user module."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lookup"))

from lookupenv import *  # noqa: E402,F401,F403
from lookupenv import fsn  # noqa: E402

BUILTINS = '''
class object: ...
class int: ...
class float: ...
class bool(int): ...
class str:
    def upper(self) -> str: ...
class bytes: ...
class list: ...
class tuple:
    def __getitem__(self, i) -> object: ...
class dict: ...
class set: ...
class property: ...
class type: ...
'''

TYPING_PY = '''
class _SpecialForm: ...
@_SpecialForm
def Optional(self, parameters): ...
@_SpecialForm
def Union(self, parameters): ...
@_SpecialForm
def Literal(self, parameters): ...
@_SpecialForm
def ClassVar(self, parameters): ...
class _SpecialGenericAlias:
    def __init__(self, origin, nparams, inst=True, name=None): ...
class TypeVar:
    def __init__(self, name, *constraints, bound=None): ...
class Generic: ...
class NamedTuple(tuple): ...
def NamedTuple(typename, fields=None, **kwargs): ...
Tuple: _SpecialForm
Type: _SpecialForm
Any = object()
AnyStr = TypeVar('AnyStr', bytes, str)
List = _SpecialGenericAlias(list, 1, inst=False, name='List')
'''

TYPING_PYI = '''
class _SpecialForm: ...
Any: _SpecialForm
Optional: _SpecialForm
Union: _SpecialForm
Literal: _SpecialForm
Callable: _SpecialForm
Tuple: _SpecialForm
Type: _SpecialForm
ClassVar: _SpecialForm
placeholder = object()
'''

ENUM = '''
class Enum: ...
class IntEnum(int, Enum): ...
class Flag(Enum): ...
class IntFlag(int, Flag): ...
'''

COLLECTIONS = '''
def namedtuple(typename, field_names, *, rename=False, defaults=None, module=None): ...
'''


@pytest.fixture
def world(env):
    env.scan("std/builtins.pyi", BUILTINS)
    env.scan("std/typing.py", TYPING_PY)
    env.scan("std/typing.pyi", TYPING_PYI)
    env.scan("std/enum.py", ENUM)
    os.makedirs(env.path("std/collections"), exist_ok=True)
    env.scan("std/collections/__init__.py", COLLECTIONS)
    env.ctx = env.untimed_ctx()
    env.typing = env.loc("std/typing.py")
    env.typing_pyi = env.loc("std/typing.pyi")
    env.builtins = env.loc("std/builtins.pyi")
    env.support = env.core._fTypingSupportImpl
    return env


def user(env, text, rel="proj/mod.py"):
    """Scans `text` as the user module `rel`; its location, kept in env.mod."""
    env.mod = env.scan(rel, text)
    return env.mod


def resolve(env, expr, scope="", ctx=None, loc=None):
    return env.core.Resolve(fsn(loc or env.mod, scope, expr), ctx or env.core.NewContext())


def summary(singles):
    """(kind letter, class or defined name or info text, file name) of each
    record, sorted."""
    out = []
    for s in singles:
        if s.IsInstance():
            name = s.GetClassNameOfInstance()
        elif s.IsClass() or s.IsDef():
            name = s.GetDefinedScopeName()
        else:
            name = s.ibytes.decode()
        path = s.loc.GetLocalPath() if s.loc is not None else ""
        out.append((chr(s.kind) if isinstance(s.kind, int) else s.kind, name,
                    os.path.basename(path or "")))
    return sorted(out)
