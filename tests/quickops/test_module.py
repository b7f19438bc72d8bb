"""Loading duvadera._quickops: import orders, entry table, published helpers."""
import pytest

from tarvtest import python_ok


@pytest.mark.parametrize("order", [
    ["duvadera._quickops"],
    ["duvadera.utf8text", "duvadera._quickops"],
    ["duvadera.bytestore", "duvadera._quickops"],
    ["quickops_probe", "duvadera._quickops"],
])
def test_import_orders(order):
    code = "import importlib\nfor name in %r:\n    importlib.import_module(name)\n" % (order,)
    code += "import quickops_probe as p\nassert p.TimeFuncIsClock()\nprint('ok')\n"
    assert python_ok(code).strip() == "ok"


def test_entry_table(q):
    table = q.__typed_entries__
    for name in ["GetTokenType", "GetTokenTypeFromUtf8Ptr", "Tokenize", "GetTokenEnd",
                 "GetTokenEndUtf8PtrAndLen", "_FindStringEndNonNested",
                 "JoinSortedInfoBytes", "__TimeFunc"]:
        assert name in table
    # Entries without a Python form stay out of the namespace.
    assert not hasattr(q, "JoinSortedInfoBytes") and not hasattr(q, "__TimeFunc")


def test_utf8text_helpers_published(q):
    from duvadera import utf8text
    assert q.OrdAt("ab", 1) == 98
    assert q.GetUtf8Ptr("é\0x") == b"\xc3\xa9"
    assert q.BytesFindByte(b"abc", 99) == 2
    assert q.Utf8Concat2("a", b"b") == b"ab"
    for name in ["OrdAt", "Utf8Concat2", "Utf8Concat3", "Utf8Concat4", "GetUtf8Ptr",
                 "AdjustUtf8Pos", "Ucs4CharAtUtf8Pos", "IsSpaceAtUtf8Pos", "IsDigitAtUtf8Pos",
                 "IsAlnumAtUtf8Pos", "IsIdentifierCharAtUtf8Pos", "PtrFindByte",
                 "BytesFindByte"]:
        assert getattr(q, name).__module__ == "duvadera._quickops"
        assert getattr(utf8text, name).__name__ == name
