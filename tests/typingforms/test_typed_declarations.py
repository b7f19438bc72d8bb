"""What declarations say about an object, where the typing support has to
read them: a subscripted item moved into the builtins keeps its place of
origin, a stub's class states the class of a name two modules bind, a
TypedDict class is the stub's mapping, a new type stands for its type, and a type
variable's record names a class. Over the suite's scanned world, with a generic list in the builtins
and TypedDict in the typing module."""
import pytest

from conftest import BUILTINS, TYPING_PY, resolve, summary, user
from lookupenv import fsn

pytestmark = pytest.mark.native

GENERIC_LIST = '''
from typing import Generic, TypeVar
_T = TypeVar('_T')
class list(Generic[_T]):
    def __getitem__(self, i) -> _T: ...
'''

# The typing module declares TypedDict a bare object and has the mapping
# class beside it (this world's lookups merge no stub into its module).
TYPING_MORE = '''
TypedDict: object
class _TypedDict:
    def setdefault(self, k, default): ...
class NewType:
    def __init__(self, name, tp): ...
    def __call__(self, x): ...
'''

USER = '''
import typing
from typing import TypedDict, TypeVar
from typing import TypedDict as Alias
L = list
TV = TypeVar('TV')
NT = typing.NewType('NT', str)
class TD(typing.TypedDict):
    foo: str
class TE(TypedDict, total=False):
    foo: str
class TA(Alias):
    foo: str
'''

OTHER = '''
class Base: ...
class Box(Base): ...
TypedDict = 1
class NotTD(TypedDict): ...
'''

# Another name of the typing module, bound under the name TypedDict.
RENAMED = '''
from typing import NewType as TypedDict
class NotTD(TypedDict): ...
'''

STUB = '''
from typing import Generic, TypeVar
T = TypeVar('T')
class Base(Generic[T]): ...
class Box(Base[T]):
    def get(self) -> T: ...
'''


@pytest.fixture
def w(world):
    world.scan("std/builtins.pyi", BUILTINS.replace("class list: ...\n", "") + GENERIC_LIST)
    world.scan("std/typing.py", TYPING_PY + TYPING_MORE)
    world.other = world.scan("proj/other.py", OTHER)
    world.renamed = world.scan("proj/renamed.py", RENAMED)
    world.stub = world.scan("proj/stub.pyi", STUB)
    user(world, USER)
    world.wctx = world.untimed_ctx()
    world.wctx.SetWholeExpr(fsn(world.mod, "", "x"), False)
    return world


def test_subscripted_item_moved_into_the_builtins_is_prefixed(w):
    # L[int] resolves into the builtins only, yet L means nothing there.
    assert summary(resolve(w, "L[int]")) == [("c", "list|0|[int]", "builtins.pyi")]
    got = w.support._PrefixSubscripts("[L[int],int]", w.builtins, "", w.wctx)
    first, second = got[1:-1].rsplit(",", 1)
    assert first.startswith("(:u") and first.endswith(" :s L[int])") and second == "int"
    # So the item of a nested subscript resolves through the container.
    assert summary(resolve(w, "list[L[int]]()[0]")) == [("i", "list|0|[int]", "builtins.pyi")]


def test_stub_class_gives_the_details_of_a_name_two_modules_bind(w):
    src = {s for s in resolve(w, "Box", loc=w.other) if s.IsClass()}
    stub = {s for s in resolve(w, "Box", loc=w.stub) if s.IsClass()}
    d = w.support.GetClassDetails(src | stub, w.wctx)
    assert d.fPrimarySingle in stub
    assert d.fOrderedTypeVars == d.fPyiOrderedTypeVars == ["T"]
    # Records of one file keep the first in sort order.
    (only,) = src
    assert w.support.GetClassDetails(src, w.wctx).fPrimarySingle == only


@pytest.mark.parametrize("cls_name, where, bases", [
    ("TD|0|", "mod", [("typing.TypedDict", "_TypedDict|0|")]),
    ("TE|0|", "mod", [("TypedDict", "_TypedDict|0|")]),
    ("TA|0|", "mod", [("Alias", "_TypedDict|0|")]),
    # A name TypedDict bound outside the typing module stays what it is.
    ("NotTD|0|", "other", [("TypedDict", None), ("object", "object|0|")]),
    ("NotTD|0|", "renamed", [("TypedDict", "NewType|0|")]),
])
def test_typeddict_class_derives_the_mapping(w, cls_name, where, bases):
    d = w.support.GetClassDetailsByName(getattr(w, where), cls_name, w.wctx)
    assert [(text, b and b.fDefinedScopeName) for text, b in d.fImmediateBaseList] == bases


def test_typeddict_instance_offers_the_mapping_methods(w):
    assert summary(resolve(w, "TD().setdefault")) == [
        ("m", "_TypedDict|0|.setdefault|0|", "typing.py")]


def test_type_variable_record_names_a_class(w):
    (tv,) = resolve(w, "TV")
    assert tv.GetClassNameOfInstance() == "TypeVar|0|['TV',]"
    assert summary(resolve(w, "TypeVar|0|['TV',]", loc=w.typing)) == [
        ("c", "TypeVar|0|['TV',]", "typing.py")]
    assert summary(w.support._ResolveGetItemForSpecialForm("TypeVar|0|", "['TV',]", w.mod, "",
                                                           w.wctx)) == [
        ("c", "TypeVar|0|['TV',]", "typing.py")]
    d = w.support.GetClassDetailsForInstance([tv], w.wctx)
    assert [b.fDefinedScopeName for b in d.fAllBaseDetailsList] == ["object|0|"]




def test_new_type_stands_for_its_type(w):
    assert summary(resolve(w, "NT")) == [("c", "str|0|", "builtins.pyi"),
                                         ("i", "NewType|0|", "typing.py")]
    (new_type,) = [s for s in resolve(w, "typing.NewType") if s.IsClass()]
    call = w.support.GetResolvedForTypingPrimitiveCall
    assert summary(call(new_type, "('NT', int)", w.mod, "", w.wctx)) == [
        ("c", "int|0|", "builtins.pyi")]
    for trailer in ("('NT')", "('NT', tp=int)"):
        assert call(new_type, trailer, w.mod, "", w.wctx) is None
