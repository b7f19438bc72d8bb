// parsetools._logicalsplit: groups the tokens of a text into logical
// statements and builds each one through the statement factory. The rules are
// those told in the docstring of parsetools/logicalstmt.py.
#include "duvadera/_quickops.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

namespace qo = duvadera::_quickops;

bool IsIndentByte(char c) {
    return c == ' ' || c == '\t' || c == '\f';
}

bool IsTrailingByte(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n';
}

// The bytes that bytes.strip() removes.
bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A word byte of a bytes regular expression (\b): ASCII letters, digits, _.
bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsStringId(int32_t id) {
    return id == kTokenId_STRING || id == kTokenId_ERRORTOKEN;
}

bool IsOpenId(int32_t id) {
    return id == kTokenId_LPAR || id == kTokenId_LSQB || id == kTokenId_LBRACE;
}

bool IsCloseId(int32_t id) {
    return id == kTokenId_RPAR || id == kTokenId_RSQB || id == kTokenId_RBRACE;
}

struct Indent {
    Py_ssize_t width;  // tabs to the next multiple of 8
    bool spaces;
    bool tabs;
};

Indent IndentOf(const char *p, const char *e) {
    Indent r = {0, false, false};
    for (; p < e && IsIndentByte(*p); ++p) {
        if (*p == '\t') {
            r.tabs = true;
            r.width += 8 - r.width % 8;
        } else {
            r.spaces = r.spaces || *p == ' ';
            ++r.width;
        }
    }
    return r;
}

// Whether the text p..e begins with `word` followed by a word boundary.
bool StartsWithWord(const char *p, const char *e, const char *word) {
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(e - p) < n || std::memcmp(p, word, n) != 0) return false;
    return p + n == e || !IsWordByte(p[n]);
}

// Whether a line's content begins a def, class, async def or decorator.
bool BeginsHead(const char *p, const char *e) {
    if (p < e && *p == '@') return true;
    if (StartsWithWord(p, e, "def") || StartsWithWord(p, e, "class")) return true;
    if (e - p < 5 || std::memcmp(p, "async", 5) != 0) return false;
    const char *q = p + 5;
    while (q < e && (*q == ' ' || *q == '\t')) ++q;
    return q > p + 5 && StartsWithWord(q, e, "def");
}

// Whether the line p..e ends a statement left open (an unclosed bracket or an
// unterminated string) whose first line is indented by `indent`: it begins a
// def, class or decorator no deeper; `loose` (the statement never closes)
// adds any less indented line but a closing bracket.
bool EndsOpenStatement(const char *p, const char *e, Py_ssize_t indent, bool loose) {
    const char *content = p;
    while (content < e && IsIndentByte(*content)) ++content;
    const char *q = content;
    while (q < e && IsAsciiSpace(*q)) ++q;
    if (q == e || *content == '#') return false;
    const Py_ssize_t width = IndentOf(p, e).width;
    if (width <= indent && BeginsHead(content, e)) return true;
    return loose && width < indent && *content != ')' && *content != ']' && *content != '}';
}

bool EndsWithLineBreak(PyObject *tok) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(tok);
    if (n == 0) return false;
    const Py_UCS4 c = PyUnicode_READ_CHAR(tok, n - 1);
    return c == '\n' || c == '\r';
}

// A comment token without its line break (new reference).
PyObject *StripLineBreak(PyObject *tok) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(tok);
    if (!EndsWithLineBreak(tok)) return Py_NewRef(tok);
    Py_ssize_t cut = 1;
    if (PyUnicode_READ_CHAR(tok, n - 1) == '\n' && n >= 2 &&
        PyUnicode_READ_CHAR(tok, n - 2) == '\r')
        cut = 2;
    return PyUnicode_Substring(tok, 0, n - cut);
}

bool IsStringPrefixChar(Py_UCS4 c) {
    return c == 'r' || c == 'R' || c == 'b' || c == 'B' || c == 'u' || c == 'U' || c == 'f' ||
           c == 'F';
}

// Whether a token is a string literal that the text ends inside.
bool IsUnterminatedString(PyObject *tok) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(tok);
    Py_ssize_t i = 0;
    while (i < n && IsStringPrefixChar(PyUnicode_READ_CHAR(tok, i))) ++i;
    if (i == n) return false;
    const Py_UCS4 quote = PyUnicode_READ_CHAR(tok, i);
    if (quote != '\'' && quote != '"') return false;
    const Py_ssize_t body = n - i;
    const Py_ssize_t qlen = body >= 3 && PyUnicode_READ_CHAR(tok, i + 1) == quote &&
                                    PyUnicode_READ_CHAR(tok, i + 2) == quote
                                ? 3
                                : 1;
    if (body < 2 * qlen) return true;
    for (Py_ssize_t k = 1; k <= qlen; ++k)
        if (PyUnicode_READ_CHAR(tok, n - k) != quote) return true;
    return false;
}

// The length of a str encoded as UTF-8 (surrogates take three bytes).
Py_ssize_t Utf8Length(PyObject *s) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (PyUnicode_IS_ASCII(s)) return n;
    Py_ssize_t len = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(s, i);
        len += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return len;
}

// A (row, column) position as a tuple (new reference). Most positions lie
// near the start of a statement, so those tuples are made once and shared:
// a file's statements hold tens of thousands of them.
constexpr Py_ssize_t kSharedRows = 4, kSharedCols = 256;
PyObject *gPositions[kSharedRows][kSharedCols];

PyObject *NewPosition(Py_ssize_t row, Py_ssize_t col) {
    PyObject *pos = PyTuple_New(2);
    if (!pos) return nullptr;
    PyObject *r = PyLong_FromSsize_t(row);
    if (!r) {
        Py_DECREF(pos);
        return nullptr;
    }
    PyTuple_SET_ITEM(pos, 0, r);
    PyObject *c = PyLong_FromSsize_t(col);
    if (!c) {
        Py_DECREF(pos);
        return nullptr;
    }
    PyTuple_SET_ITEM(pos, 1, c);
    return pos;
}

PyObject *Position(Py_ssize_t row, Py_ssize_t col) {
    if (row < 0 || row >= kSharedRows || col < 0 || col >= kSharedCols)
        return NewPosition(row, col);
    PyObject *&slot = gPositions[row][col];
    if (!slot) slot = NewPosition(row, col);
    return Py_XNewRef(slot);
}

// Tokenizes data[offset:] and appends its tokens to *toks (an empty list is
// replaced by the tokenizer's own), starts and ids.
int TokenizeInto(PyObject *data, Py_ssize_t offset, PyRtRef *toks, std::vector<Py_ssize_t> *starts,
                 std::vector<int32_t> *ids) {
    PyRtRef rest(offset == 0 ? Py_NewRef(data)
                             : PyBytes_FromStringAndSize(PyBytes_AS_STRING(data) + offset,
                                                         PyBytes_GET_SIZE(data) - offset));
    PyRtRef start_list(PyList_New(0));
    PyRtRef id_list(PyList_New(0));
    if (!rest || !start_list || !id_list) return -1;
    PyRtRef rest_toks(qo::Tokenize(rest.get(), start_list.get(), id_list.get(), 1));
    if (!rest_toks) return -1;
    const Py_ssize_t k = PyList_GET_SIZE(rest_toks.get());
    if (PyList_GET_SIZE(start_list.get()) != k || PyList_GET_SIZE(id_list.get()) != k) {
        PyErr_SetString(PyExc_SystemError, "tokenizer lists of different lengths");
        return -1;
    }
    for (Py_ssize_t i = 0; i < k; ++i) {
        const Py_ssize_t s = PyLong_AsSsize_t(PyList_GET_ITEM(start_list.get(), i));
        const long id = PyLong_AsLong(PyList_GET_ITEM(id_list.get(), i));
        if ((s == -1 || id == -1) && PyErr_Occurred()) return -1;
        starts->push_back(s + offset);
        ids->push_back(static_cast<int32_t>(id));
    }
    if (PyList_GET_SIZE(toks->get()) == 0) {
        toks->reset(rest_toks.release());
        return 0;
    }
    const Py_ssize_t n = PyList_GET_SIZE(toks->get());
    return PyList_SetSlice(toks->get(), n, n, rest_toks.get());
}

class Splitter {
  public:
    Splitter(PyObject *data, PyObject *first_lineno, PyObject *create, bool skip_whitespace_lines,
             bool remove_comments)
        : data_obj_(data),
          data_(PyBytes_AS_STRING(data)),
          size_(PyBytes_GET_SIZE(data)),
          first_lineno_(first_lineno),
          create_(create),
          skip_ws_(skip_whitespace_lines),
          remove_comments_(remove_comments) {}

    // The list of statements; null with an exception set.
    PyObject *Run() {
        toks_.reset(PyList_New(0));
        result_.reset(PyList_New(0));
        if (!toks_ || !result_) return nullptr;
        FindLines();
        if (TokenizeInto(data_obj_, 0, &toks_, &starts_, &ids_) < 0 || EndOpenStrings() < 0 ||
            Group() < 0)
            return nullptr;
        while (next_line_ < nlines_)
            if (EmitBlank(next_line_) < 0) return nullptr;
        return result_.release();
    }

  private:
    PyObject *Tok(Py_ssize_t i) const { return PyList_GET_ITEM(toks_.get(), i); }
    Py_ssize_t NumToks() const { return PyList_GET_SIZE(toks_.get()); }
    const char *LineBegin(Py_ssize_t row) const { return data_ + line_starts_[row]; }
    const char *LineEnd(Py_ssize_t row) const { return data_ + line_starts_[row + 1]; }
    Py_ssize_t LineIndent(Py_ssize_t row) const {
        return IndentOf(LineBegin(row), LineEnd(row)).width;
    }

    // Lines end after \n, \r\n or \r, as bytes.splitlines cuts them.
    void FindLines() {
        line_starts_.push_back(0);
        for (Py_ssize_t i = 0; i < size_;) {
            const char c = data_[i++];
            if (c == '\r' && i < size_ && data_[i] == '\n') ++i;
            if (c == '\r' || c == '\n') line_starts_.push_back(i);
        }
        if (line_starts_.back() != size_) line_starts_.push_back(size_);
        nlines_ = static_cast<Py_ssize_t>(line_starts_.size()) - 1;
    }

    // The line that holds byte offset pos.
    Py_ssize_t LineOf(Py_ssize_t pos) const {
        return std::upper_bound(line_starts_.begin(), line_starts_.end(), pos) -
               line_starts_.begin() - 1;
    }

    // A string left open runs to the end of the text: it ends instead before
    // the first line that ends an open statement (a line break token after
    // it), and the text from that line on is tokenized afresh.
    int EndOpenStrings() {
        for (;;) {
            const Py_ssize_t n = NumToks();
            if (n == 0 || !IsStringId(ids_.back()) || !IsUnterminatedString(Tok(n - 1))) return 0;
            const Py_ssize_t s = starts_.back();
            const Py_ssize_t indent = LineIndent(LineOf(s));
            Py_ssize_t cut = LineOf(s) + 1;
            while (cut < nlines_ && !EndsOpenStatement(LineBegin(cut), LineEnd(cut), indent, true))
                ++cut;
            if (cut >= nlines_) return 0;
            const Py_ssize_t c = line_starts_[cut];
            Py_ssize_t brk = 0;
            while (brk < c - s && (data_[c - 1 - brk] == '\r' || data_[c - 1 - brk] == '\n')) ++brk;
            const bool crlf = c - s >= 2 && data_[c - 2] == '\r' && data_[c - 1] == '\n';
            brk = std::min<Py_ssize_t>(brk, crlf ? 2 : 1);
            PyObject *head = PyUnicode_DecodeUTF8(data_ + s, c - brk - s, "strict");
            if (!head) return -1;
            PyList_SetItem(toks_.get(), n - 1, head);
            PyRtRef line_break(PyUnicode_DecodeUTF8(data_ + c - brk, brk, "strict"));
            if (!line_break || PyList_Append(toks_.get(), line_break.get()) < 0) return -1;
            starts_.push_back(c - brk);
            ids_.push_back(kTokenId_NEWLINE);
            if (TokenizeInto(data_obj_, c, &toks_, &starts_, &ids_) < 0) return -1;
        }
    }

    // Whether the line break ending with token i (a line break or a comment)
    // inside open brackets ends the open statement that starts with token
    // stmt_start: the next line ends it (by the loose rules once the
    // statement is known never to close).
    bool LineBreakEnds(Py_ssize_t i, Py_ssize_t stmt_start, bool loose) const {
        if (ids_[i] != kTokenId_NEWLINE && !EndsWithLineBreak(Tok(i))) return false;
        const Py_ssize_t line = LineOf(starts_[i]);
        if (line + 1 >= nlines_) return false;
        return EndsOpenStatement(LineBegin(line + 1), LineEnd(line + 1),
                                 LineIndent(LineOf(starts_[stmt_start])), loose);
    }

    // Emits the open statement from stmt_start up to its line break at token i.
    int EmitOpen(Py_ssize_t stmt_start, Py_ssize_t i) {
        return Emit(stmt_start, ids_[i] == kTokenId_NEWLINE ? i : i + 1,
                    LineOf(starts_[stmt_start]), LineOf(starts_[i]), true);
    }

    // Open minus closing brackets among tokens a..b-1.
    Py_ssize_t BracketBalance(Py_ssize_t a, Py_ssize_t b, bool *any) const {
        Py_ssize_t balance = 0;
        *any = false;
        for (Py_ssize_t j = a; j < b; ++j) {
            if (IsOpenId(ids_[j])) {
                ++balance;
                *any = true;
            } else if (IsCloseId(ids_[j])) {
                --balance;
                *any = true;
            }
        }
        return balance;
    }

    int Group() {
        const Py_ssize_t n = NumToks();
        Py_ssize_t stmt_start = 0;  // index of the statement's first token
        for (;;) {
            Py_ssize_t depth = 0;
            Py_ssize_t last_i = stmt_start;  // brackets are counted up to here
            for (Py_ssize_t i = stmt_start; i < n; ++i) {
                const int32_t id = ids_[i];
                if (id != kTokenId_NEWLINE && id != kTokenId_COMMENT) continue;
                bool any;
                const Py_ssize_t balance = BracketBalance(last_i, i, &any);
                last_i = i;
                if (any) depth = std::max<Py_ssize_t>(depth + balance, 0);
                if (depth > 0) {
                    // A def, class or decorator line does not stand inside
                    // brackets: an unclosed one ends there and what follows is
                    // split as usual.
                    if (LineBreakEnds(i, stmt_start, false)) {
                        if (EmitOpen(stmt_start, i) < 0) return -1;
                        depth = 0;
                        stmt_start = i + 1;
                    }
                    continue;
                }
                const Py_ssize_t line = LineOf(starts_[i]);
                int rc;
                if (id == kTokenId_COMMENT) {
                    rc = Emit(stmt_start, i + 1, LineOf(starts_[stmt_start]), line, false);
                } else if (i == stmt_start) {
                    rc = Emit(i, i, line, line, false);
                } else if (ids_[i - 1] == kTokenId_BACKSLASH) {
                    continue;
                } else {
                    rc = Emit(stmt_start, i, LineOf(starts_[stmt_start]), line,
                              IsStringId(ids_[i - 1]) && IsUnterminatedString(Tok(i - 1)));
                }
                if (rc < 0) return -1;
                stmt_start = i + 1;
            }
            if (stmt_start >= n) return 0;
            bool any;
            depth += BracketBalance(last_i, n, &any);
            if (depth > 0) {
                // Brackets left open to the end of the text: the statement
                // ends at the first line that ends an open statement, also a
                // less indented one, and the rest is split afresh.
                Py_ssize_t cut = stmt_start;
                while (cut < n &&
                       !((ids_[cut] == kTokenId_NEWLINE || ids_[cut] == kTokenId_COMMENT) &&
                         LineBreakEnds(cut, stmt_start, true)))
                    ++cut;
                if (cut < n) {
                    if (EmitOpen(stmt_start, cut) < 0) return -1;
                    stmt_start = cut + 1;
                    continue;
                }
            }
            const Py_ssize_t first = LineOf(starts_[stmt_start]);
            const Py_ssize_t end = starts_[n - 1] + Utf8Length(Tok(n - 1));
            const Py_ssize_t last = LineOf(std::max(end - 1, starts_[n - 1]));
            Py_ssize_t fstrings = 0;
            for (Py_ssize_t j = stmt_start; j < n; ++j)
                fstrings += ids_[j] == kTokenId_FSTRING_START ? 1
                            : ids_[j] == kTokenId_FSTRING_END ? -1
                                                              : 0;
            const bool incomplete = depth > 0 || ids_[n - 1] == kTokenId_BACKSLASH ||
                                    (IsStringId(ids_[n - 1]) && IsUnterminatedString(Tok(n - 1))) ||
                                    fstrings > 0;
            return Emit(stmt_start, n, first, last, incomplete);
        }
    }

    // Tokens a..b-1 that the statement holds: line breaks inside brackets and
    // after continuations are none, except inside f-strings, where they stay
    // with the replacement fields whose source spans lines.
    void KeptTokens(Py_ssize_t a, Py_ssize_t b, std::vector<Py_ssize_t> *keep) const {
        keep->clear();
        bool fstring = false;
        for (Py_ssize_t j = a; j < b; ++j) fstring = fstring || ids_[j] == kTokenId_FSTRING_START;
        Py_ssize_t depth = 0;
        for (Py_ssize_t j = a; j < b; ++j) {
            const int32_t t = ids_[j];
            if (fstring && t == kTokenId_FSTRING_START)
                ++depth;
            else if (fstring && t == kTokenId_FSTRING_END)
                --depth;
            else if (t == kTokenId_NEWLINE && depth <= 0)
                continue;
            keep->push_back(j);
        }
    }

    PyObject *LineNumber(Py_ssize_t row) const {
        PyRtRef offset(PyLong_FromSsize_t(row));
        return offset ? PyNumber_Add(first_lineno_, offset.get()) : nullptr;
    }

    // Calls the factory with the statement's parts and appends what it gives.
    int Create(Py_ssize_t row, Py_ssize_t line_count, PyObject *toks, PyObject *ids,
               PyObject *positions, bool incomplete, Py_ssize_t text_end) {
        const Indent indent = IndentOf(LineBegin(row), LineEnd(row));
        const char *begin = LineBegin(row);
        const char *end = data_ + text_end;
        while (end > begin && IsTrailingByte(end[-1])) --end;
        PyRtRef width(PyLong_FromSsize_t(indent.width));
        PyRtRef lineno(width ? LineNumber(row) : nullptr);
        PyRtRef count(lineno ? PyLong_FromSsize_t(line_count) : nullptr);
        PyRtRef text(count ? PyUnicode_DecodeUTF8(begin, end - begin, "strict") : nullptr);
        if (!text) return -1;
        PyObject *args[] = {width.get(),
                            lineno.get(),
                            count.get(),
                            toks,
                            ids,
                            positions,
                            indent.spaces ? Py_True : Py_False,
                            indent.tabs ? Py_True : Py_False,
                            incomplete ? Py_True : Py_False,
                            text.get()};
        PyRtRef stmt(PyObject_Vectorcall(create_, args, sizeof args / sizeof args[0], nullptr));
        if (!stmt) return -1;
        return PyList_Append(result_.get(), stmt.get());
    }

    int EmitBlank(Py_ssize_t row) {
        next_line_ = row + 1;
        if (skip_ws_) return 0;
        PyRtRef toks(PyList_New(0)), ids(PyList_New(0)), positions(PyList_New(0));
        if (!toks || !ids || !positions) return -1;
        return Create(row, 1, toks.get(), ids.get(), positions.get(), false, line_starts_[row + 1]);
    }

    // Builds the statement of tokens a..b-1 over lines first..last.
    int Emit(Py_ssize_t a, Py_ssize_t b, Py_ssize_t first, Py_ssize_t last, bool incomplete) {
        while (next_line_ < first)
            if (EmitBlank(next_line_) < 0) return -1;
        if (first >= nlines_ || last > nlines_) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -1;
        }
        KeptTokens(a, b, &keep_);
        if (remove_comments_) {
            const auto comment = [this](Py_ssize_t j) { return ids_[j] == kTokenId_COMMENT; };
            const auto it = std::remove_if(keep_.begin(), keep_.end(), comment);
            if (it != keep_.end()) {
                keep_.erase(it, keep_.end());
                if (keep_.empty()) {
                    next_line_ = last + 1;
                    return 0;
                }
            }
        }
        if (keep_.empty() && skip_ws_) {
            next_line_ = last + 1;
            return 0;
        }
        const Py_ssize_t k = static_cast<Py_ssize_t>(keep_.size());
        PyRtRef toks(PyList_New(k)), ids(PyList_New(k)), positions(PyList_New(k));
        if (!toks || !ids || !positions) return -1;
        const Py_ssize_t base = line_starts_[first];
        for (Py_ssize_t m = 0; m < k; ++m) {
            const Py_ssize_t j = keep_[m];
            const Py_ssize_t s = starts_[j];
            Py_ssize_t row = first;
            if (first != last)
                row = std::upper_bound(line_starts_.begin() + first,
                                       line_starts_.begin() + last + 1, s) -
                      line_starts_.begin() - 1;
            PyObject *tok =
                ids_[j] == kTokenId_COMMENT ? StripLineBreak(Tok(j)) : Py_NewRef(Tok(j));
            if (!tok) return -1;
            PyList_SET_ITEM(toks.get(), m, tok);
            PyObject *id = PyLong_FromLong(ids_[j]);
            if (!id) return -1;
            PyList_SET_ITEM(ids.get(), m, id);
            PyObject *pos = Position(row - first, s - (first != last ? line_starts_[row] : base));
            if (!pos) return -1;
            PyList_SET_ITEM(positions.get(), m, pos);
        }
        // The text ends with the last token's line, without the line break
        // and blanks after it, so that a last token's source ends the text.
        if (Create(first, last - first + 1, toks.get(), ids.get(), positions.get(), incomplete,
                   last < nlines_ ? line_starts_[last + 1] : size_) < 0)
            return -1;
        next_line_ = last + 1;
        return 0;
    }

    PyObject *data_obj_;
    const char *data_;
    Py_ssize_t size_;
    PyObject *first_lineno_;
    PyObject *create_;
    bool skip_ws_;
    bool remove_comments_;
    std::vector<Py_ssize_t> line_starts_;  // one more than the lines: the text's end
    Py_ssize_t nlines_ = 0;
    PyRtRef toks_;  // list of str
    std::vector<Py_ssize_t> starts_;
    std::vector<int32_t> ids_;
    PyRtRef result_;
    Py_ssize_t next_line_ = 0;  // first line not yet in a statement
    std::vector<Py_ssize_t> keep_;
};

PyObject *py_Split(PyObject *, PyObject *const *argv) {
    PyObject *data = argv[0], *create = argv[2];
    if (create == Py_None) {
        PyErr_SetString(PyExc_RuntimeError, "no statement factory registered");
        return nullptr;
    }
    if (!PyBytes_CheckExact(data)) {
        PyRt_RaiseExpected("bytes", data);
        return nullptr;
    }
    int skip_ws, remove_comments;
    if (PyRt_AsTruth(argv[3], &skip_ws) < 0 || PyRt_AsTruth(argv[4], &remove_comments) < 0)
        return nullptr;
    PyObject *result = nullptr;
    PYRT_CPP_GUARD_BEGIN
    Splitter splitter(data, argv[1], create, skip_ws != 0, remove_comments != 0);
    result = splitter.Run();
    PYRT_CPP_GUARD_END(nullptr)
    return result;
}

PyObject *py_IsUnterminatedString(PyObject *, PyObject *const *argv) {
    if (!PyUnicode_Check(argv[0])) {
        PyRt_RaiseExpected("str", argv[0]);
        return nullptr;
    }
    return PyBool_FromLong(IsUnterminatedString(argv[0]));
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("Split", "data, first_lineno, create, skip_whitespace_lines, remove_comments",
              py_Split,
              "The logical statements of the UTF-8 text `data` (bytes), each built by\n"
              "create(indent, start_line, line_count, toks, ttypes, positions,\n"
              "spaces_in_indent, tabs_in_indent, incomplete, line_text), in source order."),
    PYRT_FUNC("IsUnterminatedString", "tok", py_IsUnterminatedString,
              "Whether a token is a string literal that the text ends inside."),
    PYRT_FUNC_END,
};

int LogicalSplitExec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {qo::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(_logicalsplit, "parsetools._logicalsplit",
            "The statement splitter's native part: groups a text's tokens into logical "
            "statements.",
            LogicalSplitExec)
