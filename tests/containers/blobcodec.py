"""The writing side of the byte-store encoding, in Python, for building blobs
that the reader under test must read back."""

SEPARATORS = frozenset(b" (),.[]")


def enc_int(value):
    """The one encoding the writer produces for an unsigned integer."""
    assert 0 <= value < 1 << 64
    if value < 128:
        return bytes([value + 128])
    out = bytearray()
    while True:
        group = value & 0x3F
        value >>= 6
        if value == 0:
            out.append(0xC0 + group)
            return bytes(out)
        out.append(0x40 + group)


def cut(data):
    """The tokens of a text's UTF-8 bytes, in order."""
    tokens = []
    start = 0
    for i, b in enumerate(data):
        if b in SEPARATORS:
            if i > start:
                tokens.append(data[start:i])
            tokens.append(data[i:i + 1])
            start = i + 1
    if not data or data[-1] not in SEPARATORS:
        tokens.append(data[start:])
    return tokens


class BlobWriter:
    """Collects the body while numbering tokens; blob() puts the table first."""

    def __init__(self):
        self.numbers = {}
        self.body = bytearray()

    def int(self, value):
        self.body += enc_int(value)

    def raw(self, data):
        self.int(len(data))
        self.body += data

    def text(self, text):
        data = text.encode("utf-8") if isinstance(text, str) else text
        tokens = cut(data)
        for i, tok in enumerate(tokens):
            number = self.numbers.setdefault(tok, len(self.numbers))
            self.int(number * 2 + (i == len(tokens) - 1))

    def strdict(self, d):
        self.int(len(d) if d else 0)
        for key in sorted(d or ()):
            self.text(key)
            self.text(d[key])

    def table(self):
        out = bytearray(enc_int(len(self.numbers)))
        for tok in sorted(self.numbers, key=self.numbers.get):
            out += enc_int(len(tok)) + tok
        return bytes(out)

    def blob(self):
        return self.table() + bytes(self.body)
