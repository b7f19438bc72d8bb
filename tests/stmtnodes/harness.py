"""Parses one logical statement into typed nodes: the tokenizer's tokens, the
completion of a header line the parser applies, optpgen with the factory's
converter of the tree-node probe, and the class list built from the module's
classes. The hand-built forms (type parameters) are built here with the
factory's leaves and the statement probe's field writes."""
import io
import keyword
import os
import sys
import tokenize

_TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_TESTS, "optpgen"))
sys.path.insert(0, os.path.join(_TESTS, "treeinspect"))

from pgentables import OpText2Number, TokNumber2Name  # noqa: E402
from treeparse import ClassList, Grammar  # noqa: E402

NEWLINE, ENDMARKER, NAME, NUMBER, DOT, ELLIPSIS = 4, 0, 1, 2, 23, 52
AWAIT, ASYNC, COMMENT, CONTINUATION = 55, 56, 202, 203

class StatementParser:
    """parse(text) -> the statement's node (None when the root does not hold
    one statement); raises optpgen.ParseError for a syntax error."""

    def __init__(self, version="3.8"):
        from duvadera import _quickops, optpgen
        from duvadera import treeinspect as ti
        import treeinspect_probe as tp
        import stmtnodes_probe as sp
        self.q, self.o, self.ti, self.tp, self.sp = _quickops, optpgen, ti, tp, sp
        self.py3 = version != "2.7"
        tok, ops = TokNumber2Name(), OpText2Number()
        self.grammar = Grammar(version)
        self.factory = ti.CNodeFactory(self.grammar, ClassList(self.grammar),
                                       {k: None for k in keyword.kwlist}, tok, ops)
        self.file_input = self.grammar.symbol2number["file_input"]
        self.roots = []

    # -- tokens and completion ------------------------------------------------
    def Tokens(self, text):
        ids = []
        texts = self.q.Tokenize(text, None, ids)
        out = []
        for t, s in zip(ids, texts):
            if t in (COMMENT, CONTINUATION, NEWLINE, 5, 6):
                continue
            if t == ELLIPSIS and not self.py3:
                out.extend([(DOT, ".")] * 3)
                continue
            if t == NAME and self.py3 and s in ("async", "await"):
                t = ASYNC if s == "async" else AWAIT
            out.append((t, s))
        for i in range(len(out) - 1):
            if out[i][1] == "async" and out[i + 1][1] == "def":
                out[i] = (ASYNC, "async")
        return out

    def _Op(self, s):
        return (OpText2Number()[s], s)

    def Complete(self, toks):
        """The tokens supplied before and after a statement: (head, tail)."""
        first = toks[0][1]
        nl = (NEWLINE, "\n")
        kw = lambda s: (NAME, s)  # noqa: E731
        head, tail = [], []
        if first == "else":
            head = [kw("if"), (NUMBER, "0"), self._Op(":"), kw("pass"), nl]
        elif first in ("except", "finally"):
            head = [kw("try"), self._Op(":"), kw("pass"), nl]
        if first == "try":
            tail = ([kw("pass")] if toks[-1][1] == ":" else []) + [
                nl, kw("finally"), self._Op(":"), kw("pass")]
        elif first == "@":
            tail = [nl, kw("def"), kw("function"), self._Op("("), self._Op(")"),
                    self._Op(":"), kw("pass")]
        elif toks[-1][1] == ":":
            tail = [kw("pass")]
        return head, tail + [nl, (ENDMARKER, None)]

    def Special(self, toks):
        """The token rewrites the parser makes before a parse (None: dropped)."""
        toks = list(toks)
        if toks[0][1] == "with" and len(toks) > 1 and toks[1][1] == "(":
            depth = 0
            for i in range(2, len(toks)):
                s = toks[i][1]
                if s in ("(", "[", "{"):
                    depth += 1
                elif s in (")", "]", "}"):
                    if depth == 0:
                        if s == ")":
                            toks[1] = toks[i] = None
                        break
                    depth -= 1
        elif toks[0][1] == "except" and len(toks) > 2 and toks[1][1] == "*" and toks[2][1] != ":":
            toks[1] = None
        elif toks[0][1] == "type" and len(toks) > 2 and toks[1][0] == NAME:
            toks[0] = None
        return toks

    # -- parsing ----------------------------------------------------------------
    def ParseTokens(self, toks):
        """toks may hold None (fed to nothing); a leaf's context is the index
        of its token in toks (None for the tokens the completion supplies)."""
        kept = [(i, t) for i, t in enumerate(toks) if t is not None]
        if not kept:
            return None
        if kept[0][1][1] == "elif":
            kept[0] = (kept[0][0], (NAME, "if"))
        head, tail = self.Complete([t for _, t in kept])
        feed = [(None, t) for t in head] + kept + [(None, t) for t in tail]
        p = self.o.CreateParser(self.grammar, self.tp.FactoryConverter(self.factory), True)
        p.setup(self.file_input)
        for i, (t, s) in feed:
            p.addtoken(t, s, i)
        root = p.finish()
        self.roots.append(root)
        if root is None or root.GetChildCount() != 2:
            return None
        return root.GetChild(0)

    def parse(self, text):
        toks = self.Tokens(text)
        if not toks:
            return None
        typed = self._TypeParameters(toks)
        if typed is not None:
            return typed
        first = toks[0][1]
        node = self.ParseTokens(self.Special(toks))
        if first == "@" and node is not None and node.GetChildCount() == 2:
            decorators, definition = node.GetChild(0), node.GetChild(1)
            self.tp.DiscardNodes(self.factory, definition)
            return decorators
        return node

    # -- type parameters ----------------------------------------------------------
    def _TypeParameters(self, toks):
        i = 1 if toks[0][1] in ("def", "class", "type") else \
            2 if toks[0][1] == "async" and len(toks) > 1 and toks[1][1] == "def" else None
        if i is None or len(toks) < i + 2 or toks[i][0] != NAME or toks[i + 1][1] != "[":
            return None
        start = i + 1
        depth, end = 0, None
        for j in range(start + 1, len(toks)):
            s = toks[j][1]
            if s in ("(", "[", "{"):
                depth += 1
            elif s in (")", "]", "}"):
                if depth == 0:
                    end = j
                    break
                depth -= 1
        if end is None:
            raise self.o.ParseError("syntax error", toks[start][0], "[", start)
        pieces, piece, depth = [], [], 0
        for j in range(start + 1, end):
            s = toks[j][1]
            if s in ("(", "[", "{"):
                depth += 1
            elif s in (")", "]", "}"):
                depth -= 1
            if s == "," and depth == 0:
                pieces.append(piece)
                piece = []
            else:
                piece.append(j)
        pieces.append(piece)
        params = [self._TypeParameter(toks, p) for p in pieces if p]
        rest = list(toks)
        for j in range(start, end + 1):
            rest[j] = None
        if toks[0][1] == "type":
            rest[0] = None
        stmt = self.ParseTokens(rest)
        node = self.ti.CWithTypeParameters()
        self.sp.SetFields(node, params + [stmt], None, None)
        return node

    def _TypeParameter(self, toks, idx):
        f, tp = self.factory, self.tp
        kids, k = [], 0
        if toks[idx[0]][1] in ("*", "**"):
            kids.append(tp.CreateOperatorNode(f, toks[idx[0]][1], idx[0]))
            k = 1
        kids.append(tp.NewNameNode(f, toks[idx[k]][1], idx[k]))
        if len(idx) > k + 1:
            colon = idx[k + 1]
            kids.append(tp.CreateOperatorNode(f, ":", colon))
            spec_toks = [toks[j] for j in idx[k + 2:]]
            kids.append(self.ParseTokens(spec_toks))
        node = self.ti.CTypeParameter()
        self.sp.SetFields(node, kids, None, None)
        return node


def LogicalLines(source):
    """(line, byte column) of each logical line's first token -> its text."""
    lines = source.splitlines(keepends=True)
    offsets = [0]
    for line in lines:
        offsets.append(offsets[-1] + len(line))
    out, start = {}, None
    skip = (tokenize.NL, tokenize.COMMENT, tokenize.INDENT, tokenize.DEDENT, tokenize.ENCODING)
    for tok in tokenize.generate_tokens(io.StringIO(source).readline):
        if tok.type in skip:
            continue
        if tok.type in (tokenize.NEWLINE, tokenize.ENDMARKER):
            if start is not None:
                (r0, c0), (r1, c1) = start, tok.start
                text = source[offsets[r0 - 1] + c0:offsets[r1 - 1] + c1]
                col = len(lines[r0 - 1][:c0].encode())
                out[(r0, col)] = text
            start = None
        elif start is None:
            start = tok.start
    return out


def Src(node):
    """The leaf texts below a node joined by blanks; None for None."""
    if node is None:
        return None
    if node.fChildren is None:
        return node.fText
    return " ".join(t for t in (Src(c) for c in node.fChildren) if t is not None)


def Rec(rec, sp):
    """A CArgInfo as (prefix, name, value, type_expr) source texts; a nested
    parameter list as a list of them."""
    if isinstance(rec, list):
        return [Rec(r, sp) for r in rec]
    prefix, name, value, type_expr = sp.ArgInfo(rec)
    return (prefix, Src(name), Src(value), Src(type_expr))
