"""Compares Tokenize with the interpreter's tokenize module over source files.

Both token streams are reduced to (start byte offset, end byte offset, kind)
and matched by start offset. The differences that the token ids make on
purpose are mapped before the comparison:

- a comment token holds the line break that ends it; tokenize gives the
  comment and the line break (NL or NEWLINE) as two tokens;
- a line continuation is a BACKSLASH token followed by a NEWLINE token;
  tokenize gives no token for it;
- every line break is a NEWLINE token; tokenize tells NEWLINE from NL and adds
  INDENT, DEDENT, ENCODING, ENDMARKER and an empty NEWLINE at the end;
- operators carry their own ids; tokenize calls them OP with an exact type,
  which is mapped through the operator table text; "@=" has no id and is
  "@" followed by "=";
- with f-strings split, the start, middle, field and end tokens of each
  f-string are joined back into the one STRING that tokenize gives.
"""
import collections
import io
import token
import tokenize

NAME, NUMBER, STRING, NEWLINE = 1, 2, 3, 4
FSTRING_START, FSTRING_END = 61, 63
ERRORTOKEN, COMMENT, BACKSLASH = 201, 202, 203


class Tally:
    def __init__(self, split):
        self.split = split
        self.label = " (f-strings split)" if split else ""
        self.files = 0
        self.files_cut = 0  # tokenize stopped with an error; compared up to it
        self.reference = 0  # mapped tokens of tokenize
        self.agreed = 0
        self.mapped = collections.Counter()
        self.disagreements = collections.Counter()
        self.examples = collections.defaultdict(list)

    def note(self, kind, path, detail):
        self.disagreements[kind] += 1
        if len(self.examples[kind]) < 3:
            self.examples[kind].append((path, detail))

    def report(self):
        pct = 100.0 * self.agreed / self.reference if self.reference else 100.0
        lines = [
            "tokenize differential%s: %d files (%d compared up to a tokenize error)"
            % (self.label, self.files, self.files_cut),
            "  %d of %d tokens agree in kind and boundaries (%.4f%%)"
            % (self.agreed, self.reference, pct),
            "  mapped on purpose: " + ", ".join(
                "%s %d" % kv for kv in sorted(self.mapped.items())),
        ]
        for kind, n in sorted(self.disagreements.items()):
            lines.append("  disagree %s: %d, e.g. %s" % (kind, n, self.examples[kind]))
        return "\n".join(lines)


def reference_tokens(data, tally):
    """tokenize's tokens as [(start, end, kind, text)], byte offsets."""
    line_starts = [0]
    for line in io.BytesIO(data).readlines():
        line_starts.append(line_starts[-1] + len(line))
    # Lines cut as tokenize reads them: at b"\n" only.
    lines = [l.decode("utf-8") for l in io.BytesIO(data).readlines()]

    def offset(row, col):
        if row - 1 >= len(lines):
            return line_starts[-1]
        return line_starts[row - 1] + len(lines[row - 1][:col].encode("utf-8"))

    out = []
    cut = None
    try:
        for tok in tokenize.tokenize(io.BytesIO(data).readline):
            if tok.type in (token.ENCODING, token.INDENT, token.DEDENT, token.ENDMARKER):
                continue
            if tok.type in (token.NEWLINE, token.NL) and tok.string == "":
                continue
            start = offset(*tok.start)
            end = offset(*tok.end)
            out.append((start, end, tok.exact_type, tok.string))
    except (tokenize.TokenError, SyntaxError) as exc:
        cut = out[-1][1] if out else 0
    return out, cut


def map_reference(ref, tally):
    """Maps tokenize kinds onto token ids; joins comments with their break."""
    mapped = []
    i = 0
    while i < len(ref):
        start, end, kind, text = ref[i]
        if kind == token.COMMENT:
            if i + 1 < len(ref) and ref[i + 1][2] in (token.NEWLINE, token.NL) \
                    and ref[i + 1][0] == end:
                end = ref[i + 1][1]
                i += 1
                tally.mapped["comment+linebreak"] += 1
            mapped.append((start, end, COMMENT))
        elif kind in (token.NEWLINE, token.NL):
            mapped.append((start, end, NEWLINE))
        elif kind == token.NAME:
            mapped.append((start, end, NAME))
        elif kind == token.NUMBER:
            mapped.append((start, end, NUMBER))
        elif kind == token.STRING:
            mapped.append((start, end, STRING))
        elif kind == token.ERRORTOKEN:
            mapped.append((start, end, ERRORTOKEN))
        elif text == "@=":
            # No id of its own: "@" then "=".
            tally.mapped["@= as @ ="] += 1
            mapped.append((start, start + 1, OPS["@"]))
            mapped.append((start + 1, end, OPS["="]))
        else:
            op = OPS.get(text)
            if op is None:
                mapped.append((start, end, ("op", text)))
            else:
                tally.mapped["operator"] += 1
                mapped.append((start, end, op))
        i += 1
    return mapped


def our_tokens(data, tally, split):
    """Tokenize's tokens as [(start, end, id)]; with split, each f-string's
    parts are joined back into one STRING as tokenize gives it."""
    from duvadera import _quickops as q
    starts, ids = [], []
    texts = q.Tokenize(data, starts, ids, split)
    ends = [s + len(t.encode("utf-8")) for s, t in zip(starts, texts)]
    out = []
    i = 0
    n = len(ids)
    while i < n:
        tid = ids[i]
        start = starts[i]
        end = ends[i]
        if tid == FSTRING_START:
            depth = 0
            j = i
            while j < n:
                if ids[j] == FSTRING_START:
                    depth += 1
                elif ids[j] == FSTRING_END:
                    depth -= 1
                    if depth == 0:
                        break
                j += 1
            if j == n:
                out.append((start, ends[-1], ERRORTOKEN))
                break
            tally.mapped["f-string parts joined"] += j - i + 1
            out.append((start, ends[j], STRING))
            i = j + 1
            continue
        if tid == BACKSLASH and i + 1 < n and ids[i + 1] == NEWLINE and starts[i + 1] == end:
            tally.mapped["continuation"] += 1
            i += 2
            continue
        out.append((start, end, tid))
        i += 1
    return out


def compare(path, data, tallies):
    """One file against tokenize, once per tally (joined, split)."""
    ref, cut = reference_tokens(data, tallies[0])
    ref = map_reference(ref, tallies[0])
    for tally in tallies:
        tally.files += 1
        if cut is not None:
            tally.files_cut += 1
        ours = our_tokens(data, tally, tally.split)
        if cut is not None:
            ours = [t for t in ours if t[0] < cut]
        match(path, ref, ours, tally)


def match(path, ref, ours, tally):
    by_start = {t[0]: t for t in ours}
    seen = set()
    for start, end, kind in ref:
        tally.reference += 1
        mine = by_start.get(start)
        if mine is None:
            tally.note("missing-start:%s" % (kind,), path, (start, end))
            continue
        seen.add(start)
        if mine[2] != kind:
            tally.note("kind:%s->%s" % (kind, mine[2]), path, (start, end))
        elif mine[1] != end:
            tally.note("end:%s" % (kind,), path, (start, end, mine[1]))
        else:
            tally.agreed += 1
    for t in ours:
        if t[0] not in seen:
            tally.note("extra:%s" % (t[2],), path, t[:2])


def _op_table():
    from duvadera import _quickops as q
    table = {}
    for text in token.EXACT_TOKEN_TYPES:
        ids = []
        q.Tokenize(text, None, ids)
        if len(ids) == 1:
            table[text] = ids[0]
    return table


OPS = {}


def run(paths):
    """Tallies of the joined and the split f-string modes."""
    OPS.clear()
    OPS.update(_op_table())
    tallies = (Tally(False), Tally(True))
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        compare(path, data, tallies)
    # Mappings of tokenize's side were counted once, on the first tally.
    for key in ("comment+linebreak", "operator", "@= as @ ="):
        tallies[1].mapped[key] = tallies[0].mapped[key]
    return tallies
