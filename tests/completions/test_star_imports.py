"""What star imports bring through the driver, where every lookup of a
module passes its star imports and the engine keeps each imported module's
__all__ values: names inside and outside __all__, an __all__ built from
another module's, chains of star imports, and many lookups of one module
that all read the kept values. One driver run per interpreter mode over
one file per row; `@` marks the cursor."""
import pytest

from completionruns import CheckNames, OfferedForRows

FILES = {
    "base.py": "__all__ = ['Alpha', 'one']\none = 1\nhidden = 2\n"
               "class Alpha:\n    def alpha_m(self):\n        pass\n"
               "class Hidden:\n    pass\n",
    # __all__ read from another module's: the values depend on base's record.
    "more.py": "from base import *\nimport base\n__all__ = base.__all__ + ['Beta']\n"
               "class Beta:\n    def beta_m(self):\n        return Alpha()\n"
               "class Gamma:\n    pass\n",
    "chain.py": "from more import *\nclass Delta:\n    pass\n",
    # Many scopes, each looking up names through the same star imports.
    "many.py": "from more import *\nfrom base import *\n"
               + "".join("def f%d():\n    return Beta().beta_m()\n" % i for i in range(40)),
}

# (row, text with "@" at the cursor, names that must appear, names that must not)
ROWS = [
    ("all-limits-the-names", "from base import *\n@\n", {"Alpha", "one"},
     {"hidden", "Hidden"}),
    ("all-built-from-another-modules", "from more import *\n@\n", {"Alpha", "one", "Beta"},
     {"Gamma", "hidden", "Hidden"}),
    ("chain-without-all-takes-public-names", "from chain import *\n@\n",
     {"Delta", "Alpha", "Beta"}, {"Gamma", "Hidden"}),
    ("attribute-of-a-star-imported-class", "from more import *\nBeta().@\n", {"beta_m"},
     set()),
    ("return-through-star-imports", "from more import *\nBeta().beta_m().@\n", {"alpha_m"},
     set()),
    ("many-lookups-of-one-module", "from many import *\nf39().@\n", {"alpha_m"}, set()),
    ("many-lookups-then-the-names", "import many\nmany.@\n", {"f0", "f39", "Alpha", "Beta"},
     set()),
]


@pytest.fixture(scope="module", params=["", "-O"], ids=["plain", "optimised"])
def offered(request, tmp_path_factory):
    return OfferedForRows(request.param, tmp_path_factory, ROWS, FILES)


@pytest.mark.parametrize("row", ROWS, ids=[r[0] for r in ROWS])
def test_offered_names(offered, row):
    CheckNames(offered[ROWS.index(row)], *row[2:])
