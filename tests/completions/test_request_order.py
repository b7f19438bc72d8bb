"""A request answers what it answers alone, whatever was asked before it in
the same run: a result cut short by the term or time limit of one request
is not kept for the next."""
import shutil

from completionruns import DriverNames
from test_database import flags  # noqa: F401  (a fixture)

HVP = "/usr/lib/python3.11/email/_header_value_parser.py"
# A parameter's attribute, asked after a request that reaches the term limit
# through it (the second got the first one's empty partial result).
DEEP, AFTER = "hvp.py:1877:21", "hvp.py:1361:13"


def test_an_earlier_request_cut_short_changes_no_later_answer(tmp_path, flags):  # noqa: F811
    root = tmp_path / "proj"
    root.mkdir()
    shutil.copy(HVP, root / "hvp.py")
    alone = DriverNames(root, tmp_path / "alone.db", [AFTER], flags)[AFTER]
    assert {"startswith", "split"} <= alone
    after = DriverNames(root, tmp_path / "after.db", [DEEP, AFTER], flags)
    assert after[AFTER] == alone
