"""The record blob, the scopes-seen blob and the database tuple, against the
format's worked examples and the pure-Python model in oracle.py."""
import random
import sys
import pytest

pytestmark = pytest.mark.native

import duvadera.scoperecord as sr
import oracle
import scoperecord_probe as probe
from conftest import ASSERTS, assertion_check, key, new_loc, record


@pytest.fixture
def ser():
    return sr.CScopeRecordSerializer()


def buffered(ser):
    data = ser.fWriteBuffer.ToString()
    probe.clear(ser)
    return data


@pytest.mark.parametrize("value, expected", [
    (0, "80"), (1, "81"), (127, "ff"), (128, "40 c2"), (200, "48 c3"), (4095, "7f ff"),
    (4096, "40 40 c1"), (0x3FF0000000000000, "40 40 40 40 40 40 40 40 70 7f c3"),
    (True, "81"), (2 ** 70 + 5, oracle.encode_int(2 ** 70 + 5).hex(" ")),
])
def test_integers(ser, value, expected):
    ser.WriteInt(value)
    assert buffered(ser).hex(" ") == expected


@pytest.mark.parametrize("text, refs, tokens", [
    ("f(a, b).c", "80 82 84 86 88 8a 8c 8e 91", [b"f", b"(", b"a", b",", b" ", b"b", b")", b".", b"c"]),
    ("x.", "80 83", [b"x", b"."]),
    (".", "81", [b"."]),
    ("", "81", [b""]),
    ("\u00e9t\u00e9", "81", ["\u00e9t\u00e9".encode()]),  # bytes >= 0x80 never split
    (b"a.a.a", "80 82 80 82 81", [b"a", b"."]),
])
def test_tokenized_strings(ser, text, refs, tokens):
    probe.write_str(ser, text)
    assert sorted(ser.fTokens, key=ser.fTokens.get) == tokens
    assert buffered(ser).hex(" ") == refs
    assert ser.fTokens == {}


def test_string_dicts(ser):
    probe.write_str_dict(ser, {"b": b"x.y", "a": "\u00e9"})
    probe.write_str_dict(ser, None)
    probe.write_str_dict(ser, {})
    w = oracle.Writer()
    w.dict({"b": b"x.y", "a": "\u00e9"})
    w.dict(None)
    w.dict({})
    assert buffered(ser) == bytes(w.body)
    with pytest.raises(TypeError):
        probe.write_str_dict(ser, {"a": None})
    with pytest.raises(TypeError):
        probe.write_str_dict(ser, {"a": b"1", b"b": b"2"})  # keys that do not compare
    with pytest.raises(ValueError):
        probe.write_str_dict(ser, {"a": 3})


def test_table_steps_start_the_next_blob(ser):
    """What WriteInt and WriteStr leave behind is the start of the next blob's
    body, its tokens numbered first, and the blob clears the serializer."""
    probe.write_str(ser, "q")
    assert probe.get_token_index(ser, b"q") == 0 and probe.get_token_index(ser, b"r") == 1
    blob = ser.WriteScopeRecord(record(key(new_loc(), ""), {"q": b"r"}))
    w = oracle.Writer()
    w.str("q")
    w.token(b"r")
    w.str(b"")
    w.dict({"q": b"r"})
    for _ in range(3):
        w.dict(None)
    w.int(0)
    assert blob == w.blob()
    assert ser.fTokens == {} and ser.fWriteBuffer.ToString() == b""


def test_worked_example_and_its_reading(ser):
    k = key(new_loc(), "")
    blob = ser.WriteScopeRecord(record(k, {"a": b"x.y"}))
    assert blob.hex(" ") == "85 80 81 61 81 78 81 2e 81 79 81 81 83 84 86 89 80 80 80 80"
    back = probe.read_scope_record(ser, k, 5.0, False, blob)
    assert (back.type_equivs, back._domains, back.inst_type_equivs, back._inst_domains) == (
        {"a": b"x.y"}, None, None, None)
    assert back.key is k and back.disk_mtime == 5.0 and not back.does_not_exist
    assert probe.read_scope_record(ser, k, 5.0, True, blob + b"\x99junk").incomplete


def test_names_read_back_are_shared_between_records(ser):
    """Each name is kept once however many records read back hold it."""
    k = key(new_loc(), "")
    r = record(k, {"".join(["na", "me"]): b"x"})
    r.inst_type_equivs = {"".join(["na", "me"]): b"y"}
    blob = ser.WriteScopeRecord(r)
    a = probe.read_scope_record(ser, k, 5.0, False, blob)
    b = probe.read_scope_record(ser, k, 5.0, False, blob)
    (na,), (nb,), (ni,) = a.type_equivs, b.type_equivs, b.inst_type_equivs
    assert na == "name" and na is nb is ni is sys.intern("name")


def random_text(rng):
    alphabet = "ab.( ),[]_\u00e9\u4e2d:;x"
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 9)))


def random_table(rng, as_bytes=True):
    return {random_text(rng): random_text(rng).encode() for _ in range(rng.randrange(0, 5))}


@pytest.mark.parametrize("seed", range(40))
def test_blobs_match_the_model_both_ways(ser, seed):
    rng = random.Random(seed)
    k = key(new_loc(), "C")
    tables = [random_table(rng) for _ in range(4)]
    scope_ibytes = random_text(rng).encode()
    dne = rng.random() < 0.3
    r = record(k, scope_ibytes=scope_ibytes)
    r.type_equivs = tables[0]
    r._domains, r.inst_type_equivs, r._inst_domains = tables[1:]
    if dne:
        r = sr.CScopeRecord(k, scope_ibytes, 5.0, False, True)
        r.type_equivs, r._domains, r.inst_type_equivs, r._inst_domains = tables
    blob = ser.WriteScopeRecord(r)
    assert blob == oracle.record_blob(scope_ibytes, *tables, does_not_exist=dne)
    assert oracle.read_record(blob) == (scope_ibytes, tables[0], *[t or None for t in tables[1:]],
                                        dne)
    back = probe.read_scope_record(ser, k, 5.0, False, blob)
    assert (back.scope_ibytes, back.type_equivs, back._domains, back.inst_type_equivs,
            back._inst_domains, back.does_not_exist) == oracle.read_record(blob)
    assert ser.WriteScopeRecord(back) == blob


def test_equal_records_give_identical_blobs_whatever_the_insertion_order(ser):
    k = key(new_loc(), "")
    a = record(k, {"b": b"1", "a": b"2", "\u00e9": b"3"})
    b = record(k, {"\u00e9": b"3", "a": b"2", "b": b"1"})
    assert ser.WriteScopeRecord(a) == ser.WriteScopeRecord(b)
    assert ser.WriteScopeRecord(sr.CScopeRecord(k, b"", 5.0, False, True))[-1] == 0x81


def test_every_cut_and_bad_reference_reads_as_none(ser):
    k = key(new_loc(), "")
    blob = ser.WriteScopeRecord(record(k, {"a": b"x.y", "b": b"(c)"}, _domains={"a": b"w"}))
    for n in range(len(blob)):
        assert probe.read_scope_record(ser, k, 5.0, False, blob[:n]) is None
    # One token, then a reference to token 5 in a four-token table.
    bad = bytes.fromhex("84 80 81 61 81 62 81 63") + bytes([0x80 + 5 * 2 + 1])
    assert probe.read_scope_record(ser, k, 5.0, False, bad) is None


@pytest.mark.parametrize("table", range(4))
def test_a_complete_blob_with_a_key_that_is_not_utf8_reads_as_none(ser, table):
    """Keys are decoded strictly: a record must not come back with U+FFFD in
    a name. The blob is whole, so nothing else can make the read fail."""
    k = key(new_loc(), "")
    tables = [{"a": b"x"}, None, None, None]
    tables[table] = {b"ok": b"1", b"n\xff\xfe": b"v"}
    blob = oracle.record_blob(b"", *tables)
    assert probe.read_scope_record(ser, k, 5.0, False, blob) is None
    tables[table] = {b"ok": b"1", "n\u00e9".encode(): b"v"}
    back = probe.read_scope_record(ser, k, 5.0, False, oracle.record_blob(b"", *tables))
    assert [back.type_equivs, back._domains, back.inst_type_equivs,
            back._inst_domains][table] == {"ok": b"1", "n\u00e9": b"v"}


@pytest.mark.parametrize("blob", [None, "text", bytearray(b"\x80"), 3])
def test_a_blob_that_is_not_bytes_is_a_type_error(ser, blob):
    with pytest.raises(TypeError, match="Expected bytes"):
        probe.read_scope_record(ser, key(new_loc(), ""), 5.0, False, blob)


def test_write_errors_leave_the_serializer_clear(ser):
    k = key(new_loc(), "")
    with pytest.raises(TypeError, match="has no len"):
        ser.WriteScopeRecord(record(k, {"a": None}))
    with pytest.raises(TypeError):
        ser.WriteScopeRecord(record(k, type_equivs={"a": b"1", 3: b"2"}))
    assert ser.fTokens == {} and ser.fWriteBuffer.ToString() == b""
    assert ser.WriteScopeRecord(record(k, {"a": b"x.y"})) == oracle.record_blob(b"", {"a": b"x.y"})
    with assertion_check():
        ser.WriteScopeRecord(object())


class Reentrant(str):
    """A name whose comparison writes through the serializer being used."""
    ser = None
    errors = []

    def __lt__(self, other):
        try:
            Reentrant.ser.WriteScopeRecord(record(key(new_loc(), ""), {"z": b"zz"}))
        except RuntimeError as exc:
            Reentrant.errors.append(exc)
        return str(self) < str(other)


def test_a_write_nested_in_a_blob_is_refused_and_corrupts_nothing(ser):
    Reentrant.ser, Reentrant.errors = ser, []
    r = record(key(new_loc(), ""))
    r.type_equivs = {Reentrant("b"): b"1.2", Reentrant("a"): b"3"}
    blob = ser.WriteScopeRecord(r)
    assert Reentrant.errors and all("nest" in str(e) for e in Reentrant.errors)
    assert blob == oracle.record_blob(b"", {"a": b"3", "b": b"1.2"})
    a, b = new_loc(), new_loc()

    def get_id(loc):
        with pytest.raises(RuntimeError):
            ser.SerializeScopesSeenDict(loc, 1, {(loc, ""): 2.0}, get_id)
        return 9

    seen = ser.SerializeScopesSeenDict(a, 1, {(b, "x"): 7.0}, get_id)
    assert seen == oracle.seen_blob(a, 1, {(b, "x"): 7.0}, lambda loc: 9)


def test_negative_write_int_is_refused_also_when_optimised(ser, run_py):
    with pytest.raises(AssertionError if ASSERTS else ValueError):
        ser.WriteInt(-1)
    proc = run_py("""
        import duvadera.scoperecord as sr
        ser = sr.CScopeRecordSerializer()
        try:
            ser.WriteInt(-1)
        except ValueError:
            print("refused", ser.fWriteBuffer.ToString() == b"")
    """, "-O")
    assert proc.stdout.strip() == "refused True"


# -- scopes-seen blobs ---------------------------------------------------------

class OtherLoc:
    def __init__(self, url):
        self.fUrl = url

    def __hash__(self):
        return hash(self.fUrl)


@pytest.mark.parametrize("seen, expected", [
    (None, ""),
    ({}, "80 80"),
])
def test_seen_blob_of_nothing(ser, seen, expected):
    assert ser.SerializeScopesSeenDict(new_loc(), 3, seen, None).hex(" ") == expected


def test_seen_blob_worked_example_and_collapsing(ser):
    a, b = new_loc(), new_loc()
    blob = ser.SerializeScopesSeenDict(a, 3, {(a, "x"): 1.0}, None)
    assert blob.hex(" ") == "81 81 2a 81 83 81 40 40 40 40 40 40 40 40 70 7f c3"
    assert ser.DeserializeScopesSeenDict(a, 3, blob, None) == {(a, b"*"): 1.0}
    ids = {b: 4}
    seen = {(a, "x"): 5.0, (b, "q"): -1.0, (OtherLoc("u"), "z"): 9.0, (a, "y"): 7.0}
    blob = ser.SerializeScopesSeenDict(a, 3, seen, ids.get)
    assert blob == oracle.seen_blob(a, 3, seen, ids.get)
    minus_one = ser.SerializeScopesSeenDict(a, 3, {(a, "x"): -1.0}, None)
    assert minus_one[-1] == 0xCB and ser.DeserializeScopesSeenDict(a, 3, minus_one, None) == {
        (a, b"*"): -1.0}
    back = ser.DeserializeScopesSeenDict(a, 3, blob, {4: b}.get)
    assert back == {(a, b"*"): 7.0, (b, b"*"): -1.0}
    assert ser.SerializeScopesSeenDict(a, 3, {(a, "x"): 0.0}, None).endswith(b"\x81\x80")


def test_seen_blob_reading_skips_unknown_ids_and_other_classes(ser, capsys):
    a, b = new_loc(), new_loc()
    blob = oracle.seen_blob(a, 3, {(a, ""): 2.0, (b, ""): 6.0}, {b: 77}.get)
    assert ser.DeserializeScopesSeenDict(a, 3, blob, lambda i: None) == {(a, b"*"): 2.0}
    assert "The loc is None when Deserializing seen dict: 77" in capsys.readouterr().out
    assert ser.DeserializeScopesSeenDict(a, 3, blob, lambda i: OtherLoc("x")) == {(a, b"*"): 2.0}
    assert ser.DeserializeScopesSeenDict(a, 3, b"", None) is None
    assert ser.DeserializeScopesSeenDict(a, 3, None, None) is None
    assert ser.DeserializeScopesSeenDict(a, 3, b"\x80\x80", None) == {}
    with pytest.raises(ValueError):
        ser.DeserializeScopesSeenDict(a, 3, blob[:-1], None)


@pytest.mark.parametrize("seen, pid, error", [
    ({"notatuple": 1.0}, 1, TypeError),
    ({None: 1.0}, 1, TypeError),
    ({(1, 2, 3): 1.0}, 1, ValueError),
    ({(1,): 1.0}, 1, ValueError),
    ({("L", "s"): "soon"}, 1, ValueError),
    ({}, -1, OverflowError),
    ({}, "1", TypeError),
    ([], 1, TypeError),
])
def test_seen_blob_bad_arguments(ser, seen, pid, error):
    with pytest.raises(error):
        ser.SerializeScopesSeenDict("L", pid, seen, None)
    assert ser.fTokens == {}


def test_location_types_match_exactly(ser):
    class Sub(type(new_loc())):
        pass

    assert ser._LocationTypesMatch(new_loc(), new_loc())
    assert not ser._LocationTypesMatch(new_loc(), Sub("file:/x"))


# -- database tuples ---------------------------------------------------------

def test_class_and_import_columns(ser):
    loc = new_loc()
    r = record(key(loc, ""), {"A": b":cA", "os": b":pos", "B": b":i x;:cB", "C": b":sq :cC",
                              "D": b":sq :cD;:f. e"})
    assert ser._ExtractClassesAndImports(r) == (b":cA;:cB;:sq :cC", b":pos")
    derived = record(key(loc, "", scan=":s", scanned_loc=new_loc(), scanned_scope="X",
                         primary=False), {"A": b":cA"})
    assert ser._ExtractClassesAndImports(derived) == (b"", b"")
    with pytest.raises(TypeError, match="Both sub and whole must be strings"):
        ser._ExtractClassesAndImports(record(key(loc, ""), {"A": "text"}))
    with pytest.raises(TypeError, match="incorrect type"):
        ser._ExtractClassesAndImports("x")


def test_database_tuples_of_records_and_serialized_records(ser, cache):
    loc = new_loc()
    r = record(key(loc, ""), {"A": b":cA", "os": b":pos"}, mtime=8.0, incomplete=True)
    r.scope_seen_dict = {(loc, ""): 8.0}
    srec = cache.fInfoSerializer.SerializedRecordForInfo(r)
    assert (srec.to_write, srec.incomplete, srec.disk_mtime) == (True, True, 8.0)
    t = cache.fInfoSerializer.DatabaseTupleForSerializedRecord(srec)
    assert t == cache.fInfoSerializer.DatabaseRecordForInfo(r)
    assert t[:5] == (loc, "", ":p", loc, "") and t[5] == r.scope_seen_dict and t[9] == -1
    assert t[6:8] == (b":cA", b":pos") and t[8] is r.GetSerializedData()
    back = ser.SerializedRecordForDatabaseTuple(t[:9], 3.0)
    assert (back.key, back.incomplete, back.to_write, back.disk_mtime) == (r.key, False, False, 3.0)
    assert back.serialized_data is t[8]


def test_a_record_is_stored_with_its_redo_sources(cache):
    """Redo sources are stored among the record's sources, so that a restart
    redoes it when one of them changes, but they stay out of what its scan
    read: a running analysis does not rerun the scan for them."""
    loc, third = new_loc(), new_loc("third")
    r = record(key(loc, ""), {"A": b":cA"}, mtime=8.0)
    r.scope_seen_dict = {(loc, ""): 8.0, (third, "C"): 5.0}
    r.redo_sources = {(third, "C"): 4.0, (third, "D"): 6.0}
    stored = {(loc, ""): 8.0, (third, "C"): 5.0, (third, "D"): 6.0}
    ser = cache.fInfoSerializer
    assert ser.DatabaseRecordForInfo(r)[5] == stored
    srec = ser.SerializedRecordForInfo(r)
    assert (srec.scopes_seen, srec.redo_sources) == (r.scope_seen_dict, r.redo_sources)
    assert ser.DatabaseTupleForSerializedRecord(srec)[5] == stored
    assert r.scope_seen_dict == {(loc, ""): 8.0, (third, "C"): 5.0}
    r.scope_seen_dict = None
    assert cache.fInfoSerializer.DatabaseRecordForInfo(r)[5] == r.redo_sources
    r.redo_sources = {}
    assert cache.fInfoSerializer.DatabaseRecordForInfo(r)[5] is None


LOC = new_loc("tuples")


@pytest.mark.parametrize("t, error, match", [
    ((1, 2, 3), ValueError, "need more than 3 values"),
    (None, TypeError, "unsliceable"),
    ((LOC, b"x", None, None, None, None, b"", b"", b"", -1), TypeError, "Expected unicode"),
    ((LOC, "", None, None, None, None, b"", b"", "blob", -1), TypeError, "Expected bytes"),
    ((LOC, "", None, None, None, [], b"", b"", b"", -1), TypeError, "Expected dict"),
    ((LOC, "", None, None, None, None, b"", b""), IndexError, "out of range"),
])
def test_bad_database_tuples(ser, t, error, match):
    with pytest.raises(error, match=match):
        ser.SerializedRecordForDatabaseTuple(t, 1.0)


def test_serializer_takes_no_arguments_and_fields_are_read_only(ser):
    with pytest.raises(TypeError):
        sr.CScopeRecordSerializer(1)
    with pytest.raises(AttributeError):
        ser.fTokens = {}


def test_the_calls_a_record_makes_places_left_out(ser):
    """What a derived scan passes on is made from a scope's calls: the lines
    its names are set or read on, and its other names, are no part of them."""
    k = key(new_loc(), "f")
    r = record(k, {"m.g": b":C(x);:g0", "x": b":a0;:n-1;:g1", "h": b":C('s');:C(1);:g2",
                   "y": b":n3"})
    calls = {("m.g", b":C(x)"), ("h", b":C('s')"), ("h", b":C(1)")}
    assert sr.CallsSeen(r) == calls
    moved = record(k, {"m.g": b":C(x);:g4", "x": b":a0;:n-1;:g5", "h": b":C('s');:C(1);:g6",
                       "z": b":n1"})
    assert sr.CallsSeen(moved) == calls
    assert sr.CallsSeen(record(k, {"m.g": b":C(y);:g0"})) == {("m.g", b":C(y)")}
    # Read back from its blob, as the redo reads a file's records.
    back = ser.ReadScopeRecord(k, 5.0, False, ser.WriteScopeRecord(r))
    assert sr.CallsSeen(back) == calls
    assert ser.ReadScopeRecord(k, 5.0, False, b"\xff") is None
