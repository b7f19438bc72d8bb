"""What the driver offers for the items of containers: a display of
literals has their classes as its items, where a name keeps it and where
it is iterated as it stands, a display as an operand is what its slot
method returns,
enumerate's index is an int, a generic class's call takes its items from
its arguments and a list of AnyStr holds str or bytes. One driver run per
interpreter mode over one file per row; `$` marks the cursor."""
import pytest

from completionruns import CheckNames, OfferedAtCursors

L = "from typing import List\ndef f(xs: List[str]):\n"

# (row, text with "$" at the cursor, names that must appear, names that must not)
ROWS = [
    ("enumerate-index", L + "    for i, s in enumerate(xs):\n        i.$\n", {"bit_length"},
     {"upper"}),
    ("module-level-list-display", "L = ['a']\nfor a in L:\n    a.$\n", {"upper"}, {"bit_length"}),
    ("sorted-list-display", "sorted([3, 1])[0].$\n", {"bit_length"}, {"upper"}),
    ("set-display", "S = {1, 2}\nfor e in S:\n    e.$\n", {"bit_length"}, {"upper"}),
    # A display iterated as it stands: a set's item is an element, a dict's a key.
    ("set-display-iterated", "for e in {1, 2}:\n    e.$\n", {"bit_length"}, {"upper"}),
    ("dict-display-iterated", "for k in {'a': 1}:\n    k.$\n", {"upper"}, {"bit_length"}),
    # A display as an operand is what its slot method returns.
    ("list-display-repeated", "row = [0] * 3\nrow.$\n", {"append"}, {"bit_length"}),
    ("list-displays-added", "([1] + [2]).$\n", {"append"}, set()),
    ("dict-displays-merged", "({'a': 1} | {}).$\n", {"keys"}, {"append"}),
    # A generic class's call takes its type variables from the arguments.
    ("enumerate-item", L + "    for i, s in enumerate(xs):\n        s.$\n", {"upper"},
     {"bit_length"}),
    ("zip-items", L + "    for a, b in zip(xs, range(3)):\n        b.$\n", {"bit_length"},
     {"upper"}),
    ("list-of-a-parameter", L + "    list(xs)[0].$\n", {"upper"}, {"bit_length"}),
    ("reversed-item", L + "    for r in reversed(xs):\n        r.$\n", {"upper"}, set()),
    ("own-generic-class-call",
     "from typing import Generic, TypeVar\nT = TypeVar('T')\nclass K:\n    def kk(self):\n"
     "        pass\nclass Box(Generic[T]):\n    def __init__(self, item: T):\n"
     "        self.item = item\n    def get(self) -> T:\n        return self.item\n"
     "Box(K()).get().$\n", {"kk"}, set()),
    ("call-without-arguments-stays-generic", "list().$\n", {"append"}, set()),
    # A list of AnyStr holds str or bytes, as AnyStr itself does.
    ("os-walk-file-names",
     "import os\nfor root, dirs, files in os.walk('.'):\n    for f in files:\n        f.$\n",
     {"upper"}, {"bit_length"}),
    ("list-of-anystr-item", "from typing import AnyStr, List\ndef f(x: List[AnyStr]):\n"
     "    x[0].$\n", {"upper", "decode"}, {"bit_length"}),
]


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def offered(request, tmp_path_factory):
    root = str(tmp_path_factory.mktemp("project"))
    flags = [request.param] if request.param else []
    return OfferedAtCursors(root, [r[1] for r in ROWS], "$", flags, {})


@pytest.mark.parametrize("index", range(len(ROWS)), ids=[r[0] for r in ROWS])
def test_offered_names(offered, index):
    CheckNames(offered[index], *ROWS[index][2:])
