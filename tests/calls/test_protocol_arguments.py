"""Type variables bound through a protocol parameter: an argument fits a
protocol such as SupportsNext[T] by its methods, and the type variable is
bound to what the argument's method returns (iter() and next() of the
stubs take such protocols)."""
import pytest

from callworld import TYPING, load, resolve, summary, world  # noqa: F401

pytestmark = pytest.mark.native

PROTOCOLS = '''
from typing import Generic, Protocol, TypeVar
T_co = TypeVar('T_co')
T = TypeVar('T')
class SupportsNext(Protocol[T_co]):
    def __next__(self) -> T_co: ...
class Keyed(Protocol[T_co]):
    def key(self, default) -> T_co: ...
class NotAProtocol(Generic[T_co]):
    def __next__(self) -> T_co: ...
def nxt(i: SupportsNext[T]) -> T: ...
def keyed(i: Keyed[T]) -> T: ...
def plain(i: NotAProtocol[T]) -> T: ...
'''

MOD = '''
from other import nxt, keyed, plain
class It:
    def __next__(self) -> str: ...
    def key(self, default) -> str: ...
class Untyped:
    def __next__(self): ...
'''


@pytest.fixture
def mod(world):
    world.scan("std/typing.py", TYPING + "class Protocol: ...\n")
    world.scan("proj/other.py", PROTOCOLS)
    return load(world, MOD)


@pytest.mark.parametrize("expr, expect", [
    ("nxt(It())", [("i", "str|0|", "builtins.pyi")]),
    # Only methods taking nothing but self are called.
    ("keyed(It())", []),
    # A generic class that is no protocol fits by its bases only.
    ("plain(It())", []),
    # A method that says nothing binds nothing.
    ("nxt(Untyped())", []),
])
def test_protocol_parameter_binds_the_method_result(world, mod, expr, expect):
    assert summary(resolve(world, expr)) == expect
