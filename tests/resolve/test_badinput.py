"""Hostile input ends in results or exceptions, never a crash: huge names,
long dot and trailer chains, deep and unclosed brackets, broken quotes,
wrong argument types, and records and answers of the wrong type."""
import pytest

import duvadera.scoperecord as sr
from lookupenv import fsn
from resolveworld import world  # noqa: F401

pytestmark = pytest.mark.native

NAMES = [
    "a" * 10**6, "." * 10**5, "a" + ".b" * 10**5, "(" * 10**4 + "x" + ")" * 10**4,
    "x" + "[0]" * 10**5, "x" + "()" * 10**5, "a|" * 10**5, "(" * 10**4, "[" * 10**4 + "x",
    "int | 'abc", "int | \"", "'''", "f(a.b)", ":u%zz :nx", ":", "\x00", "\udcff",
]


@pytest.mark.parametrize("name", NAMES, ids=range(len(NAMES)))
def test_hostile_names(world, name):
    for call in (lambda: world.core.Resolve(fsn(world.mod, "", name), world.core.NewContext()),
                 lambda: world.core.LookupName(fsn(world.mod, "", name), world.core.NewContext())):
        try:
            got = call()
        except (RecursionError, ValueError, UnicodeError):
            continue
        assert isinstance(got, (set, list))


def test_wrong_types(world):
    core, ctx = world.core, world.ctx
    for call in [
        lambda: core.Resolve("x"),
        lambda: core.LookupName(fsn(world.mod, "", "x"), "ctx"),
        lambda: core._ResolveGetAttr([], ".x", ctx),
        lambda: core._ResolveGetAttr(set(), b".x", ctx),
        lambda: core._ResolveInitialPart(1, ctx),
        lambda: core._SingleResolvedInfo("x", None, ""),
        lambda: core._ReplaceTypingConstructs(frozenset(), ctx),
        lambda: core._ResolveTypeHintTerm(fsn(world.mod, "", "x"), ctx, []),
        lambda: core.GetScopeRecord(world.mod, 1),
        lambda: core._IsSingleNameToLookup(1),
    ]:
        with pytest.raises(TypeError):
            call()
    with pytest.raises(AttributeError):
        core.LookupName(None, ctx)


def test_record_cache_answering_the_wrong_type(world):
    world.cache.GetScopeRecord = lambda *a: "record"
    with pytest.raises(TypeError):
        world.core.Resolve(fsn(world.mod, "", "zz"), world.core.NewContext())
    del world.cache.GetScopeRecord
    assert isinstance(world.cache, sr.CInfoCache)
