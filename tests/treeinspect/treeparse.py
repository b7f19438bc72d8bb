"""Parses one-line sources into typed trees the way the parser will: tokens
from duvadera._quickops, the class list made from the fixed table and the
classes' rule texts, a CNodeFactory fed through the probe's FactoryConverter."""
import keyword
import os
import sys
import token
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "optpgen"))
from pgentables import GrammarPath, OpText2Number, TokNumber2Name  # noqa: E402

from duvadera import _quickops, optpgen  # noqa: E402
from duvadera import treeinspect as ti  # noqa: E402
import treeinspect_probe as probe  # noqa: E402

# The parser's fixed table, in its order; names of classes that do not exist
# yet are left out.
FIXED = [("NAME", "CNameLiteral"), ("STRING", "CStringLiteral"), ("NUMBER", "CNumberLiteral"),
         ("with_stmt", "CWithStmt"), ("with_item", "CWithItem"), ("pass_stmt", "CPassStmt"),
         ("expr_stmt", "CExprStmt"), ("return_stmt", "CReturnStmt"), ("power", "CPower"),
         ("trailer", "CTrailer"), ("atom", "CAtom"), ("funcdef", "CFuncdefStmt"),
         ("global_stmt", "CGlobalStmt"), ("nonlocal_stmt", "CNonlocalStmt"),
         ("lambdef", "CLambdaExpr"), ("lambdef_nocond", "CLambdaExpr"),
         ("parameters", "CParametersNode"), ("typedargslist", "CDefiningArglistNode"),
         ("varargslist", "CDefiningArglistNode"), ("arglist", "CUsedArglistNode"),
         ("argument", "CSingleUsedArgumentNode"), ("classdef", "CClassdefStmt"),
         ("for_stmt", "CForStmt"), ("import_name", "CImportNamesStmt"),
         ("import_from", "CFromImportStmt"), ("comp_for", "CCompForNode"),
         ("sync_comp_for", "CCompForNode"), ("list_for", "CCompForNode"),
         ("factor", "CFactorExpr")]

COMMENT = 202
NEWLINE = 4
ENDMARKER = 0

_grammars = {}


def Grammar(version):
    if version not in _grammars:
        _grammars[version] = optpgen.ParserGenerator(
            GrammarPath(version), tok_number2name=TokNumber2Name(),
            op_text2number=OpText2Number()).make_grammar()
    return _grammars[version]


def ClassList(gram):
    """One node class per grammar number, as the parser builds the list."""
    table = {name: getattr(ti, cls) for name, cls in FIXED if hasattr(ti, cls)}
    for value in vars(ti).values():
        if isinstance(value, type) and issubclass(value, ti.CNode):
            for text in value.kSupportedRules:
                table[text.split(":", 1)[0].strip()] = value
    out = []
    for number in range(max(gram.number2symbol) + 1):
        name = gram.number2symbol.get(number) or token.tok_name.get(number)
        out.append(table.get(name, ti.CNode) or ti.CExpression)
    return out


class Tree:
    """A factory and a parser over one grammar."""

    def __init__(self, version="3.8", keywords=None):
        self.version = version
        self.gram = Grammar(version)
        kw = {k: None for k in (keyword.kwlist if keywords is None else keywords)}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            self.factory = ti.CNodeFactory(self.gram, ClassList(self.gram), kw,
                                           TokNumber2Name(), OpText2Number())
        self.parser = optpgen.CreateParser(self.gram, probe.FactoryConverter(self.factory),
                                           promotesinglechild=True)

    def Tokens(self, source):
        starts, ids = [], []
        texts = _quickops.Tokenize(source, starts, ids)
        out = []
        for text, tid in zip(texts, ids):
            if tid in (COMMENT, NEWLINE):
                continue
            if self.version == "3.8" and text in ("async", "await"):
                tid = 56 if text == "async" else 55
            out.append((tid, text))
        return out + [(NEWLINE, "\n"), (ENDMARKER, None)]

    def Parse(self, source):
        """The file_input root of one statement."""
        self.parser.setup(self.gram.symbol2number["file_input"])
        for i, (tid, text) in enumerate(self.Tokens(source)):
            self.parser.addtoken(tid, text, i)
        return self.parser.finish()

    def Expr(self, source):
        """The node of a one-line expression statement (the root's child 0)."""
        return self.Parse(source).GetChild(0)


class EmptyGrammar:
    number2symbol = {}


class Builder:
    """Hand-made trees of any node classes, Python subclasses included, made
    through the factory's NewNode slot (which takes any child list)."""

    def __init__(self):
        self.factory = ti.CNodeFactory(EmptyGrammar(), [], {}, {}, {})
        self.infos = {}

    def info(self, cls):
        if cls not in self.infos:
            self.infos[cls] = ti.CNodeClassInfo(cls, 300 + len(self.infos), cls.__name__)
        return self.infos[cls]

    def leaf(self, text, cls=None, context=0):
        cls = cls or ti.CNameLiteral
        return probe.NewNode(self.factory, self.info(cls), 1, text, context, None)

    def node(self, cls, *children, text=None, context=0):
        """Children given as nodes, None, other objects, or texts (leaves of
        plain CNode)."""
        kids = [self.leaf(c, ti.CNode) if isinstance(c, str) else c for c in children]
        return probe.NewNode(self.factory, self.info(cls), 0, text, context, kids)
