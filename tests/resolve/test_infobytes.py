"""Resolved singles from info bytes: leading location, scope, condition and
module prefixes, the typing-name and typed-literal rules for records without
a location, and prefixes inside type hints."""
import pytest

import duvadera.symboldata as sd
from lookupenv import ASSERTS

pytestmark = pytest.mark.native


def url_prefix(loc):
    return b":u" + sd.EncodeUrl(loc.fUrl) + b" "


@pytest.mark.parametrize("ibytes, loc, scope, pop, expect", [
    # (info, where the caller reads it, its scope, pop_leading) ->
    # (info bytes, location name, scope, condition)
    (b":sC.D :cE", "mod", "", True, (b":cE", "mod", "C.D", None)),
    (b"URL:sC :cE", None, "", True, (b":cE", "other", "C", None)),
    (b":sC URL:cE", None, "", True, (b":cE", "other", "C", None)),
    (b":I(X > 1) :nx", "mod", "S", True, (b":nx", "mod", "S", b"(X > 1)")),
    (b":T:cOptional", "mod", "S", True, (b":cOptional", "typing", "", None)),
    (b":B:cint", None, "S", True, (b":cint", "builtins", "", None)),
    (b"URL:B:cint", None, "S", True, (b":cint", "builtins", "", None)),
    (b":sC :cE", "mod", "", False, (b":sC :cE", "mod", "", None)),
    (b":y().List[int]", None, "S", True, (b":yList[int]", "typing", "", None)),
    (b":Y().List[int]", None, "S", True, (b":YList[int]", "typing", "", None)),
    (b":y().List[int]", "mod", "S", True, (b":y().List[int]", "mod", "S", None)),
    (b":tint 1", None, "S", True, (b":tint 1", "builtins", "", None)),
    (b":tint 1", "mod", "S", True, (b":tint 1", "mod", "S", None)),
])
def test_single_resolved_info(env, ibytes, loc, scope, pop, expect):
    names = {"mod": env.loc("proj/mod.py"), "other": env.loc("proj/other.py"),
             "typing": env.loc("std/typing.py"), "builtins": env.loc("std/builtins.pyi"),
             None: None}
    ibytes = ibytes.replace(b"URL", url_prefix(names["other"]))
    single = env.core._SingleResolvedInfo(ibytes, names[loc], scope, pop_leading=pop)
    by_loc = {v: k for k, v in names.items()}
    assert (single.ibytes, by_loc[single.loc], single.scope_name, single.conditional) == expect


def test_caller_condition_unless_a_prefix_replaces_it(env):
    loc = env.loc("proj/mod.py")
    assert env.core._SingleResolvedInfo(b":nx", loc, "", b"(A)").conditional == b"(A)"
    assert env.core._SingleResolvedInfo(b":I(B) :nx", loc, "", b"(A)").conditional == b"(B)"


def test_other_infos_keep_no_location(env):
    if ASSERTS:
        with pytest.raises(AssertionError):
            env.core._SingleResolvedInfo(b":nx", None, "S")
    else:
        assert env.core._SingleResolvedInfo(b":nx", None, "S").loc is None


def test_non_bytes(env):
    with pytest.raises(TypeError):
        env.core._SingleResolvedInfo("text", None, "")


def test_bad_url_fails_as_the_location_module_does(env):
    with pytest.raises(Exception) as info:
        env.core._SingleResolvedInfo(b":u%zz :nx", None, "")
    assert not isinstance(info.value, (SystemError, AssertionError)) or not ASSERTS


def single(ibytes, loc, scope="S"):
    return sd.CSingleResolvedInfo(ibytes, loc, scope, None)


@pytest.mark.parametrize("ibytes", [
    b":cC", b":yint", b":y(int)", b":y(int) | (str)", b":y(:sC int) | str",
])
def test_pop_within_hint_leaves_these_alone(env, ibytes):
    s = single(ibytes, env.loc("proj/mod.py"))
    assert env.core._PopPrefixesFromWithinTypeHint(s, None) is s


@pytest.mark.parametrize("ibytes, expect", [
    (b":Y(URLint)", (b":yint", "other", "S")),
    (b":y((:sC.D Inner))", (b":yInner", "mod", "C.D")),
    (b":y:T().Any", (b":y().Any", "typing", "")),
    (b":y:sC ().List", (b":y().List", "mod", "C")),
])
def test_pop_within_hint(env, ibytes, expect):
    names = {"mod": env.loc("proj/mod.py"), "other": env.loc("proj/other.py"),
             "typing": env.loc("std/typing.py")}
    s = single(ibytes.replace(b"URL", url_prefix(names["other"])), names["mod"])
    got = env.core._PopPrefixesFromWithinTypeHint(s, None)
    by_loc = {v: k for k, v in names.items()}
    assert (got.ibytes, by_loc.get(got.loc), got.scope_name) == expect
