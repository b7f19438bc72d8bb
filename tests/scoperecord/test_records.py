"""Record keys, scope records, merging and implicit package records."""
import pytest

pytestmark = pytest.mark.native

import duvadera.scoperecord as sr
import scoperecord_probe as probe
import singleton
from conftest import assertion_check, key, new_loc, record
from tarvbase import location


# -- keys -------------------------------------------------------------------

def test_keys_compare_fields_by_identity_and_hash_as_their_tuple():
    loc = new_loc()
    a = sr.CScopeRecordKey(loc, "".join(["C", "x"]), ":p", loc, "Cx")
    b = sr.CScopeRecordKey(loc, "Cx", "".join([":", "p"]), loc, "C" + "x")
    assert a == b and not (a != b) and hash(a) == hash(b) == hash((loc, "Cx", ":p", loc, "Cx"))
    assert a == a and not (a != a)
    twin = location.CResourceLocation(loc.fUrl)  # equal, but another object
    assert sr.CScopeRecordKey(twin, "Cx", ":p", twin, "Cx") != a
    merged = sr.CScopeRecordKey(loc, "Cx", None, None, None)
    assert merged != a
    for other in (None, (loc, "Cx", ":p", loc, "Cx"), 3):
        assert not (a == other) and a != other and not (other == a) and other != a
    assert repr(sr.CScopeRecordKey(loc, "", None, None, None)) == (
        "CScopeRecordKey(%r, '', None, None, None)" % loc)
    with pytest.raises(TypeError):
        a < b  # noqa: B015


def test_a_key_hashes_its_locations_once():
    """Keys are hashed by every set and dict of the record cache; a location's
    hash runs Python code, so a key keeps its hash once worked out."""
    calls = []

    class Loc(location.CResourceLocation):
        def __hash__(self):
            calls.append(self)
            return super().__hash__()

    loc = Loc("file:/h/m.py")
    k = sr.CScopeRecordKey(loc, "C", ":p", loc, "C")
    assert hash(k) == hash(k) == hash((loc, "C", ":p", loc, "C")) and len(calls) == 4
    assert k in {k} and {k: 1}[k] == 1 and len(calls) == 4


@pytest.mark.parametrize("args, error, match", [
    ((b"C", ":p", "C"), TypeError, "Expected unicode, got bytes"),
    (("C", 3, "C"), TypeError, "Expected unicode, got int"),
    ((":C", ":p", "C"), AssertionError, None),
    (("C", "p", "C"), AssertionError, None),
])
def test_key_construction_checks(args, error, match):
    loc = new_loc()
    with pytest.raises(error, match=match) if error is not AssertionError else assertion_check():
        sr.CScopeRecordKey(loc, args[0], args[1], loc, args[2])


def test_key_entry_checks_and_argument_counts():
    loc = new_loc()
    with pytest.raises(TypeError, match="Argument 'scan_name' has incorrect type"):
        sr.ScopeRecordKey(loc, "", b":p", None, None)
    with pytest.raises(TypeError, match="takes exactly 5 positional arguments"):
        sr.CScopeRecordKey(loc, "", None, None)
    with assertion_check():
        sr.CScopeRecordKey("not a location", "", None, None, None)
    assert sr.ScopeRecordKey(for_loc=loc, for_scope="", scan_name=None, scanned_loc=None,
                             scanned_scope=None) == probe.scope_record_key(loc, "", None, None, None)
    k = key(loc, "")
    for field in ("for_loc", "for_scope", "scan_name", "scanned_loc", "scanned_scope"):
        with pytest.raises(AttributeError):
            setattr(k, field, None)
    with pytest.raises(TypeError):
        type("Sub", (sr.CScopeRecordKey,), {})


def test_unchecked_keys_when_optimised(run_py):
    assert run_py("""
        import duvadera.scoperecord as sr
        k = sr.CScopeRecordKey("loc", ":weird", "noscan", None, None)
        print(k.for_loc, k.for_scope, k.scan_name)
    """, "-O").stdout.split() == ["loc", ":weird", "noscan"]


# -- records ----------------------------------------------------------------

@pytest.mark.parametrize("scope, ibytes, kind", [
    ("", b":cX", ord("M")), ("C:", b"", ord("i")),
    ("C", b":cC", ord("c")), ("f", b":d1", ord("d")), ("m", b":m1", ord("m")),
    ("u", b":U1", ord("U")), ("x", b":n1", 0), ("x", b"plain", 0), ("x", b":", 0), ("x", b"", 0),
])
def test_scope_kind(scope, ibytes, kind):
    assert sr.CScopeRecord(key(new_loc(), scope), ibytes, 5.0, False).scope_kind == kind


def test_new_record_fields():
    loc = new_loc()
    k = key(loc, "C")
    r = sr.CScopeRecord(k, b":cC", 5.0, 0)
    assert (r.key, r.loc, r.for_scope, r.disk_mtime, r.scanned_loc, r.scanned_scope) == (
        k, loc, "C", 5.0, loc, "C")
    assert r.type_equivs == {} and r.merged_keys is sr.kEmptyFrozenset
    assert [r._domains, r.inst_type_equivs, r._inst_domains, r.specialized_cls_name,
            r.scope_seen_dict, r._serialized_data, r._merged_info_list, r.import_all_set] == [None] * 8
    assert (r.does_not_exist, r.incomplete, r.from_import_star) == (False, False, False)
    for field in ("disk_mtime", "key", "scope_kind", "incomplete", "merged_keys"):
        with pytest.raises(AttributeError):
            setattr(r, field, None)
    with pytest.raises(TypeError):
        r.type_equivs = []
    del r.specialized_cls_name
    assert r.specialized_cls_name is None
    with assertion_check():
        sr.CScopeRecord(k, "text", 5.0, False)
    with pytest.raises(AttributeError):
        sr.CScopeRecord(None, b"", 5.0, False)
    assert repr(sr.CScopeRecord(key(loc, "C", scanned_scope="S", scanned_loc=loc), b"", 5.0,
                                False)) == "CScopeRecord(%s, 'C', 'S', 5.0, False)" % loc
    assert "None" in repr(r.Copy(keep_key=False))


def test_info_bytes_and_domains():
    r = record(key(new_loc(), "C"), {"a": b"1", "\u00e9": b"2"})
    assert r.GetInfoBytes("a") == b"1" == probe.get_info_bytes(r, b"a")
    assert r.GetInfoBytes("\u00e9".encode()) == b"2"
    assert r.GetInfoBytes("zz", b"d") == b"d" == probe.get_info_bytes(r, "zz", b"d")
    assert r.GetInfoBytes("a", None, True) is None  # no instance table yet
    with pytest.raises(TypeError):
        r.GetInfoBytes("zz", "not bytes")
    r.type_equivs["bad"] = 3
    with pytest.raises(TypeError):
        probe.get_info_bytes(r, "bad")
    assert r.GetDomainSeq("x") == ()
    with pytest.raises(TypeError):
        r._SetDomainSeq("x", [b"a", b"b"])
    r._domains = {}
    r._SetDomainSeq("x", [b"a", b"b"])
    r._domains["e"] = b""
    assert (r._domains["x"], r.GetDomainSeq("x"), r.GetDomainSeq("e")) == (b"a;b", ["a", "b"], [""])
    with pytest.raises(TypeError):
        r._SetInfoBytes("y", b"1", True)
    r.type_equivs = None
    with pytest.raises(AttributeError):
        r.GetInfoBytes("a")


def test_name_filtering_of_star_import_views():
    r = record(key(new_loc(), ""))
    assert not r._IsNameFilteredOut("_x")
    view = r.Copy(from_import_star=True)
    assert view._IsNameFilteredOut("_x") and not view._IsNameFilteredOut("y")
    listed = r.Copy(from_import_star=True, import_all_set={"_x"})
    assert not listed._IsNameFilteredOut("_x") and listed._IsNameFilteredOut("y")
    with pytest.raises(TypeError):
        r.Copy(import_all_set=["_x"])


def test_equivalence_and_copies():
    loc = new_loc()
    r = record(key(loc, "C"), {"a": b"1"}, _domains={"a": b"w"})
    r.scope_seen_dict = {(loc, "C"): 5.0}
    r.specialized_cls_name = "C[int]"
    c = r.Copy()
    assert c.key is r.key and r.IsEquivalent(c) == 0 and c.type_equivs is not r.type_equivs
    assert c.scope_seen_dict is None and c._serialized_data is None
    assert c.specialized_cls_name == "C[int]" and c.merged_keys is r.merged_keys
    assert r.IsEquivalent(None) == 1
    inc = sr.CScopeRecord(r.key, b"", 5.0, True)
    inc.type_equivs, inc._domains = dict(r.type_equivs), dict(r._domains)
    assert r.IsEquivalent(inc) == 2
    other_ibytes = r.Copy()
    assert r.IsEquivalent(sr.CScopeRecord(r.key, b":cC", 9.0, False)) == 1  # tables differ
    other_ibytes.type_equivs["a"] = b"1"
    assert r.IsEquivalent(other_ibytes) == 0
    unkeyed = r.Copy(keep_key=False)
    assert (unkeyed.key.scan_name, unkeyed.key.scanned_loc, unkeyed.key.scanned_scope) == (
        None, None, None)
    inst = record(key(loc, "C"), inst_type_equivs={"i": b"2"}, _inst_domains={"i": b"d"})
    only = inst.Copy(inst_only=True)
    assert only.inst_type_equivs == {"i": b"2"} and only._inst_domains == {"i": b"d"}


@pytest.mark.parametrize("mtime, seen, transient", [
    (0.0, None, True), (1.0, None, True), (-1.0, None, True), (-100.0, None, True),
    (0.5, None, True), (float("nan"), None, True),
    (5.0, None, False), (5.0, {"a": 2.0, "b": 7.0}, False), (5.0, {"a": 2.0, "b": 1.0}, True),
    (5.0, {"a": -1.0}, True),
])
def test_transience(mtime, seen, transient):
    r = record(key(new_loc(), ""), mtime=mtime)
    r.scope_seen_dict = seen
    assert r.IsTransient() is transient
    # Its redo sources are stored with it as what it read is.
    r.scope_seen_dict, r.redo_sources = None, seen
    assert r.IsTransient() is transient


def test_transience_of_unconvertible_times():
    r = record(key(new_loc(), ""), mtime="soon")
    with pytest.raises(ValueError):
        r.IsTransient()
    r = record(key(new_loc(), ""), mtime=None)
    with pytest.raises(TypeError):
        r.IsTransient()


def test_merge_scopes_seen():
    loc = new_loc()
    r = record(key(loc, ""))
    r.MergeScopesSeen({(loc, "a"): 1.0})
    r.MergeScopesSeen([((loc, "a"), 2.0), ((loc, "b"), 3.0)])
    assert r.scope_seen_dict == {(loc, "a"): 2.0, (loc, "b"): 3.0}


def test_serialized_data_goes_through_the_registry(cache):
    r = record(key(new_loc(), ""), {"a": b"x.y"})
    blob = r.GetSerializedData()
    assert blob is r.GetSerializedData() is r._serialized_data
    r.type_equivs["b"] = b"2"
    assert r.GetSerializedData() is blob  # cached, never rebuilt
    singleton.GetSingletons().fAnalysisMgr.fInfoCache = object()
    with pytest.raises(TypeError, match="Cannot convert"):
        record(key(new_loc(), "")).GetSerializedData()
    singleton.GetSingletons().fAnalysisMgr = None
    with pytest.raises(AttributeError):
        record(key(new_loc(), "")).GetSerializedData()


# -- merging ------------------------------------------------------------------

def test_merge_same_file_and_scope_joins_sorted():
    loc = new_loc()
    a = record(key(loc, "C"), {"x": b":n1;:n3"})
    b = record(key(loc, "C", scan=":s"), {"x": b":n1;:n2", "y": b":n4"})
    a.Merge(b, False)
    assert a.type_equivs == {"x": b":n1;:n2;:n3", "y": b":n4"}
    assert list(a.type_equivs) == ["x", "y"]


def test_merge_qualifies_infos_from_another_scope_of_the_file():
    loc = new_loc()
    inst = record(key(loc, "C:"))
    cls = record(key(loc, "C"), {"x": b"y;:bint;:sD z"})
    probe.merge_seq(inst, [cls], [])
    assert inst.type_equivs == {"x": b":bint;:sC y;:sD z"}


def test_merge_qualifies_infos_from_another_file():
    loc, other = new_loc(), location.CreateFromUrl("file:/src/o th%er.py")
    mine = record(key(loc, ""), {"x": b":n0"})
    theirs = record(key(other, "D"), {"x": b"y;:Bmod;:T t;:sE q;:t3;:bint;:u u v"})
    mine.Merge(theirs, False)
    import duvadera.symboldata as sd
    url = b":u" + sd.EncodeUrl(other.fUrl) + b" "
    got = set(mine.type_equivs["x"].split(b";"))
    assert got == {b":n0", url + b":sD y", url + b":Bmod", url + b":T t", url + b":sE q", b":t3",
                   b":bint", b":u u v"}


def test_merge_inst_only_and_flags():
    loc = new_loc()
    target = sr.CScopeRecord(key(loc, "C"), b"", 5.0, False, True)
    src = record(key(loc, "C", scan=":s"), {"x": b"1"}, incomplete=True, _domains={"x": b"a"},
                 _inst_domains={"i": b"b"})
    target.Merge(src, True)
    assert target.type_equivs == {} and target._domains is None
    assert target._inst_domains == {"i": b"b"} and target.incomplete and not target.does_not_exist
    with pytest.raises(AttributeError):
        target.Merge(None, False)


def test_merge_seq_keys_and_errors():
    loc = new_loc()
    p = record(key(loc, "C"))
    assert sr.MergeScopeRecordSeq(p, [], []) is p and p.merged_keys is sr.kEmptyFrozenset
    a, b = record(key(loc, "C", scan=":s")), record(key(loc, "C:", scan=":i"))
    with assertion_check():
        sr.MergeScopeRecordSeq(p, [a, None], [b])
    p = record(key(loc, "C"))
    assert sr.MergeScopeRecordSeq(p, [a], [None, b]) is p
    assert p.merged_keys == frozenset({p.key, a.key, b.key})
    with pytest.raises(TypeError):
        sr.MergeScopeRecordSeq(p, (a,), [])
    with pytest.raises(TypeError):
        probe.merge_seq(p, [a, "x"], [])


def test_merge_seq_skips_none_when_optimised(run_py):
    assert run_py("""
        import duvadera.scoperecord as sr
        from tarvbase import location
        loc = location.CreateFromUrl("file:/o.py")
        p = sr.CScopeRecord(sr.CScopeRecordKey(loc, "", ":p", loc, ""), b"", 5.0, False)
        a = sr.CScopeRecord(sr.CScopeRecordKey(loc, "", ":s", loc, ""), b"", 5.0, True)
        sr.MergeScopeRecordSeq(p, [None, a], [])
        print(p.incomplete, p.merged_keys == frozenset({p.key, a.key}))
    """, "-O").stdout.split() == ["True", "True"]


# -- implicit packages -----------------------------------------------------------

def test_implicit_package_record():
    init = new_loc()
    r = sr.CreateImplicitPackageInfo(init, ["a", b"b", "\u00e9t\u00e9", "a"])
    assert r.type_equivs == {"a": b":n-1;:f. a", "b": b":n-1;:f. b",
                             "\u00e9t\u00e9": b":n-1;:f. " + "\u00e9t\u00e9".encode()}
    assert (r.key.for_scope, r.key.scan_name, r.key.scanned_loc, r.key.scanned_scope) == (
        "", None, init, "<dir>")
    assert r.IsTransient() and r.disk_mtime == -1.0 and not r.incomplete
    assert r.GetDomainSeq("a") == () and r.IsEquivalent(sr.CreateImplicitPackageInfo(
        init, ["a", "b", "\u00e9t\u00e9"])) == 0
    assert sr.CreateImplicitPackageInfo(init, iter([])).type_equivs == {}
    with pytest.raises(TypeError):
        sr.CreateImplicitPackageInfo(init, None)
    with pytest.raises((TypeError, ValueError)):  # the shared builder's conversion
        sr.CreateImplicitPackageInfo(init, [3])
