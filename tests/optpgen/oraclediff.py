"""Our parser against the trees of the 2.7 and 3.8 interpreters' parser module.

The oracle (oracle.py) runs once per set of inputs in the old interpreter and
hands back its tokens and trees; we parse the same tokens, mapped to our ids
by token name, and compare by symbol and token names and texts. 3.8's parser
calls a function body `suite` unless asked for type comments, so our
`func_body_suite` counts as `suite`.
"""
import base64
import glob
import json
import os
import subprocess
import tempfile
from array import array

HERE = os.path.dirname(os.path.abspath(__file__))


def Interpreter(version):
    found = sorted(glob.glob("/root/.pyenv/versions/%s.*/bin/python" % version))
    return found[-1] if found else None


class OracleRun:
    """One oracle process, started at once and read by result()."""

    def __init__(self, version, kind, items):
        self.fd, self.path = tempfile.mkstemp(suffix=".jsonl")
        os.close(self.fd)
        request = json.dumps({"kind": kind, "items": list(items), "out": self.path})
        self.proc = subprocess.Popen([Interpreter(version), os.path.join(HERE, "oracle.py")],
                                     stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        self.proc.stdin.write(request.encode())
        self.proc.stdin.close()
        self._result = None

    def result(self):
        if self._result is None:
            err = self.proc.stderr.read()
            self.proc.wait()
            assert self.proc.returncode == 0, err.decode(errors="replace")
            with open(self.path, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f]
            os.unlink(self.path)
            names = lines[0]
            self._result = ({int(k): v for k, v in names["symbols"].items()},
                            {int(k): v for k, v in names["tokens"].items()}, lines[1:])
        return self._result


def Int32(text):
    a = array("i")
    a.frombytes(base64.b64decode(text))
    return a


class Side:
    """Our grammar, parser and name tables for one version."""

    def __init__(self, optpgen, grammar, tok_number2name, oracle_tokens):
        self.optpgen = optpgen
        self.grammar = grammar
        self.file_input = grammar.symbol2number["file_input"]
        self.ours = {number: name for number, name in tok_number2name.items()}
        self.ours.update(grammar.number2symbol)
        by_name = {name: number for number, name in tok_number2name.items()}
        self.token_id = {n: by_name.get(name, -1) for n, name in oracle_tokens.items()}
        suite = grammar.symbol2number["suite"]
        self.same = {grammar.symbol2number.get("func_body_suite", -1): suite}

    def Name(self, number):
        return self.ours[self.same.get(number, number)]

    def Parse(self, tokens, converter=None, promote=False):
        """tokens: (our id, text) pairs; the end marker's text is fed as None."""
        p = self.optpgen.CreateParser(self.grammar, converter or self.optpgen.NodeConverter(),
                                      promote)
        p.setup(self.file_input)
        for i, (t, text) in enumerate(tokens):
            p.addtoken(t, None if t == 0 else text, i)
        return p.finish()

    def Canonical(self, node):
        """Our raw tuple tree as nested (name, text) / (name, [children])."""
        t, value, _, children = node
        if children is None:
            return (self.Name(t), value or "")
        return (self.Name(t), [self.Canonical(c) for c in children])


def OracleTokens(side, tree):
    out = []
    stack = [tree]
    while stack:
        node = stack.pop()
        if node[0] < 256:
            out.append((side.token_id[node[0]], node[1]))
        else:
            stack.extend(reversed(node[1:]))
    return out


def OracleCanonical(symbols, tokens, tree, promote):
    if tree[0] < 256:
        return (tokens[tree[0]], tree[1])
    kids = [OracleCanonical(symbols, tokens, c, promote) for c in tree[1:]]
    if promote and len(kids) == 1:
        return kids[0]
    return (symbols[tree[0]], kids)


class Recorder:
    """Post-order of convert calls: -1 per token, (symbol, child count) per
    completed nonterminal; the oracle's `post` in our numbering."""

    def __init__(self, optpgen):
        self.out = array("i")
        out = self.out

        class Rec(optpgen.NodeConverter):
            def convert(self, arg, type, value, context, children):
                if children is None:
                    out.append(-1)
                else:
                    out.append(type)
                    out.append(len(children))
                return True  # a root of None is refused

        self.converter = Rec()


def CompareFile(side, symbols, row, recorder):
    """None when our parse of the oracle's tokens matches its tree, else text."""
    types, texts, post = Int32(row["types"]), row["texts"], Int32(row["post"])
    tokens = [(side.token_id[t], text) for t, text in zip(types, texts)]
    missing = [text for (t, _), text in zip(tokens, texts) if t < 0]
    if missing:
        return "tokens without an id: %r" % missing[:5]
    del recorder.out[:]
    try:
        side.Parse(tokens, recorder.converter)
    except side.optpgen.ParseError as e:
        return "ParseError %s at %r" % (e, texts[e.context - 3:e.context + 3])
    ours = recorder.out
    # Symbols to our numbers, by name.
    theirs = array("i", post)
    i = 0
    while i < len(theirs):
        if theirs[i] >= 0:
            theirs[i] = side.grammar.symbol2number[symbols[theirs[i]]]
            i += 2
        else:
            i += 1
    i = 0
    while i < len(ours):
        if ours[i] >= 0:
            ours[i] = side.same.get(ours[i], ours[i])
            i += 2
        else:
            i += 1
    if ours == theirs:
        return None
    at = next(k for k in range(min(len(ours), len(theirs))) if ours[k] != theirs[k])
    return "trees differ at post-order entry %d: ours %r, theirs %r" % (
        at, list(ours[max(0, at - 6):at + 6]), list(theirs[max(0, at - 6):at + 6]))
