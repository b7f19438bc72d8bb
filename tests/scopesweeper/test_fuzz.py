"""Every Python form of the scanner base, helpers, stack items, finder,
per-file data and body cache called with random arguments, on objects made by
__new__ alone and on working ones: exceptions or results, never a crash."""
import os
import random

import pytest

import duvadera.scopesweeper as ss
from sweeperhelp import Named, Stmt
from tarvtest import fuzz_call

pytestmark = pytest.mark.native

EXPECT = (TypeError, ValueError, AttributeError, IndexError, OverflowError, NotImplementedError,
          KeyError, AssertionError)  # the scope text cache asserts on unnamed definitions
CLASSES = [ss._CScannerBase, ss._CScopeStackItem, ss._CScopeBodyFinder, ss._CPerFileInfo,
           ss.CScopeTextCache]
FUNCTIONS = [ss.IsAsyncDef, ss.FindDecoratorLogicals, ss.LogicalContainsLineno, ss.IsScopeDef,
             ss.ParentScope, ss._NewStackItem, ss._DelStackItem]


def Values():
    stmts = Named("@d\nclass C:\n    # c\n\n    def m(self):\n        pass\nx = 1\n")
    return [None, 0, -1, 1, 3, 2**31, -2**63, 2.5, "", "a.b", b"x", (), [], {}, set(), object(),
            stmts, stmts[1], stmts[2], Stmt("function definition", 4), ss.kReadyToScan,
            ss._CScopeStackItem(), [1, None, stmts[0]]]


def Targets():
    objs = [cls.__new__(cls) for cls in CLASSES]
    stmts = Named("class C:\n    def m(self):\n        pass\n")
    objs += [ss._CScannerBase(None, "*", None, None), ss._CScopeBodyFinder(stmts, -1, False),
             ss._CScopeBodyFinder(stmts, 0, True), ss.CScopeTextCache()]
    out = list(FUNCTIONS)
    for obj in objs:
        for name, attr in vars(type(obj)).items():
            if callable(attr) and not name.startswith("__") and name != "destroy":
                out.append(getattr(obj, name))
        out.append(obj.__init__)
    return out


def test_fuzz_python_forms():
    rng = random.Random(int(os.environ.get("SCOPESWEEPER_SEED", "32")))
    targets, values = Targets(), Values()
    for _ in range(int(os.environ.get("SCOPESWEEPER_FUZZ_ROUNDS", "3000"))):
        func = rng.choice(targets)
        args = [rng.choice(values) for _ in range(rng.randrange(5))]
        fuzz_call(func, *args, expect=EXPECT)
