"""Helpers of the duvadera.scopesweeper suite (a module of the suite's own
name, so that it runs beside other suites): statement lists from source text
named as the IDE names them, hand-made statements, and the analysis manager
with the open analysis objects of a test."""
import textwrap

from duvadera import analysis, logicalstmt, manager, scopetextcache
from tarvbase import location


def Named(text):
    """The statements of a text (rows from 1), named by a whole-list pass."""
    stmts = logicalstmt.LogicalsForText(textwrap.dedent(text), 1)
    scopetextcache.CChangeFinder(stmts).FindChanges(list(stmts), [])
    return stmts


def Stmt(ltype, indent, toks=(), line=1, count=1):
    """A statement made directly, with the type given."""
    return logicalstmt.CLogicalStmt(
        indent=indent, start_line=line, line_count=count, toks=list(toks), ttypes=[],
        positions=[], spaces_in_indent=False, tabs_in_indent=False, incomplete=False,
        line_text="", ltype=ltype)


def Lines(stmts, body):
    return [stmts.index(s) for s in body] if body is not None else None


class World:
    """The registry's analysis manager with the open analysis objects of a test."""

    def __init__(self):
        self.mgr = manager.CAnalysisManager()

    def Open(self, path, text):
        ana = analysis.CDuVaderaAnalysis(location.CreateFromName(path))
        ana.SetText(textwrap.dedent(text))
        self.mgr.RegisterAnalysis(ana)
        return ana
