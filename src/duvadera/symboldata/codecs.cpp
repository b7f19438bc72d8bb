// duvadera.symboldata: the URL and string-literal codecs that keep ":", ";"
// and blanks out of info bytes.
#include "duvadera/symboldata/internal.h"

#include <string>

namespace duvadera::symboldata::impl {

// The UTF-8 bytes of a codec argument (new reference): None raises the
// AttributeError of the method the codec calls first.
static PyObject *CodecBytes(PyObject *arg, const char *first_method) {
    // A failed conversion leaves b null, which falls through to the final return with its
    // exception set.
    PyObject *b = AsUtf8(arg);
    if (b == Py_None) {
        Py_DECREF(b);
        RaiseNoneAttr(first_method);
        return nullptr;
    }
    return b;
}

// "%", "+" and "!" are not kept. They are written as %25, %2b and %21, so decoding can't confuse
// them with the codec's own marks. Bytes from 0x80 up fail every range as well.
static bool KeptInUrl(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '-' ||
           c == '.' || c == '/' || c == '_' || c == '~';
}

PyObject *EncodeUrl(PyObject *u) {
    PyObject *b = CodecBytes(u, "startswith");
    if (!b) return nullptr;
    const char *p = PyBytes_AS_STRING(b);
    Py_ssize_t n = PyBytes_GET_SIZE(b), start = 0;
    if (StartsWith(p, n, "file:", 5) && FindByte(p, 5, n, ':') < 0) start = 5;
    if (start == n) {
        Py_DECREF(b);
        return Py_NewRef(gEmptyBytes);
    }
    std::string out;
    bool replaced = false;
    static const char kHex[] = "0123456789abcdef";
    for (Py_ssize_t i = start; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (KeptInUrl(c)) {
            if (replaced) out += static_cast<char>(c);
            continue;
        }
        // Nothing is copied until the first byte that must change; then the kept run before it is
        // taken over at once. For "a b" this happens at i = 1 with "a", after which kept bytes are
        // appended one at a time.
        if (!replaced) {
            out.assign(p + start, static_cast<size_t>(i - start));
            replaced = true;
        }
        if (c == ':') {
            out += '!';
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // No byte needed changing. The converted object itself serves as the result unless the "file:"
    // prefix has to be cut off.
    if (!replaced) {
        if (start == 0) return b;
        PyObject *rest = BytesFromRange(p, start, n);
        Py_DECREF(b);
        return rest;
    }
    Py_DECREF(b);
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject *DecodeUrlImpl(PyObject *encoded) {
    PyObject *b = CodecBytes(encoded, "replace");
    if (!b) return nullptr;
    std::string text(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
    Py_DECREF(b);
    // "+" and "!" are translated before the percent escapes. The other order would also change
    // characters that came out of an escape: "a%2bb+c" must give "a+b c".
    for (char &c : text) {
        if (c == '+') c = ' ';
    }
    for (char &c : text) {
        if (c == '!') c = ':';
    }
    size_t pct = text.find('%');
    if (pct != std::string::npos) {
        std::string out = text.substr(0, pct);
        while (pct != std::string::npos) {
            // A piece is the text between one "%" and the next. Its first two characters at most
            // are the number, and the rest is copied as it stands.
            size_t next = text.find('%', pct + 1);
            std::string piece = text.substr(
                pct + 1, next == std::string::npos ? std::string::npos : next - pct - 1);
            // int(piece[:2], 16), by the interpreter's own rules (blanks, signs).
            size_t digits = piece.size() < 2 ? piece.size() : 2;
            PyObject *value = IntFromBytes(piece.data(), static_cast<Py_ssize_t>(digits), 16);
            if (!value) return nullptr;
            long v = PyLong_AsLong(value);
            Py_DECREF(value);
            // -1 can also be a parsed value, as from "%-1", so only a pending exception counts as
            // failure here. Such a value is then refused by the range check.
            if (v == -1 && PyErr_Occurred()) return nullptr;
            if (v < 0 || v > 255) {
                PyErr_SetString(PyExc_ValueError, "bytes must be in range(0, 256)");
                return nullptr;
            }
            out += static_cast<char>(v);
            out.append(piece, digits, std::string::npos);
            pct = next;
        }
        text.swap(out);
    }
    // This undoes the shortening in EncodeUrl. It has to follow all decoding, since a colon may
    // come from "!" or from "%3a".
    if (text.find(':') == std::string::npos) text.insert(0, "file:");
    return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Replaces each byte `from[k]` by the four bytes `to[k]`, or each four-byte
// sequence `to[k]` by the byte `from[k]` when decoding.
static PyObject *Recode(PyObject *b, bool decode) {
    static const char kFrom[2] = {':', ';'};
    static const char *const kTo[2] = {"\\x3a", "\\x3b"};
    const char *p = PyBytes_AS_STRING(b);
    Py_ssize_t n = PyBytes_GET_SIZE(b);
    std::string out;
    out.reserve(static_cast<size_t>(n));
    bool changed = false;
    for (Py_ssize_t i = 0; i < n;) {
        bool done = false;
        // The `!done` condition matters because i has already moved on after a match. A second
        // round would test the next byte, possibly past the end.
        for (int k = 0; k < 2 && !done; ++k) {
            if (!decode && p[i] == kFrom[k]) {
                out.append(kTo[k], 4);
                i += 1;
                done = true;
            } else if (decode && i + 4 <= n && memcmp(p + i, kTo[k], 4) == 0) {
                out += kFrom[k];
                i += 4;
                done = true;
            }
        }
        if (done) {
            changed = true;
        } else {
            out += p[i];
            ++i;
        }
    }
    // Unchanged input is returned as the same object with a new reference.
    if (!changed) return Py_NewRef(b);
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject *EncodeStringLiteral(PyObject *s) {
    PyObject *b = CodecBytes(s, "replace");
    if (!b) return nullptr;
    PyObject *r = Recode(b, false);
    Py_DECREF(b);
    return r;
}

PyObject *DecodeStringLiteral(PyObject *s) {
    PyObject *b = CodecBytes(s, "replace");
    if (!b) return nullptr;
    PyObject *r = Recode(b, true);
    Py_DECREF(b);
    // The result type follows the caller's original argument, not the converted bytes. For
    // anything but bytes the result is decoded strictly, so invalid UTF-8 raises.
    if (!r || PyBytes_Check(s)) return r;
    PyObject *text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(r), PyBytes_GET_SIZE(r), "strict");
    Py_DECREF(r);
    return text;
}

namespace {

PyObject *py_EncodeUrl(PyObject *, PyObject *const *argv) {
    return EncodeUrl(argv[0]);
}
PyObject *py_DecodeUrl(PyObject *, PyObject *const *argv) {
    return DecodeUrlImpl(argv[0]);
}
PyObject *py_EncodeStringLiteral(PyObject *, PyObject *const *argv) {
    return EncodeStringLiteral(argv[0]);
}
PyObject *py_DecodeStringLiteral(PyObject *, PyObject *const *argv) {
    return DecodeStringLiteral(argv[0]);
}

}  // namespace

PyRtFunctionDef kCodecFunctions[] = {
    PYRT_FUNC(
        "EncodeUrl", "u", py_EncodeUrl,
        "The URL's UTF-8 bytes with ':' as '!', blanks as '+' and other special bytes as %xx."),
    PYRT_FUNC("DecodeUrl", "encoded", py_DecodeUrl, "The URL an encoded URL stands for, as bytes."),
    PYRT_FUNC("EncodeStringLiteral", "s", py_EncodeStringLiteral,
              "The text's UTF-8 bytes with ':' and ';' as four-byte escapes."),
    PYRT_FUNC("DecodeStringLiteral", "s", py_DecodeStringLiteral,
              "The escapes of EncodeStringLiteral undone; bytes for bytes, else str."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
