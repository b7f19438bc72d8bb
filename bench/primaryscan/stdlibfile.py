"""One large file of real code: the first N lines of the standard library's
top-level modules, taken in name order and concatenated. Only modules that
compile alone are taken, `from __future__` imports (legal only at a file's
start) become blank lines, and the last module is cut after its last
top-level statement that fits, so the file compiles and has at most N lines.
StdlibParts(N) gives the same lines as one text per module.

    /usr/bin/python3 bench/primaryscan/stdlibfile.py N OUT
"""
import ast
import os
import sys
import sysconfig


def _Modules():
    root = sysconfig.get_paths()["stdlib"]
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if not name.endswith(".py") or not os.path.isfile(path):
            continue
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            tree = ast.parse(text, path)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        lines = text.splitlines()
        for node in tree.body:
            if isinstance(node, ast.ImportFrom) and node.module == "__future__":
                for i in range(node.lineno - 1, node.end_lineno):
                    lines[i] = ""
        yield lines, [node.end_lineno for node in tree.body]


def _Chunks(n):
    """The lines taken of each module, the last one cut to fit n lines."""
    total = 0
    for lines, ends in _Modules():
        room = n - total
        if len(lines) > room:
            yield lines[:max([e for e in ends if e <= room], default=0)]
            return
        yield lines
        total += len(lines)


def StdlibText(n):
    return "\n".join(line for chunk in _Chunks(n) for line in chunk) + "\n"


def StdlibParts(n):
    """The same lines as StdlibText(n), one text per module."""
    return ["\n".join(chunk) + "\n" for chunk in _Chunks(n) if chunk]


if __name__ == "__main__":
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(StdlibText(int(sys.argv[1])))
