"""Both assertion modes, in fresh interpreters: the name of a definition
statement that the change finder never named fails the finder with the
scope text cache's AssertionError only without -O; with -O the item is named
None. The bodies are the same in both modes."""
import pytest

from tarvtest import python_ok

pytestmark = pytest.mark.native

SCRIPT = """
import duvadera.scopesweeper as ss
from duvadera import logicalstmt
import scopesweeper_probe as probe

def Stmt(ltype, indent):
    return logicalstmt.CLogicalStmt(
        indent=indent, start_line=1, line_count=1, toks=[], ttypes=[], positions=[],
        spaces_in_indent=False, tabs_in_indent=False, incomplete=False, line_text="",
        ltype=ltype)

stmts = [Stmt("function definition", 0), Stmt("pass", 4), Stmt("blank line", 0),
         Stmt("comment", 4), Stmt("pass", 4)]
try:
    f = ss._CScopeBodyFinder(stmts, 0, True)
    f.ProcessUntilEnd()
    print("named", repr(probe.item_fields(probe.finder_fields(f)["fCompletedScopeList"][0])
                        ["scope_name"]))
except AssertionError:
    print("AssertionError")
f = ss._CScopeBodyFinder(stmts, -1, True)
f.ProcessUntilEnd()
print([stmts.index(s) for s in f.PopCompletedScopeBody()])
"""


@pytest.mark.parametrize("flags, first", [((), "AssertionError"), (("-O",), "named None")])
def test_assertion_modes(flags, first):
    out = python_ok(SCRIPT, *flags).splitlines()
    assert out == [first, "[0]"]
