"""Definedness of a name in one scope record: the options, stub files of the
record's own and of others, global declarations, imports and the module-level
special cases; GetIsDef."""
import pytest

import duvadera.symboldata as sd
from lookupenv import fsn, record

pytestmark = pytest.mark.native

OWN = "proj/mod.pyi"     # the record's file, a stub
SRC = "proj/other.py"    # another source file
STUB = "proj/stub.pyi"   # another stub file


def at(env, rel, info, scope=""):
    return sd.PrefixWithLocationAndScope(info, env.loc(rel), scope)


def is_defined(env, parts, name="x", scope="", own=OWN, **flags):
    """Where `name` is defined in a record of `own` whose info bytes for it
    are `parts` (each bytes, or (file, bytes) for an entry of another file)."""
    ibytes = b";".join(at(env, p[0], p[1], scope) if isinstance(p, tuple) else p
                       for p in parts)
    info = record(env.loc(own), scope)
    opts = dict(include_used=False, local_only=False, pyi_only=False, include_names=True,
                include_type_params=False)
    opts.update(flags)
    got = env.core._IsDefinedInBytes(fsn(info.key.for_loc, scope, name), ibytes, info,
                                     ctx=None, **opts)
    names = {env.loc(r): r for r in (OWN, SRC, STUB, "std/builtins.pyi")}
    return got if got is None else names[got]


@pytest.mark.parametrize("parts, flags, expect", [
    ([], {}, None),
    ([b":nx"], dict(include_names=False), None),
    ([b":gx"], {}, None),
    ([b":gx"], dict(include_used=True), OWN),
    ([b":Px"], {}, None),
    ([b":Px"], dict(include_type_params=True), OWN),
    ([(SRC, b":nx")], {}, OWN),
    ([(SRC, b":nx")], dict(pyi_only=True), None),
    ([b":nx"], dict(pyi_only=True), OWN),
    ([b":nx", b":Gx"], dict(local_only=True), None),
    ([b":ox", b":nx"], dict(local_only=True), None),
    ([b":nx"], dict(local_only=True), OWN),
    ([b":nx", b":Gx"], {}, OWN),
])
def test_options(env, parts, flags, expect):
    assert is_defined(env, parts, **flags) == expect


@pytest.mark.parametrize("parts, name, scope, own, expect", [
    ([(STUB, b":nx")], "x", "C", OWN, OWN),
    ([b":px", (STUB, b":nx")], "x", "C", OWN, STUB),
    ([b":px", b":Ax", (STUB, b":nx")], "x", "C", OWN, OWN),
    ([b":ax", (STUB, b":nx")], "x", "C", OWN, STUB),
    ([(STUB, b":n_x")], "_x", "", OWN, STUB),
    ([(STUB, b":n__x")], "__x", "", OWN, OWN),
    ([(STUB, b":n_x")], "_x", "C", OWN, OWN),
    ([(STUB, b":nfunction")], "function", "", "std/builtins.pyi", STUB),
    ([(STUB, b":nellipsis")], "ellipsis", "", "std/builtins.pyi", STUB),
    ([(STUB, b":nfunction")], "function", "", OWN, OWN),
])
def test_only_another_stub_defines_it(env, parts, name, scope, own, expect):
    assert is_defined(env, parts, name=name, scope=scope, own=own) == expect


def test_python_form_checks_its_arguments(env):
    info = record(env.loc(OWN), "")
    call = env.core._IsDefinedInBytes
    with pytest.raises(TypeError):
        call(fsn(None, "", "x"), "text", info, 0, 0, 0, 1, 0, None)
    with pytest.raises(TypeError):
        call("x", b":nx", info, 0, 0, 0, 1, 0, None)
    with pytest.raises(TypeError):
        call(fsn(None, "", "x"), b":nx", info, 0, 0, 0, 1, 0)
    with pytest.raises(TypeError):
        call(None, None, info, 0, 0, 0, 1, 0, None)
    # The name is read only when the whole scan ends without an answer.
    assert call(None, b":nx", info, 0, 0, 0, 1, 0, None) == env.loc(OWN)
    with pytest.raises(AttributeError):
        call(None, b":gx", info, 0, 0, 0, 1, 0, None)


def test_filters_are_shared_and_complete(env):
    support = env.core._fIsDefinedSupport
    filters = support._fInfoFilterList
    assert len(filters) == 32 and len(set(map(id, filters))) == 32


@pytest.mark.parametrize("scope, expect", [
    ("", False), ("f", True), ("C", False), ("C.m", True), ("C.g", True), ("C.h", False),
    ("C.D", False), ("nowhere", False),
])
def test_get_is_def(env, scope, expect):
    loc = env.loc("proj/mod.py")
    env.add(loc, "f", b":dFf")
    env.add(loc, "C", b":cC")
    env.add(loc, "C.m", b":mC.m")
    env.add(loc, "C.D", b":cC.D")
    # No scope kind of their own: told from the parent's def infos.
    env.add(loc, "C.g")
    env.add(loc, "C.h")
    env.add(loc, "C", b":cC", g=b":dC.g()", h=b":dC.other()")
    assert env.core.GetIsDef(loc, scope, None) is expect
    if scope == "":
        assert env.cache.calls == []


def test_get_is_def_checks_ctx(env):
    with pytest.raises(TypeError):
        env.core.GetIsDef(env.loc("proj/mod.py"), "f", "ctx")
