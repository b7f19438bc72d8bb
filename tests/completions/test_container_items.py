"""What the driver offers for the items of containers that built-in calls
and displays make: a generic class called with arguments is an instance
whose type variables its __init__ binds (enumerate, reversed, list over a
typed list) or that its own __new__ returns specialised (zip), and a
display of literals has their classes as its items, where a name keeps it.
One driver run per interpreter mode over one file per row; `$` marks the
cursor."""
import pytest

from completionruns import CheckNames, OfferedAtCursors

L = "from typing import List\nclass K:\n    def kk(self):\n        pass\ndef f(xs: List[str], ks: List[K]):\n"

# (row, text with "$" at the cursor, names that must appear, names that must not)
ROWS = [
    ("enumerate-item", L + "    for i, s in enumerate(xs):\n        s.$\n", {"upper"},
     {"bit_length"}),
    ("enumerate-index", L + "    for i, s in enumerate(xs):\n        i.$\n", {"bit_length"},
     {"upper"}),
    ("reversed-item", L + "    for r in reversed(xs):\n        r.$\n", {"upper"}, {"bit_length"}),
    ("zip-second-item", L + "    for a, b in zip(ks, xs):\n        b.$\n", {"upper"},
     {"bit_length", "kk"}),
    ("zip-first-item", L + "    for a, b in zip(ks, xs):\n        a.$\n", {"kk"}, {"upper"}),
    ("list-of-a-list", L + "    list(xs)[0].$\n", {"upper"}, {"bit_length"}),
    ("list-of-a-list-of-own-class", L + "    list(ks)[0].$\n", {"kk"}, {"upper"}),
    ("enumerate-own-class", L + "    for n, k in enumerate(ks):\n        k.$\n", {"kk"},
     {"upper"}),
    ("module-level-list-display", "L = ['a']\nfor a in L:\n    a.$\n", {"upper"}, {"bit_length"}),
    ("sorted-list-display", "sorted([3, 1])[0].$\n", {"bit_length"}, {"upper"}),
    ("set-display", "S = {1, 2}\nfor e in S:\n    e.$\n", {"bit_length"}, {"upper"}),
]


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def offered(request, tmp_path_factory):
    root = str(tmp_path_factory.mktemp("project"))
    flags = [request.param] if request.param else []
    return OfferedAtCursors(root, [r[1] for r in ROWS], "$", flags, {})


@pytest.mark.parametrize("index", range(len(ROWS)), ids=[r[0] for r in ROWS])
def test_offered_names(offered, index):
    CheckNames(offered[index], *ROWS[index][2:])
