"""CWritableByteStore: growth, contents, reuse and argument errors, from Python
and through the method table (containers_probe reads the fields directly)."""
import pytest

import containers_probe as probe
from duvadera.bytestore import CWritableByteStore

pytestmark = pytest.mark.native


@pytest.fixture
def store():
    return CWritableByteStore()


def write_bytes_python(s, data):
    for b in data:
        s.WriteByte(b)


def write_bytes_table(s, data):
    for b in data:
        probe.store_call(s, "WriteByte", b)


@pytest.mark.parametrize("write", [write_bytes_python, write_bytes_table])
def test_bytes_one_by_one_grow_at_the_last_byte_and_keep_contents(store, write):
    data = bytes(i % 251 for i in range(10000))
    write(store, data[:4095])
    assert probe.store_fields(store) == (4096, 4095, True)
    write(store, data[4095:4096])
    assert probe.store_fields(store) == (8192, 4096, False)
    assert store.ToString() == data[:4096]
    # A second growth moves heap block to heap block.
    write(store, data[4096:])
    assert probe.store_fields(store) == (8192 + 4096, 10000, False)
    assert store.ToString() == data


@pytest.mark.parametrize("n, size, inline", [(0, 4096, True), (4095, 4096, True),
                                             (4096, 8192, False), (5000, 9096, False)])
def test_write_str_grows_to_needed_plus_4096(store, n, size, inline):
    store.WriteStr(b"x" * n)
    assert probe.store_fields(store) == (size, n, inline)
    assert store.ToString() == b"x" * n


def test_fresh_store_is_empty(store):
    assert store.ToString() == b""
    assert probe.store_fields(store) == (4096, 0, True)


def test_reset_keeps_the_grown_buffer(store):
    store.WriteStr(b"a" * 5000)
    kept = store.ToString()
    store.Reset()
    assert store.ToString() == b""
    assert probe.store_fields(store) == (9096, 0, False)
    store.WriteStr(b"b" * 9000)  # fits the size already reached
    assert probe.store_fields(store) == (9096, 9000, False)
    assert kept == b"a" * 5000  # earlier results never change


def test_contents_keep_nul_bytes_and_no_terminator(store):
    store.WriteStr(b"a\x00b")
    store.WriteByte(0)
    assert store.ToString() == b"a\x00b\x00"


@pytest.mark.parametrize("value, exc, message", [
    (256, OverflowError, "value too large to convert to unsigned char"),
    (-1, OverflowError, "can't convert negative value to unsigned char"),
    (1.5, TypeError, None),
    ("a", TypeError, None),
    (None, TypeError, None),
])
def test_write_byte_refuses_non_bytes_values(store, value, exc, message):
    with pytest.raises(exc) as info:
        store.WriteByte(value)
    if message:
        assert str(info.value) == message
    assert store.ToString() == b""


@pytest.mark.parametrize("value", [bytearray(b"x"), "x", None, memoryview(b"x"),
                                   type("B", (bytes,), {})(b"x")])
def test_write_str_takes_exactly_bytes(store, value):
    with pytest.raises(TypeError) as info:
        store.WriteStr(value)
    assert str(info.value) == ("Argument 's' has incorrect type (expected bytes, got %s)"
                               % type(value).__name__)
    with pytest.raises(TypeError):
        probe.store_call(store, "WriteStr", value)
    assert store.ToString() == b""


@pytest.mark.parametrize("needed", [1 << 63, (1 << 64) - 1, (1 << 64) - 4096])
def test_failed_growth_is_memory_error_and_keeps_the_store(store, needed):
    store.WriteStr(b"k" * 5000)
    before = probe.store_fields(store)
    with pytest.raises(MemoryError, match="^malloc failed$"):
        probe.store_call(store, "Grow", needed)
    assert probe.store_fields(store) == before
    assert store.ToString() == b"k" * 5000


def test_grow_below_the_size_does_nothing(store):
    probe.store_call(store, "Grow", 4095)
    assert probe.store_fields(store) == (4096, 0, True)
    probe.store_call(store, "Grow", 4096)
    assert probe.store_fields(store) == (8192, 0, False)


def test_method_table_writes_match_python_forms(store):
    probe.store_call(store, "WriteStr", b"ab")
    probe.store_call(store, "WriteByte", 0xFF)
    assert probe.store_call(store, "ToString") == b"ab\xff"
    assert probe.store_call(store, "Reset") is None
    assert store.ToString() == b""


def test_keywords_and_wrong_counts(store):
    store.WriteByte(val=1)
    store.WriteStr(s=b"2")
    assert store.ToString() == b"\x012"
    for call in (lambda: store.WriteByte(), lambda: store.WriteStr(b"", b""),
                 lambda: store.ToString(1), lambda: store.Reset(x=1),
                 lambda: CWritableByteStore(1), lambda: CWritableByteStore(x=1)):
        with pytest.raises(TypeError):
            call()


def test_class_is_final():
    with pytest.raises(TypeError):
        type("Sub", (CWritableByteStore,), {})
