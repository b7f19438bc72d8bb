"""Parse trees from an old interpreter's own parser module (run by 2.7 and 3.8).

Reads a JSON request from stdin: {"kind": "texts" | "files", "items": [...],
"out": path}. Writes to `out` one JSON line with the interpreter's symbol and
token names, then one line per item:
- texts: {"tree": nested [type, children...] / [type, text] lists}
- files: {"types": base64 int32 token types, "texts": token texts,
          "post": base64 int32 post-order walk: -1 per token, then
          (symbol, child count) after each nonterminal's children}
or {"error": "..."} when the parser refuses the item. An encoding
declaration at the root is unwrapped.
"""
import array
import base64
import io
import json
import parser
import symbol
import sys
import token

PY2 = sys.version_info[0] == 2


def Text(s):
    return s.decode("utf-8", "replace") if PY2 and isinstance(s, bytes) else s


def Tree(source):
    tree = parser.suite(source).tolist()
    if symbol.sym_name.get(tree[0]) == "encoding_decl":
        tree = tree[1]
    return tree


def Nested(tree):
    if tree[0] < 256:
        return [tree[0], Text(tree[1])]
    return [tree[0]] + [Nested(c) for c in tree[1:]]


def Int32(a):
    return base64.b64encode(a.tostring() if PY2 else a.tobytes()).decode("ascii")


def Flat(tree):
    types, texts, post = array.array("i"), [], array.array("i")
    stack = [[tree, 1]]
    while stack:
        top = stack[-1]
        node = top[0]
        if node[0] < 256:
            types.append(node[0])
            texts.append(Text(node[1]))
            post.append(-1)
            stack.pop()
        elif top[1] < len(node):
            top[1] += 1
            stack.append([node[top[1] - 1], 1])
        else:
            post.append(node[0])
            post.append(len(node) - 1)
            stack.pop()
    return {"types": Int32(types), "texts": texts, "post": Int32(post)}


def Source(path):
    if PY2:
        with open(path, "rb") as f:
            return f.read()
    import tokenize
    with tokenize.open(path) as f:
        return f.read()


def main():
    sys.setrecursionlimit(100000)
    request = json.loads(sys.stdin.read())
    out = io.open(request["out"], "w", encoding="utf-8")
    names = {"symbols": dict((str(k), v) for k, v in symbol.sym_name.items()),
             "tokens": dict((str(k), v) for k, v in token.tok_name.items())}
    out.write(Text(json.dumps(names)) + u"\n")
    for item in request["items"]:
        try:
            if request["kind"] == "texts":
                source = item.encode("utf-8") if PY2 else item
                row = {"tree": Nested(Tree(source))}
            else:
                row = Flat(Tree(Source(item)))
        except (SyntaxError, parser.ParserError, UnicodeError) as e:
            row = {"error": "%s: %s" % (type(e).__name__, e)}
        out.write(Text(json.dumps(row)) + u"\n")
    out.close()


if __name__ == "__main__":
    main()
