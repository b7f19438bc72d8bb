"""CEncodedByteStoreReader: the encoding item by item, its failures, and
untrusted input (truncated, overlong and random blobs never crash)."""
import gc
import random

import pytest

import containers_probe as probe
from blobcodec import BlobWriter, enc_int
from duvadera.bytestore import CEncodedByteStoreReader

pytestmark = pytest.mark.native

SHORT_INT = "Invalid encoded byte string: buffer too short in ReadInt"
SHORT_BYTES = "Invalid encoded byte string: buffer too short in ReadBytes"
WIDE_INT = "Invalid encoded byte string: integer wider than 64 bits in ReadInt"


@pytest.fixture
def reader():
    return CEncodedByteStoreReader()


def loaded(body, table=b"\x80"):
    r = CEncodedByteStoreReader()
    r.SetStr(table + body)
    return r


@pytest.mark.parametrize("value, encoded", [
    (0, b"\x80"), (127, b"\xff"), (128, b"\x40\xc2"), (300, b"\x6c\xc4"),
    (4095, b"\x7f\xff"), (4096, b"\x40\x40\xc1"), (1 << 63, b"\x40" * 10 + b"\xc8"),
    ((1 << 64) - 1, b"\x7f" * 10 + b"\xcf"),
])
def test_integers_encode_and_read_back(value, encoded):
    assert enc_int(value) == encoded
    assert loaded(encoded).ReadInt() == value
    r = loaded(encoded)
    if value != (1 << 64) - 1:  # all ones is the table's failure result
        assert probe.reader_call(r, "ReadInt") == value


@pytest.mark.parametrize("data, value", [
    (b"\x00\x82", 128),        # bit 6 is not tested
    (b"\x3f\x3f\xc0", 4095),   # a redundant zero group
    (b"\x7f" * 10 + b"\x0f\x80", None),
])
def test_reader_decodes_by_bit_7_and_the_low_six_bits(data, value):
    r = loaded(data)
    if value is None:
        with pytest.raises(ValueError, match=WIDE_INT):
            r.ReadInt()
    else:
        assert r.ReadInt() == value


@pytest.mark.parametrize("data", [
    b"\x40" * 11 + b"\xc1",          # a twelfth byte: bit 66 and up
    b"\x40" * 10 + b"\xd0",          # eleventh byte carrying bit 64
    b"\x40" * 100 + b"\xc0",         # zero groups far past 64 bits
])
def test_integers_wider_than_64_bits_are_refused(data):
    r = loaded(data)
    with pytest.raises(ValueError, match=WIDE_INT):
        r.ReadInt()
    with pytest.raises(ValueError, match=WIDE_INT):
        probe.reader_call(loaded(data), "ReadInt")


@pytest.mark.parametrize("data", [b"", b"\x40", b"\x40\x40\x40"])
def test_integer_cut_short(data):
    r = loaded(data)
    with pytest.raises(ValueError, match=SHORT_INT):
        r.ReadInt()


def test_reads_before_set_str(reader):
    assert probe.reader_position(reader) is None
    with pytest.raises(ValueError, match=SHORT_INT):
        reader.ReadInt()
    with pytest.raises(ValueError, match=SHORT_INT):
        probe.reader_call(reader, "ReadInt")
    assert reader.ReadBytes(0) == b""
    for length in (1, (1 << 64) - 1):
        with pytest.raises(ValueError, match=SHORT_BYTES):
            reader.ReadBytes(length)
    for call in (reader.ReadTokenizedStr, reader.ReadTokens,
                 lambda: reader.ReadStrDictInto({}, False)):
        with pytest.raises(ValueError, match=SHORT_INT):
            call()


def test_set_str_of_empty_and_minimal_blobs(reader):
    with pytest.raises(ValueError, match=SHORT_INT):
        reader.SetStr(b"")
    reader.SetStr(b"\x80")
    assert probe.reader_position(reader) == 1
    reader.SetStr(b"\x80\x81")
    with pytest.raises(ValueError, match="Bad token reference: = 0, token list len = 0"):
        reader.ReadTokenizedStr()


def test_os_path_blob_matches_the_writer():
    w = BlobWriter()
    w.text("os.path")
    blob = w.blob()
    assert blob == b"\x83\x82os\x81.\x84path\x80\x82\x85"
    assert loaded(blob, b"").ReadTokenizedStr() == b"os.path"


@pytest.mark.parametrize("text, refs", [
    ("f(x, y)", [0, 2, 4, 6, 8, 10, 13]),
    ("f(", [0, 3]),
    (".", [1]),
    ("", [1]),
    ("plain", [1]),
    ("é.ü[ß]", [0, 2, 4, 6, 8, 11]),
])
def test_tokenized_strings_round_trip(text, refs):
    w = BlobWriter()
    w.text(text)
    assert list(w.body) == [0x80 + r for r in refs]
    r = loaded(w.blob()[len(w.table()):], w.table())
    assert r.ReadTokenizedStr() == text.encode()


def test_single_token_string_is_the_token_object_itself():
    w = BlobWriter()
    w.text("name")
    w.text("name")
    w.text("a.name")
    r = loaded(w.body, w.table())
    first, second, joined = r.ReadTokenizedStr(), r.ReadTokenizedStr(), r.ReadTokenizedStr()
    assert first is second
    assert joined == b"a.name"
    assert probe.reader_call(loaded(w.body, w.table()), "ReadTokenizedStr") == b"name"


def test_empty_token_and_shared_empty_bytes():
    # Table: two empty tokens; references to each with last set.
    r = loaded(b"\x81\x83", b"\x82\x80\x80")
    assert r.ReadTokenizedStr() == b""
    assert r.ReadTokenizedStr() == b""


def test_bad_token_reference_message():
    r = loaded(enc_int(5 * 2 + 1), b"\x83\x81a\x81b\x81c")
    with pytest.raises(ValueError) as info:
        r.ReadTokenizedStr()
    assert str(info.value) == "Bad token reference: = 5, token list len = 3"
    huge = loaded(enc_int((1 << 64) - 1), b"\x80")
    with pytest.raises(ValueError, match=r"^Bad token reference: = 9223372036854775807, "
                                         r"token list len = 0$"):
        huge.ReadTokenizedStr()


def test_read_tokens_appends(reader):
    w = BlobWriter()
    w.text("a")
    reader.SetStr(w.table() + b"\x81\x81b\x81\x83")
    reader.ReadTokens()
    # Token 1 ('b') came from the second table; token 0 stays.
    assert reader.ReadTokenizedStr() == b"a"
    assert reader.ReadTokenizedStr() == b"b"



def test_read_bytes(reader):
    reader.SetStr(b"\x80abcdef")
    assert reader.ReadBytes(2) == b"ab"
    assert reader.ReadBytes(0) == b""
    for length in (5, 1 << 63, (1 << 64) - 1):
        with pytest.raises(ValueError, match=SHORT_BYTES):
            reader.ReadBytes(length)
        with pytest.raises(ValueError, match=SHORT_BYTES):
            probe.reader_call(reader, "ReadBytes", length)
        assert probe.reader_position(reader) == 3
    assert probe.reader_call(reader, "ReadBytes", 4) == b"cdef"
    with pytest.raises(OverflowError):
        reader.ReadBytes(-1)
    with pytest.raises(OverflowError):
        reader.ReadBytes(1 << 64)
    with pytest.raises(TypeError):
        reader.ReadBytes(1.0)


def dict_blob(d):
    w = BlobWriter()
    w.strdict(d)
    w.int(7)
    return w


@pytest.mark.parametrize("str_keys", [False, True])
def test_string_dictionaries(str_keys):
    w = dict_blob({"k.a": "v(1)", "é": "", "b": "b"})
    r = loaded(w.body, w.table())
    d = {}
    assert r.ReadStrDictInto(d, str_keys) is d
    conv = (lambda k: k) if str_keys else (lambda k: k.encode())
    assert d == {conv("k.a"): b"v(1)", conv("é"): b"", conv("b"): b"b"}
    assert r.ReadInt() == 7
    r = loaded(w.body, w.table())
    assert probe.reader_call(r, "ReadStrDictInto", {}, str_keys) == d


@pytest.mark.parametrize("d", [None, {}, {"x": b"y"}])
def test_empty_string_dictionary_leaves_d_alone(d):
    w = dict_blob({})
    before = None if d is None else dict(d)
    result = loaded(w.body, w.table()).ReadStrDictInto(d, True)
    assert result is d and (d is None or d == before)


def test_string_dictionary_into_none_fails_after_the_first_pair():
    w = dict_blob({"a": "1", "b": "2"})
    r = loaded(w.body, w.table())
    with pytest.raises(TypeError, match="^'NoneType' object is not subscriptable$"):
        r.ReadStrDictInto(None, False)
    assert r.ReadTokenizedStr() == b"b"  # the first pair was consumed


def test_later_equal_key_replaces_and_pairs_before_failure_stay():
    w = BlobWriter()
    w.int(3)
    for k, v in (("a", "1"), ("a", "2"), ("b", "3")):
        w.text(k)
        w.text(v)
    blob = w.blob()
    d = {}
    loaded(blob[len(w.table()):], w.table()).ReadStrDictInto(d, False)
    assert d == {b"a": b"2", b"b": b"3"}
    d = {}
    with pytest.raises(ValueError, match=SHORT_INT):
        loaded(blob[len(w.table()):-1], w.table()).ReadStrDictInto(d, False)
    assert d == {b"a": b"2"}


@pytest.mark.parametrize("call, argname, expected", [
    (lambda r, v: r.SetStr(v), "s", "bytes"),
    (lambda r, v: r.ReadStrDictInto(v, False), "d", "dict"),
])
@pytest.mark.parametrize("value", [bytearray(b"\x80"), "x", 3, 1.5])
def test_argument_types(call, argname, expected, value):
    r = CEncodedByteStoreReader()
    with pytest.raises(TypeError) as info:
        call(r, value)
    assert str(info.value) == ("Argument '%s' has incorrect type (expected %s, got %s)"
                               % (argname, expected, type(value).__name__))


def test_set_str_refuses_none_and_subclasses(reader):
    for value in (None, type("B", (bytes,), {})(b"\x80")):
        with pytest.raises(TypeError, match="^Argument 's' has incorrect type"):
            reader.SetStr(value)
    with pytest.raises(TypeError, match="^Argument 'd' has incorrect type"):
        reader.ReadStrDictInto(type("D", (dict,), {})(), False)


def sample_blob():
    w = BlobWriter()
    w.int(42)
    w.text("mod.func(arg, other)")
    w.raw(b"\x00raw\xff")
    w.strdict({"a.b": "c", "long key": "x" * 300})
    w.int(1 << 40)
    w.text("mod")
    return w.blob()


def read_sample(r):
    return (r.ReadInt(), r.ReadTokenizedStr(), r.ReadBytes(r.ReadInt()),
            r.ReadStrDictInto({}, True), r.ReadInt(), r.ReadTokenizedStr())


EXPECTED_SAMPLE = (42, b"mod.func(arg, other)", b"\x00raw\xff",
                   {"a.b": b"c", "long key": b"x" * 300}, 1 << 40, b"mod")


def test_blob_cut_short_anywhere_fails_cleanly():
    blob = sample_blob()
    r = CEncodedByteStoreReader()
    r.SetStr(blob)
    assert read_sample(r) == EXPECTED_SAMPLE
    for n in range(len(blob)):
        with pytest.raises(ValueError) as info:
            r.SetStr(blob[:n])
            read_sample(r)
        assert str(info.value) in (SHORT_INT, SHORT_BYTES)
        assert probe.reader_position(r) <= n
        # The next blob reads cleanly.
        r.SetStr(blob)
        assert read_sample(r) == EXPECTED_SAMPLE


READS = ["ReadInt", "ReadTokenizedStr", "ReadBytes", "ReadStrDictInto", "ReadTokens"]


def random_read(r, rng):
    op = rng.choice(READS)
    if op == "ReadBytes":
        return r.ReadBytes(rng.choice([0, 1, 7, 1000, (1 << 64) - 1, rng.randrange(1 << 64)]))
    if op == "ReadStrDictInto":
        return r.ReadStrDictInto(rng.choice([{}, None]), rng.random() < 0.5)
    return getattr(r, op)()


@pytest.mark.parametrize("seed", range(8))
def test_fuzz_random_and_mutated_blobs(seed):
    rng = random.Random(seed)
    good = sample_blob()
    r = CEncodedByteStoreReader()
    for _ in range(400):
        kind = rng.randrange(3)
        if kind == 0:
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
        elif kind == 1:
            data = bytearray(good)
            for _ in range(rng.randrange(1, 6)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            data = bytes(data[:rng.randrange(len(data) + 1)])
        else:
            data = bytes(rng.choice([0x00, 0x3F, 0x40, 0x7F, 0x80, 0xFF]) for _ in range(30))
        try:
            r.SetStr(data)
            for _ in range(rng.randrange(1, 12)):
                random_read(r, rng)
        except ValueError as e:
            assert str(e).startswith(("Invalid encoded byte string: ", "Bad token reference: "))
        except TypeError as e:
            assert str(e) == "'NoneType' object is not subscriptable"
        except UnicodeDecodeError:
            pytest.fail("str keys are decoded leniently")
        pos = probe.reader_position(r)
        assert 0 <= pos <= len(data)


def test_planted_non_bytes_token_is_refused(reader):
    reader.SetStr(b"\x80")
    tokens = next(o for o in gc.get_referents(reader) if type(o) is list)
    tokens.append(5)
    reader.SetStr(b"\x80\x81")
    tokens.append(5)
    with pytest.raises(TypeError, match="^Expected bytes, got int$"):
        reader.ReadTokenizedStr()


def test_reader_in_a_cycle_is_collected():
    r = CEncodedByteStoreReader()
    tokens = next(o for o in gc.get_referents(r) if type(o) is list)
    tokens.append(r)
    del r, tokens
    assert gc.collect() >= 1


def test_class_is_final_and_takes_no_arguments():
    with pytest.raises(TypeError):
        type("Sub", (CEncodedByteStoreReader,), {})
    with pytest.raises(TypeError):
        CEncodedByteStoreReader(b"")


@pytest.mark.parametrize("call", [
    lambda r: r.SetStr(), lambda r: r.SetStr(b"\x80", b""), lambda r: r.ReadInt(1),
    lambda r: r.ReadBytes(), lambda r: r.ReadStrDictInto({}), lambda r: r.ReadTokens(x=1),
    lambda r: r.ReadTokenizedStr(None),
])
def test_wrong_argument_counts(call):
    with pytest.raises(TypeError):
        call(CEncodedByteStoreReader())


def test_keyword_arguments():
    w = dict_blob({"a": "b"})
    r = CEncodedByteStoreReader()
    r.SetStr(s=w.table() + w.body)
    assert r.ReadStrDictInto(d={}, str_keys=1) == {"a": b"b"}
    assert r.ReadBytes(length=0) == b""
