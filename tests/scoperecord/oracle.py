"""A pure-Python model of the record blob and the scopes-seen blob, written
from the format's description: the oracle the native serializer is compared
with, both ways."""
import struct

SEPARATORS = frozenset(b" (),.[]")


def encode_int(value):
    if value < 0:
        raise ValueError("negative")
    if value < 128:
        return bytes([value + 128])
    out = bytearray()
    while value:
        group, value = value & 63, value >> 6
        out.append(group + (0x40 if value else 0xC0))
    return bytes(out)


def as_utf8(s):
    return s.encode("utf-8") if isinstance(s, str) else bytes(s)


class Writer:
    def __init__(self):
        self.tokens = {}
        self.body = bytearray()

    def token(self, tok):
        return self.tokens.setdefault(bytes(tok), len(self.tokens))

    def int(self, value):
        self.body += encode_int(value)

    def str(self, s):
        b = as_utf8(s)
        start = 0
        for i, c in enumerate(b):
            if c in SEPARATORS:
                if start < i:
                    self.int(self.token(b[start:i]) * 2)
                self.int(self.token(b[i:i + 1]) * 2 + (1 if i == len(b) - 1 else 0))
                start = i + 1
        if b and start == len(b):
            return
        self.int(self.token(b[start:]) * 2 + 1)

    def dict(self, d):
        if not d:
            self.int(0)
            return
        self.int(len(d))
        for k in sorted(d):
            self.str(k)
            self.str(d[k])

    def blob(self):
        table = bytearray(encode_int(len(self.tokens)))
        for tok in sorted(self.tokens, key=self.tokens.get):
            table += encode_int(len(tok)) + tok
        return bytes(table + self.body)


def record_blob(scope_ibytes, type_equivs, domains=None, inst_type_equivs=None,
                inst_domains=None, does_not_exist=False):
    w = Writer()
    w.str(scope_ibytes)
    for d in (type_equivs, domains, inst_type_equivs, inst_domains):
        w.dict(d)
    w.int(1 if does_not_exist else 0)
    return w.blob()


def bits_of(t):
    return struct.unpack("<Q", struct.pack("<d", float(t)))[0]


def seen_blob(primary_loc, primary_id, seen, get_id):
    if seen is None:
        return b""
    collapsed = {}
    for (loc, _scope), t in seen.items():
        if type(loc) is type(primary_loc):
            collapsed[loc] = t
    w = Writer()
    w.int(len(collapsed))
    for loc, t in collapsed.items():
        w.int(primary_id if loc == primary_loc else get_id(loc))
        w.str(b"*")
        w.int(bits_of(t))
    return w.blob()


class Reader:
    def __init__(self, data):
        self.data, self.pos, self.tokens = bytes(data), 0, []
        for _ in range(self.int()):
            n = self.int()
            if self.pos + n > len(self.data):
                raise ValueError("short token")
            self.tokens.append(self.data[self.pos:self.pos + n])
            self.pos += n

    def byte(self):
        if self.pos >= len(self.data):
            raise ValueError("short")
        self.pos += 1
        return self.data[self.pos - 1]

    def int(self):
        b = self.byte()
        if b & 0x80:
            return b - 128
        value, shift = b & 63, 6
        while True:
            c = self.byte()
            value |= (c & 63) << shift
            shift += 6
            if value >= 1 << 64:
                raise ValueError("wide")
            if c & 0x80:
                return value

    def str(self):
        out = b""
        while True:
            ref = self.int()
            if ref >> 1 >= len(self.tokens):
                raise ValueError("bad token reference")
            out += self.tokens[ref >> 1]
            if ref & 1:
                return out

    def dict(self, text_keys=True):
        d = {}
        for _ in range(self.int()):
            k = self.str()
            d[k.decode("utf-8") if text_keys else k] = self.str()
        return d


def read_record(blob):
    """(scope_ibytes, type_equivs, domains, inst_type_equivs, inst_domains,
    does_not_exist), empty dicts but the first as None; ValueError when
    malformed."""
    r = Reader(blob)
    scope = r.str()
    te = r.dict()
    rest = [r.dict() or None for _ in range(3)]
    return (scope, te, *rest, r.int() != 0)
