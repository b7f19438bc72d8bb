"""The typing forms against jedi's Script.infer and typing.get_type_hints,
run once (corpus): the reduced answers for annotated names agree, but where
our rules prescribe otherwise: no None member for Optional, nothing for
Callable and ClassVar, Tuple kept as the typing module's specialised class."""
import types
import typing

import pytest

from conftest import resolve, user

pytestmark = pytest.mark.corpus

SRC = '''
from typing import Optional, Union, Callable, ClassVar, Type, Tuple, List, TypeVar
class Foo: ...
T = TypeVar('T')
a: Optional[int]
b: Union[int, str]
c: Callable[[int], str]
d: ClassVar[int]
e: Type[Foo]
f: Tuple[int, str]
g: Union[Foo, None]
h: Optional[Union[int, Foo]]
k: Union[Tuple[int, str], Foo]
'''
NAMES = "abcdefghk"
# Where our rules differ from the peer: what we answer instead.
PRESCRIBED = {"c": set(), "d": set()}


def ours(w, name):
    out = set()
    for s in w.core.ReduceResolved(resolve(w, name)):
        cls = s.GetClassNameOfInstance() if not s.IsClass() else s.GetDefinedScopeName()
        bare = cls.split("|")[0]
        out.add(("class " if s.IsClass() else "") + {"Tuple": "tuple", "List": "list"}.get(bare,
                                                                                           bare))
    return out


def test_against_jedi_and_type_hints(world):
    jedi = pytest.importorskip("jedi")
    text = SRC + "".join(n + "\n" for n in NAMES)
    user(world, text)
    script = jedi.Script(text, path=world.path("proj/mod.py"))
    lines = text.splitlines()
    module = types.ModuleType("fixture")
    exec(compile(SRC, "fixture", "exec"), module.__dict__)
    hints = typing.get_type_hints(module)
    for name in NAMES:
        line = lines.index(name) + 1
        theirs = {("class " if d.type == "class" else "") + d.name
                  for d in script.infer(line, 0)} - {"NoneType"}
        got = ours(world, name)
        assert got == PRESCRIBED.get(name, theirs), name
        if name in PRESCRIBED or name not in hints:
            continue
        hint = hints[name]
        args = typing.get_args(hint) if typing.get_origin(hint) is typing.Union else (hint,)
        expected = set()
        for arg in args:
            if arg is type(None):
                continue
            origin = typing.get_origin(arg)
            if origin is type:
                expected.add("class " + typing.get_args(arg)[0].__name__)
            else:
                expected.add((origin or arg).__name__)
        assert got == expected, name
