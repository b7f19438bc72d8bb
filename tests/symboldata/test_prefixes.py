"""Leading prefixes, compound infos and the URL and string-literal codecs."""
import random

import pytest

import duvadera.symboldata as sd
import oracle
from tarvbase.location import CResourceLocation

U1 = CResourceLocation("u1")


@pytest.mark.parametrize("info, loc, scope, result", [
    (b":nf", U1, "C", b":uu1 :sC :nf"),
    (b":nf", U1, None, b":uu1 :nf"),
    (b":nf", None, "C", b":sC :nf"),
    (b":nf", None, "", b":s :nf"),
    (b":nf", None, b"C", b":sC :nf"),
    (b":nf", CResourceLocation("file:/a b/x.py"), None, b":u/a+b/x.py :nf"),
    (b":na;:sX :nb", U1, "C", b":uu1 :na;:sX :nb"),
    (b"x.y:u", U1, "C", b":sC x.y:u"),
])
def test_prefix_with_location_and_scope(info, loc, scope, result):
    assert sd.PrefixWithLocationAndScope(info, loc, scope) == result


@pytest.mark.parametrize("info", [b":bint", b":tstr|0|:", b":B:cX", b":T:cY"])
def test_builtin_and_typing_infos_keep_no_prefix(info):
    assert sd.PrefixWithLocationAndScope(info, U1, "C") is info


@pytest.mark.parametrize("info, loc, scope, error, message", [
    (None, U1, "C", AttributeError, "'NoneType' object has no attribute 'startswith'"),
    (":nf", U1, "C", TypeError, "Argument 'info_bytes' has incorrect type"),
    (b":nf", None, 5, ValueError, "Not bytes or unicode"),
    (b":nf", object(), None, AttributeError, "fUrl"),
])
def test_prefix_failures(info, loc, scope, error, message):
    with pytest.raises(error, match=message):
        sd.PrefixWithLocationAndScope(info, loc, scope)


@pytest.mark.parametrize("info, popped, rest", [
    (b":uu1 :sC :nf", [b":uu1", b":sC"], b":nf"),
    (b":I(a and b) :nf", [b":I(a and b)"], b":nf"),
    (b":T:cX", [b":T"], b":cX"),
    (b":s", [b":s"], b""),
    (b":B:T:sm ", [b":B", b":T", b":sm"], b""),
    (b":sC[a b] x", [b":sC[a b]"], b"x"),
])
def test_pop_leading_prefixes(info, popped, rest):
    assert sd.PopLeadingPrefixes(info) == (popped, rest)


def test_pop_without_prefix_returns_the_same_object():
    info = b":na;:sX :nb"
    popped, rest = sd.PopLeadingPrefixes(info)
    assert popped is None and rest is info
    with pytest.raises(AttributeError, match="startswith"):
        sd.PopLeadingPrefixes(None)


@pytest.mark.parametrize("a, b, joined", [
    (b":na;:nc", b":nb;:nc", b":na;:nb;:nc"), (b":na", b":na", b":na"), (b"", b"X", b"X"), (b"X", b"", b"X"),
    (b":n", b":na", b":n;:na"), (b":nc", b":nb", b":nb;:nc"), (b"", None, None),
])
def test_join_info_bytes(a, b, joined):
    assert sd.JoinInfoBytes(a, b) == joined


def test_join_info_bytes_failures():
    for a, b in ((None, b"x"), (b"x", None)):
        with pytest.raises(TypeError, match="has no len"):
            sd.JoinInfoBytes(a, b)
    with pytest.raises(TypeError, match="ibytes2"):
        sd.JoinInfoBytes(b"x", "y")


def test_join_matches_a_sorted_merge():
    rnd = random.Random(7)
    pool = [b":n1", b":n2", b":cA", b":cA(B)", b"x.y", b":d(f;g)", b":t'a;b'", b":n"]
    for _ in range(300):
        a = b";".join(sorted(rnd.sample(pool, rnd.randint(1, 4))))
        b = b";".join(sorted(rnd.sample(pool, rnd.randint(1, 4))))
        assert sd.JoinInfoBytes(a, b) == oracle.JoinInfoBytes(a, b), (a, b)


@pytest.mark.parametrize("info, kinds, answer", [
    (b":cX;:nY", (b":d", b":n"), True), (b":cX;:nY", b":d", False), (b"a:nb", [b":n"], True),
    (b"x", iter([b":x", b"x"]), True), (b"", (), False),
])
def test_info_contains(info, kinds, answer):
    assert sd.InfoContains(info, kinds) is answer


@pytest.mark.parametrize("info, defines, equiv", [
    (b":x;:mA", True, True), (b":cA", True, True), (b":UA", True, True), (b"a.b", False, True),
    (b":g", False, False), (b":nA;:hB", False, False),
])
def test_info_scope_and_equivalence(info, defines, equiv):
    assert sd.InfoDefinesScope(info) is defines
    assert sd.InfoContainsEquiv(info) is equiv


def test_info_contains_failures():
    with pytest.raises(TypeError):
        sd.InfoContains(b"x", 5)
    with pytest.raises(TypeError):
        sd.InfoContains(b"x", ["x"])
    with pytest.raises(TypeError):
        sd.InfoDefinesScope(None)


@pytest.mark.parametrize("equivs, prefixes, items", [
    (":na;:cb;:nc", (":n",), [":na", ":nc"]), (":na;:cb;:nc", (":x",), []), (":na", (), []),
    (":na;:ca;:na", (":n", ":c"), [":na", ":ca", ":na"]), ("a(;)", ("a",), ["a("]),
])
def test_matching_info(equivs, prefixes, items):
    assert list(sd.MatchingInfo(equivs, *prefixes)) == items


def test_matching_info_is_lazy():
    gen = sd.MatchingInfo(b":na", ":n")  # bytes fail only when the first item is asked for
    assert iter(gen) is gen and "MatchingInfo" not in dir(sd.__dict__)
    with pytest.raises(TypeError):
        next(gen)
    with pytest.raises(StopIteration):
        next(gen)
    with pytest.raises(TypeError, match="at least 1 positional argument"):
        sd.MatchingInfo()


@pytest.mark.parametrize("url, encoded", [
    ("file:/tmp/a b/x.py", b"/tmp/a+b/x.py"), ("file:C:/x", b"file!C!/x"), ("", b""), ("abc", b"abc"),
    ("100%", b"100%25"), ("a;b", b"a%3bb"), ("x!+", b"x%21%2b"), ("é", b"%c3%a9"), (b"a\nb", b"a%0ab"),
    ("http://h/p?q=1", b"http!//h/p%3fq%3d1"), ("file:", b""),
])
def test_encode_url(url, encoded):
    assert sd.EncodeUrl(url) == encoded


def test_encode_url_keeps_the_object_when_nothing_changes():
    url = b"/a/b.py"
    assert sd.EncodeUrl(url) is url


@pytest.mark.parametrize("encoded, url", [
    ("/tmp/a+b/x.py", b"file:/tmp/a b/x.py"), ("", b"file:"), ("abc", b"file:abc"), ("%3A", b":"),
    ("%3a!", b"::"), ("%a", b"file:\n"), ("% a", b"file:\n"), ("%a ", b"file:\n"), ("%+a", b"file:\n"),
    ("%+1", b"file:\x01"), ("%c3%a9x", "file:éx".encode()),
])
def test_decode_url(encoded, url):
    assert sd.DecodeUrl(encoded) == url


@pytest.mark.parametrize("encoded", ["%", "%%", "%zz", "%0x", "%1_", "%-1"])
def test_decode_url_malformed_escapes(encoded):
    with pytest.raises(ValueError):
        sd.DecodeUrl(encoded)


@pytest.mark.parametrize("url", ["file:/x/y z.py", "http://host:80/a;b?c=%d!", "x:y", b"file:/a%b"])
def test_url_round_trip(url):
    as_bytes = url.encode() if isinstance(url, str) else url
    assert sd.DecodeUrl(sd.EncodeUrl(url)) == as_bytes


def test_codecs_refuse_none():
    for fn in (sd.EncodeUrl, sd.DecodeUrl, sd.EncodeStringLiteral, sd.DecodeStringLiteral):
        with pytest.raises(AttributeError):
            fn(None)
    with pytest.raises(ValueError, match="Not bytes or unicode"):
        sd.EncodeUrl(5)


def test_string_literal_codec():
    encoded = sd.EncodeStringLiteral("a:b;c")
    assert encoded == b"a\\x3ab\\x3bc" and len(encoded) == 11
    assert sd.DecodeStringLiteral(encoded) == b"a:b;c"
    assert sd.DecodeStringLiteral(encoded.decode()) == "a:b;c"
    assert sd.EncodeStringLiteral(b"a\\x3a") == b"a\\x3a" and sd.DecodeStringLiteral(b"a\\x3a") == b"a:"
    assert sd.EncodeStringLiteral("é;") == "é\\x3b".encode()
