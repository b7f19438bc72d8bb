"""Attributes a subclass's method sets on what a base's method hands back:
the engine reads self in a base's method as an instance of the base, so a
value reached through the receiver (self, super() and method calls, or a
local name bound only to such values) gives its attributes to the subclass
that sets them, not to the base and every sibling; a value built as the
base itself or read from an attribute keeps the base. The analysing run
and a restart on its database answer the same, plain and -O."""
import os

import pytest

from completionruns import CheckNames
from test_database import drive
from test_driver import completions

FILES = {
    "base.py": (
        "import copy\n"
        "class BaseExpression:\n"
        "    def __init__(self):\n"
        "        self.parent = BaseExpression()\n"
        "    def copy(self):\n"
        "        return copy.copy(self)\n"
        "    def resolve_expression(self):\n"
        "        c = self.copy()\n"
        "        return c\n"),
    "agg.py": (
        "from base import BaseExpression\n"
        "class Aggregate(BaseExpression):\n"
        "    def resolve_expression(self):\n"
        "        c = super().resolve_expression()\n"
        "        c.filter = 1\n"
        "        again = c.copy()\n"
        "        again.depth = 2\n"
        "        made = BaseExpression()\n"
        "        made.made_tag = 3\n"
        "        p = self.parent\n"
        "        p.parent_tag = 4\n"
        "        return c\n"
        "    def other(self):\n"
        "        self.$\n"),
    "window.py": (
        "from base import BaseExpression\n"
        "class Window(BaseExpression):\n"
        "    def mark(self):\n"
        "        c = self.copy()\n"
        "        c.marked = True\n"
        "    def other(self):\n"
        "        self.$\n"),
    "query.py": (
        "from base import BaseExpression\n"
        "class Query(BaseExpression):\n"
        "    def run(self):\n"
        "        self.$\n"),
    "use.py": "from base import BaseExpression\nBaseExpression().$\n",
}

THROUGH_RECEIVER = {"filter", "depth", "marked"}
KEPT_ON_BASE = {"made_tag", "parent_tag"}

# (file, names that must appear, names that must not)
ROWS = [
    ("agg.py", {"filter", "depth", "other"} | KEPT_ON_BASE, {"marked"}),
    ("window.py", {"marked", "other"} | KEPT_ON_BASE, {"filter", "depth"}),
    ("query.py", {"run", "copy"} | KEPT_ON_BASE, THROUGH_RECEIVER),
    ("use.py", {"copy", "resolve_expression"} | KEPT_ON_BASE, THROUGH_RECEIVER),
]


def write_project(root):
    positions = {}
    for rel, text in FILES.items():
        if "$" in text:
            before = text[:text.index("$")]
            positions[rel] = "%s:%d:%d" % (rel, before.count("\n") + 1,
                                           len(before) - before.rfind("\n") - 1)
            text = text.replace("$", "", 1)
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)
    return positions


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def runs(request, tmp_path_factory):
    """The positions and the completions of the analysing run and of a
    restart on its database."""
    root = tmp_path_factory.mktemp("project")
    positions = write_project(str(root))
    flags = [request.param] if request.param else []
    db = root / "analysis.db"
    analysed, _ = drive(flags, "--db", db, root, *positions.values())
    restarted, _ = drive(flags, "--db", db, root, *positions.values())
    return positions, completions(analysed), completions(restarted)


@pytest.mark.parametrize("row", ROWS, ids=[r[0] for r in ROWS])
def test_attribute_belongs_to_the_receivers_class(runs, row):
    positions, analysed, _ = runs
    rel, must, must_not = row
    CheckNames(set(analysed[positions[rel]][2]), must, must_not)


def test_a_restart_answers_as_the_analysis_did(runs):
    positions, analysed, restarted = runs
    assert set(analysed) == set(positions.values())
    for pos in positions.values():
        assert analysed[pos] == restarted[pos], pos
