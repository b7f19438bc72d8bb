"""Digests of every text the node-to-text converter gives over the 3.8
interpreter's Lib/*.py (operator.py aside): TextForNode of every node of every
module under each of the eight option sets and the sixteen flag sets (the text,
None, or the exception's type and message), and whether DropSimpleParens keeps
the node. One line per module, then the total. A change meant to keep every
text as it is must leave the output unchanged: run it before and after and
compare the two outputs.

Run with the staged tree on sys.path, e.g.
  PYTHONPATH=build/stage/lib /usr/bin/python3 bench/treeinspect/text_digest.py > before.txt
"""
import hashlib
import itertools
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"))
sys.path[:0] = [os.path.join(ROOT, "bench", "optpgen"), os.path.join(ROOT, "tests", "treeinspect"),
                os.path.join(BUILD, "testmods")]

import bench_optpgen as bo  # noqa: E402  (corpus and token streams)
import treeparse  # noqa: E402  (the class list the parser builds)
from treeparse import ti  # noqa: E402


def NodeLines(node, converters, flag_sets):
    out = []
    for conv in converters:
        for flags in flag_sets:
            try:
                r = conv.TextForNode(node, *flags)
            except Exception as e:  # noqa: BLE001 - failures are part of what is compared
                r = "%s:%s" % (type(e).__name__, e)
            out.append(repr(r))
    try:
        out.append(str(ti.DropSimpleParens(node) is node))
    except Exception as e:  # noqa: BLE001
        out.append(type(e).__name__)
    return out


def main():
    tree = treeparse.Tree("3.8")
    start = tree.gram.symbol2number["file_input"]
    ops = treeparse.OpText2Number()
    converters = [ti.CNodeToTextConverterImpl(*o) for o in itertools.product((False, True), repeat=3)]
    flag_sets = list(itertools.product((False, True), repeat=4))
    total = hashlib.md5()
    nodes = 0
    for name, text in bo.Corpus():
        try:
            root = bo.OurParse(tree.parser, start, bo.OurTokens(text, ops))
        except Exception:  # noqa: BLE001 - modules the grammar refuses are left out
            continue
        digest = hashlib.md5()
        stack = [root]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            nodes += 1
            digest.update("\n".join(NodeLines(node, converters, flag_sets)).encode())
            if node.fChildren:
                stack.extend(node.fChildren)
        print(name, digest.hexdigest())
        total.update(digest.digest())
        ti.FinishedWithNode(root)
    print("total: %d nodes, %s" % (nodes, total.hexdigest()))


if __name__ == "__main__":
    main()
