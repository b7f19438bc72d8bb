"""Class details over scanned sources served by the factory stand-in: a
builtins stub, a typing module with Generic, TypeVar and Dict, and a module
with its stub."""
import pytest

import duvadera.symboldata as sd

pytestmark = pytest.mark.native

TYPING = """
class Generic: ...
class TypeVar:
    def __init__(self, name, *constraints): ...
KT = TypeVar('KT')
VT = TypeVar('VT')
T = TypeVar('T')
class MutableMapping(Generic[KT, VT]): ...
class Dict(dict, MutableMapping[KT, VT]): ...
"""

MOD = """
from typing import Generic, TypeVar
T = TypeVar('T')
class Base:
    def m(self): ...
class Box(Base, Generic[T]):
    def get(self) -> T: ...
class Plain(Base): ...
"""

STUB = """
from typing import Generic, TypeVar
_T = TypeVar('_T')
class Base:
    def m(self): ...
class Box(Base, Generic[_T]):
    def get(self) -> _T: ...
"""


@pytest.fixture
def scanned(env):
    env.scan("std/builtins.pyi", "class object: ...\nclass dict: ...\nclass list: ...\n")
    env.typing = env.scan("std/typing.py", TYPING)
    env.mod = env.scan("proj/mod.py", MOD)
    env.pyi = env.scan("proj/mod.pyi", STUB)
    return env


def details(env, support, loc, name):
    return support.GetClassDetailsByName(loc, name, env.core.NewContext())


def names(pairs):
    return [(text, d and d.fDefinedScopeName) for text, d in pairs]


def test_typing_classes(scanned, support):
    generic = details(scanned, support, scanned.typing, "Generic|0|")
    assert (generic.fIsGenericClass, generic.fIsGenericSubClass) == (True, True)
    d = details(scanned, support, scanned.typing, "Dict|0|")
    assert d.fOrderedTypeVars == d.fPyiOrderedTypeVars == ["KT", "VT"]
    # The container's built-in base gets the class's type variables.
    assert [text for text, _ in d.fImmediateBaseList][:2] == ["dict[KT,VT]", "MutableMapping[KT,VT]"]
    ctx = scanned.core.NewContext()
    for name in ("KT", "T", "(T)"):
        assert support.IsTypeVar(sd.FullyScopedName(scanned.typing, "", name), ctx) is True
    # The TypeVar class itself is no type variable.
    assert support.IsTypeVar(sd.FullyScopedName(scanned.typing, "", "TypeVar"), ctx) is False


def test_user_generic_class(scanned, support):
    box = details(scanned, support, scanned.mod, "Box|0|")
    assert box.fOrderedTypeVars == ["T"] and box.fIsGenericClass is False
    # Generic[T] names the class's own type variable: it keeps its subscripts.
    assert names(box.fImmediateBaseList)[0] == ("Base", "Base|0|")
    assert box.fImmediateBaseList[1][0] == "Generic[T]"
    assert [x.fDefinedScopeName for x in box.fAllBaseDetailsList][0] == "Base|0|"
    plain = details(scanned, support, scanned.mod, "Plain|0|")
    assert plain.fOrderedTypeVars == [] and names(plain.fImmediateBaseList) == [
        ("Base", "Base|0|")]
    assert [x.fDefinedScopeName for x in plain.fAllBaseDetailsList] == ["Base|0|", "object|0|"]
    # From the stub's location the lookup reaches the module's primary file.
    from_stub = details(scanned, support, scanned.pyi, "Box|0|")
    assert from_stub is not box and from_stub.fPrimarySingle == box.fPrimarySingle


def test_specialised_user_class(scanned, support):
    box = details(scanned, support, scanned.mod, "Box|0|")
    spec = details(scanned, support, scanned.mod, "Box|0|[int]")
    assert (spec.fSubscripts, spec.fOrderedTypeVars) == ("[int]", box.fOrderedTypeVars)
    assert spec.fPrimarySingle.GetDefinedScopeName() == "Box|0|[int]"
    assert spec.fImmediateBaseList[1][0] == "Generic[int]"
    get = sd.SingleResolvedInfo(sd.BuildDefInfoStr(b":m", "Box|0|.get|0|", "(self) -> T", []),
                                scanned.mod, "Box|0|", None)
    assert spec.SpecializeSingle(get).ibytes == b":mBox|0|[int].get|0|(self) -> int"
