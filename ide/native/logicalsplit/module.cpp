// parsetools._logicalsplit: groups the tokens of a text into logical
// statements and builds each one through the statement factory. The rules are
// those told in the docstring of parsetools/logicalstmt.py.
//
// The cost is linear in the text (up to a logarithm): a statement left open
// to the end of the text ends at its first line that ends an open statement
// and the rest is split afresh, so each open statement must learn that it
// never closes without reading to the end; and a string that no quote closes
// is cut before a def line and the rest tokenized afresh, so its token must
// be known to run to the end without scanning there.
#include "duvadera/utf8text.h"
#include "parsetools/srctokenizer.h"
#include "pyrt/pyrt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace u8 = duvadera::utf8text;

// Steps the last split took (tokens and bytes read, line breaks and lines
// looked at, range queries): its cost, counted for the tests.
Py_ssize_t gWork = 0;

// The longest text the tokenizer reads (its positions are 32-bit).
constexpr Py_ssize_t kMaxTokenizedBytes = 0x7FFFFFFF;

constexpr int64_t kNoLimit = INT64_MAX;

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

// Whether a string literal may start with byte c: a quote or a prefix letter.
bool MayStartString(char c) {
    switch (c) {
    case '\'':
    case '"':
    case 'b':
    case 'B':
    case 'r':
    case 'R':
    case 'u':
    case 'U':
    case 'f':
    case 'F':
        return true;
    default:
        return false;
    }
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

// What a line ends when a statement left open (an unclosed bracket or an
// unterminated string) reaches it: the line begins a def, class, async def or
// decorator no deeper than the statement's first line, or, once the
// statement is known never to close (loose), any less indented line but a
// closing bracket does. Each line gets the deepest such first-line indent
// for either rule, kNoLimit for a blank or comment line, so that a line ends
// a statement whose first line is indented by w when its limit is at most w.
struct LineLimits {
    int64_t strict;
    int64_t loose;
};

LineLimits LimitsOf(const char *p, const char *e, Py_ssize_t width) {
    const char *content = p;
    while (content < e && IsIndentByte(*content)) ++content;
    const char *q = content;
    while (q < e && IsAsciiSpace(*q)) ++q;
    if (q == e || *content == '#') return {kNoLimit, kNoLimit};
    if (BeginsHead(content, e)) return {width, width};
    if (*content == ')' || *content == ']' || *content == '}') return {kNoLimit, kNoLimit};
    return {kNoLimit, width + 1};
}

// Minimums of a fixed sequence over ranges, and the first element from a
// point on that is at most a limit, each in logarithmic time.
class MinTree {
  public:
    explicit MinTree(const std::vector<int64_t> &values) : n_(values.size()) {
        while (leaves_ < n_) leaves_ *= 2;
        tree_.assign(2 * leaves_, kNoLimit);
        std::copy(values.begin(), values.end(), tree_.begin() + leaves_);
        for (size_t i = leaves_ - 1; i > 0; --i)
            tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
    }

    // The first index from `from` on whose value is at most `limit` (below
    // kNoLimit), or the size when there is none.
    size_t FirstAtMost(size_t from, int64_t limit) const {
        ++gWork;
        if (from >= n_) return n_;
        size_t i = from + leaves_;
        while (tree_[i] > limit) {
            while (i & 1) i >>= 1;  // up while a right child: its range ends with its parent's
            if (i == 0) return n_;
            ++i;
        }
        while (i < leaves_) i = tree_[2 * i] <= limit ? 2 * i : 2 * i + 1;
        return i - leaves_;
    }

    // The least value among indices from..to-1 (kNoLimit for none).
    int64_t Min(size_t from, size_t to) const {
        ++gWork;
        int64_t r = kNoLimit;
        for (size_t lo = from + leaves_, hi = to + leaves_; lo < hi; lo >>= 1, hi >>= 1) {
            if (lo & 1) r = std::min(r, tree_[lo++]);
            if (hi & 1) r = std::min(r, tree_[--hi]);
        }
        return r;
    }

  private:
    size_t n_;
    size_t leaves_ = 1;
    std::vector<int64_t> tree_;
};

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

// Whether a token of n characters, read through at(i), is a string literal
// that the text ends inside. Prefixes and quotes are ASCII, so a token's
// UTF-8 bytes read as characters give the same answer as its str.
template <typename CharAt>
bool IsUnterminatedLiteral(Py_ssize_t n, CharAt at) {
    Py_ssize_t i = 0;
    while (i < n && IsStringPrefixChar(at(i))) ++i;
    if (i == n) return false;
    const Py_UCS4 quote = at(i);
    if (quote != '\'' && quote != '"') return false;
    const Py_ssize_t body = n - i;
    const Py_ssize_t qlen = body >= 3 && at(i + 1) == quote && at(i + 2) == quote ? 3 : 1;
    if (body < 2 * qlen) return true;
    for (Py_ssize_t k = 1; k <= qlen; ++k)
        if (at(n - k) != quote) return true;
    return false;
}

bool IsUnterminatedString(PyObject *tok) {
    return IsUnterminatedLiteral(PyUnicode_GET_LENGTH(tok),
                                 [tok](Py_ssize_t i) { return PyUnicode_READ_CHAR(tok, i); });
}

bool IsUnterminatedString(const char *p, Py_ssize_t n) {
    return IsUnterminatedLiteral(
        n, [p](Py_ssize_t i) { return static_cast<Py_UCS4>(static_cast<unsigned char>(p[i])); });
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

class Splitter {
  public:
    Splitter(PyObject *data, PyObject *first_lineno, PyObject *create, bool skip_whitespace_lines,
             bool remove_comments)
        : data_(PyBytes_AS_STRING(data)),
          size_(PyBytes_GET_SIZE(data)),
          first_lineno_(first_lineno),
          create_(create),
          skip_ws_(skip_whitespace_lines),
          remove_comments_(remove_comments) {}

    // The list of statements; null with an exception set.
    PyObject *Run() {
        gWork = 0;
        if (size_ > kMaxTokenizedBytes) {
            PyErr_Format(PyExc_OverflowError,
                         "text of %zd bytes is too long to tokenize (the limit is %zd bytes)",
                         size_, kMaxTokenizedBytes);
            return nullptr;
        }
        toks_.reset(PyList_New(0));
        result_.reset(PyList_New(0));
        if (!toks_ || !result_) return nullptr;
        FindLines();
        if (TokenizeFrom(0) < 0 || EndOpenStrings() < 0 || DecodePending() < 0 || Group() < 0)
            return nullptr;
        while (next_line_ < nlines_)
            if (EmitBlank(next_line_) < 0) return nullptr;
        return result_.release();
    }

  private:
    struct LineFacts {
        Py_ssize_t width;  // -1: not worked out yet
        LineLimits limits;
    };

    PyObject *Tok(Py_ssize_t i) const { return PyList_GET_ITEM(toks_.get(), i); }
    Py_ssize_t NumToks() const { return PyList_GET_SIZE(toks_.get()); }
    const char *LineBegin(Py_ssize_t row) const { return data_ + line_starts_[row]; }
    const char *LineEnd(Py_ssize_t row) const { return data_ + line_starts_[row + 1]; }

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
        line_facts_.assign(nlines_, LineFacts{-1, {kNoLimit, kNoLimit}});
        gWork += size_;
    }

    // A line's indent and the open statements it ends, worked out once, when
    // first asked for.
    const LineFacts &FactsOf(Py_ssize_t row) {
        LineFacts &f = line_facts_[row];
        if (f.width < 0) {
            ++gWork;
            f.width = IndentOf(LineBegin(row), LineEnd(row)).width;
            f.limits = LimitsOf(LineBegin(row), LineEnd(row), f.width);
        }
        return f;
    }

    // The line that holds byte offset pos.
    Py_ssize_t LineOf(Py_ssize_t pos) const {
        return std::upper_bound(line_starts_.begin(), line_starts_.end(), pos) -
               line_starts_.begin() - 1;
    }

    // Whether line `row` ends an open statement whose first line is indented
    // by `indent`.
    bool LineEnds(Py_ssize_t row, Py_ssize_t indent, bool loose) {
        const LineLimits &l = FactsOf(row).limits;
        return (loose ? l.loose : l.strict) <= indent;
    }

    // The last quote of a kind that a string scan stops at: a quote (for a
    // triple quote, the first of three) not escaped by an odd run of
    // backslashes, which cannot reach back before the string's opening
    // quote. A string whose body starts after it never ends. Worked out from
    // the end of the text, once per kind.
    Py_ssize_t LastClosingQuote(char quote, bool triple) {
        Py_ssize_t &last = last_quote_[quote == '"'][triple ? 1 : 0];
        if (last != kNotSought) return last;
        last = -1;
        for (Py_ssize_t end = size_; end > 0;) {
            const char *z = static_cast<const char *>(memrchr(data_, quote, end));
            if (!z) break;
            ++gWork;
            end = z - data_;
            Py_ssize_t j = end;
            if (triple) {
                if (j < 2 || data_[j - 1] != quote || data_[j - 2] != quote) continue;
                j -= 2;
            }
            Py_ssize_t run = j;
            while (run > 0 && data_[run - 1] == '\\') --run;
            if (((j - run) & 1) == 0) {
                last = j;
                break;
            }
        }
        return last;
    }

    // Reads, in place of the tokenizer, a string literal at the next token
    // that the tokenizer would read past what the split keeps of it.
    //
    // A single-quoted string (no f-string) ends at its line's end unless the
    // line break is escaped, as the interpreter reads source: one that no
    // quote closes on its line is an error token up to the line break (the
    // tokenizer's token for a text that ends with that line), and the line
    // break after it is a hard break (cut_). A string that the text ends in
    // is the tokenizer's token to the end.
    //
    // A triple-quoted string that no quote closes is the tokenizer's token to
    // the end of the text, found without scanning there: the tokenizer would
    // scan to the end for it, and again for each such string after a cut.
    bool ReadOpenString(SrcBuffer *buffer) {
        TokContext *c = state_.cur_context;
        if (c->in_fstring || c->in_format_spec ||
            (state_.id == kTokenId_STRING && state_.complete == 0))
            return false;
        const char *p = buffer->next, *end = buffer->end;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f')) ++p;
        if (p == end || !MayStartString(*p)) return false;
        TokContext scratch;
        std::memset(&scratch, 0, sizeof scratch);
        const char *body = FindStringState(p, end, &scratch);
        if (!body || scratch.in_fstring) return false;
        int32_t id = kTokenId_STRING, complete = 0;
        const char *tok_end = end;
        if (!scratch.triple) {
            const char quote = scratch.quote;
            const char *i = body;
            while (i < end) {
                const char b = *i;
                if (b == '\\') {
                    // An escaped \r\n is one line break.
                    i += i + 2 < end && i[1] == '\r' && i[2] == '\n' ? 3 : 2;
                    continue;
                }
                if (b == quote) {
                    complete = 1;
                    tok_end = i + 1;
                    break;
                }
                if (b == '\n' || b == '\r') {
                    id = kTokenId_ERRORTOKEN;
                    complete = 1;
                    tok_end = i;
                    cut_ = true;
                    break;
                }
                ++i;
            }
            if (tok_end > end) tok_end = end;
            gWork += tok_end - p;
        } else if (LastClosingQuote(scratch.quote, true) >= body - data_) {
            return false;
        }
        FindStringState(p, end, c);
        state_.id = id;
        state_.complete = complete;
        state_.start_pos = static_cast<int32_t>(p - buffer->start);
        state_.end_pos = static_cast<int32_t>(tok_end - buffer->start);
        buffer->next = tok_end;
        return true;
    }

    // A token's text as the tokenizer's services make it: a token that is
    // the whole text (from `offset` on) decoded leniently, any other strictly.
    PyObject *TokenText(Py_ssize_t offset, Py_ssize_t s, Py_ssize_t e) const {
        gWork += e - s;
        if (s == offset && e == size_) return u8::AsStrFromPtr(data_, s, e);
        return PyUnicode_DecodeUTF8(data_ + s, e - s, "strict");
    }

    // The open single-quoted f-strings after a token of id `id`, counted as
    // the tokenizer opens and ends them in its contexts. False when a field
    // nested too deeply ended them all.
    bool CountSingleQuotedFstrings(int32_t id) {
        const TokContext *c = state_.cur_context;
        if (id == kTokenId_FSTRING_START) {
            open_single_ += c->triple ? 0 : 1;
        } else if (id == kTokenId_FSTRING_END) {
            open_single_ -= c->triple ? 0 : 1;
        } else if (open_single_ > 0 && c == &state_.contexts[0] && !c->in_fstring) {
            open_single_ = 0;
            return false;
        }
        return true;
    }

    // The first line break in data[s:e] that no backslash escapes, or -1.
    Py_ssize_t FirstLineBreak(Py_ssize_t s, Py_ssize_t e) const {
        gWork += e - s;
        for (Py_ssize_t i = s; i < e; ++i) {
            if (data_[i] != '\n' && data_[i] != '\r') continue;
            if (i > s && data_[i] == '\n' && data_[i - 1] == '\r') continue;  // after its \r
            Py_ssize_t run = i;
            while (run > 0 && data_[run - 1] == '\\') --run;
            if (((i - run) & 1) == 0) return i;
        }
        return -1;
    }

    // The line break of a comment token (a backslash in it escapes nothing),
    // or -1.
    Py_ssize_t CommentLineBreak(Py_ssize_t s, Py_ssize_t e) const {
        if (e == s || (data_[e - 1] != '\n' && data_[e - 1] != '\r')) return -1;
        return e - 2 >= s && data_[e - 1] == '\n' && data_[e - 2] == '\r' ? e - 2 : e - 1;
    }

    // Whether a line break inside a single-quoted f-string (at `lb` in the
    // token just read, of id `id`) may belong to an f-string that goes on:
    // the interpreter (3.12) lets the code of a replacement field span
    // lines, never the literal text or a format spec, nor a field of an
    // f-string nested in another single-quoted one; and, as for open
    // brackets, no line that begins a def, class or decorator no deeper than
    // the f-string's line belongs to it.
    bool FieldMaySpan(int32_t id, Py_ssize_t lb) {
        const TokContext *c = state_.cur_context;
        if (open_single_ > 1) return false;
        if (id == kTokenId_FSTRING_MIDDLE) {
            const TokContext *owner = c->in_format_spec ? c - 1 : c;
            if (!owner->triple) return false;
        }
        const Py_ssize_t next = LineOf(lb) + 1;
        return next >= nlines_ || !LineEnds(next, fstring_indent_, false);
    }

    // Whether the line break at lb ends the text.
    bool LastLineBreak(Py_ssize_t lb) const {
        return lb + 1 == size_ || (lb + 2 == size_ && data_[lb] == '\r' && data_[lb + 1] == '\n');
    }

    int AppendToken(Py_ssize_t offset, Py_ssize_t s, Py_ssize_t e, int32_t id) {
        starts_.push_back(s);
        ids_.push_back(id);
        PyRtRef text(TokenText(offset, s, e));
        if (!text) return -1;
        return PyList_Append(toks_.get(), text.get());
    }

    // Ends the tokens at the line break at lb inside the token from s of id
    // `id` (the last appended ones from index `from` on are dropped): the
    // token up to the line break (a string's as an error token, a comment's
    // as the comment), then the line break as a hard break. Gives the offset
    // after the line break, or -1 with an exception set.
    Py_ssize_t CutAt(Py_ssize_t from, Py_ssize_t offset, Py_ssize_t s, int32_t id, Py_ssize_t lb) {
        if (from < NumToks()) {
            if (PyList_SetSlice(toks_.get(), from, NumToks(), nullptr) < 0) return -1;
            starts_.resize(from);
            ids_.resize(from);
            if (pending_ >= from) pending_ = -1;
        }
        Py_ssize_t after = lb + 1;
        if (data_[lb] == '\r' && after < size_ && data_[after] == '\n') ++after;
        if (id == kTokenId_STRING) id = kTokenId_ERRORTOKEN;
        if (lb > s && AppendToken(offset, s, lb, id) < 0) return -1;
        hard_.push_back(NumToks());
        return AppendToken(offset, lb, after, kTokenId_NEWLINE) < 0 ? -1 : after;
    }

    // A line break inside a single-quoted f-string that may belong to it, in
    // the token from index `index`: where the f-string ends should it not end
    // on a later line.
    struct Pending {
        bool active;
        Py_ssize_t index, offset, s, lb;
        int32_t id;
    };

    // For the token s..e of id `id` read while a single-quoted string may be
    // open (read from `offset` on): the line break it holds that ends the
    // string, or -1. A line break that may belong to an f-string going on
    // is held in `held`; `ends` is set when the f-string held turns out to
    // stay open (a field nested too deeply ends every f-string).
    Py_ssize_t StringLineBreak(Pending *held, Py_ssize_t offset, Py_ssize_t s, Py_ssize_t e,
                               int32_t id, bool *ends) {
        const bool was_open = open_single_ > 0;
        if (id == kTokenId_FSTRING_START && open_single_ == 0)
            fstring_indent_ = FactsOf(LineOf(s)).width;
        if (!CountSingleQuotedFstrings(id)) *ends = true;
        Py_ssize_t lb = -1;
        if (cut_) {
            lb = e;
            *ends = *ends || was_open;
        } else if (open_single_ > 0) {
            lb = id == kTokenId_COMMENT ? CommentLineBreak(s, e) : FirstLineBreak(s, e);
            if (lb >= 0 && !FieldMaySpan(id, lb)) {
                *ends = true;
            } else if (lb >= 0) {
                if (!held->active) *held = {true, NumToks(), offset, s, lb, id};
                lb = -1;
            }
        }
        if (held->active && open_single_ == 0 && !*ends) held->active = false;
        if (held->active && e == size_) *ends = true;
        return lb;
    }

    // Tokenizes data[offset:] as a text of its own (f-strings split) and
    // appends its tokens. A last token that runs to the end of the text is
    // decoded only when it is known to stay whole (DecodePending): a string
    // left open is cut short.
    //
    // A single-quoted string, f-strings included, ends at its line's end
    // unless the line break is escaped or, for an f-string, lies in the code
    // of a replacement field of an f-string that a later line ends: the
    // token that holds the line break ends before it (a string's as an error
    // token), the line break is a hard break (hard_) and the text after it
    // is tokenized afresh, so that no open string or field reaches into the
    // lines after it. Within one statement's text the tokenizer's own rules
    // stay. An f-string read on past its line and found open is cut at that
    // line's end, its tokens after it read again: once, as an f-string
    // nested in it that reaches past its own line ends it.
    int TokenizeFrom(Py_ssize_t offset) {
        SrcBuffer buffer;
        bool fresh = true;
        Pending held = {false, 0, 0, 0, 0, 0};
        for (;;) {
            if (fresh) {
                InitSrcBuffer(&buffer, 0, data_ + offset, data_ + size_);
                InitTokState(&state_);
                open_single_ = 0;
                fresh = false;
            }
            cut_ = false;
            bool done = false;
            if (!ReadOpenString(&buffer)) {
                NextToken(kPython3Ops, &state_, &buffer);
                done = buffer.done != 0;
                if (!done) gWork += state_.end_pos - state_.start_pos;
            }
            Py_ssize_t s = 0, e = 0, lb = -1;
            int32_t id = 0;
            bool ends = done;  // the open single-quoted f-string ends here
            if (!done) {
                ++gWork;
                s = offset + state_.start_pos;
                e = offset + state_.end_pos;
                id = state_.id;
                if (cut_ || open_single_ > 0 || id == kTokenId_FSTRING_START)
                    lb = StringLineBreak(&held, offset, s, e, id, &ends);
            }
            if (ends && held.active && LastLineBreak(held.lb)) {
                // Nothing follows the line break: the tokens stay.
                held.active = false;
            }
            if (ends && held.active) {
                // Read on past its line, the f-string stays open: it ends
                // at that line's end.
                held.active = false;
                offset = CutAt(held.index, held.offset, held.s, held.id, held.lb);
            } else if (lb >= 0) {
                offset = CutAt(NumToks(), offset, s, id, lb);
            } else if (done) {
                return 0;
            } else {
                starts_.push_back(s);
                ids_.push_back(id);
                if (e == size_) {
                    pending_ = NumToks();
                    pending_offset_ = offset;
                    return PyList_Append(toks_.get(), Py_None);
                }
                PyRtRef text(TokenText(offset, s, e));
                if (!text || PyList_Append(toks_.get(), text.get()) < 0) return -1;
                continue;
            }
            if (offset < 0) return -1;
            if (offset >= size_) return 0;
            fresh = true;
        }
    }

    int DecodePending() {
        if (pending_ < 0) return 0;
        PyObject *text = TokenText(pending_offset_, starts_[pending_], size_);
        if (!text) return -1;
        PyList_SetItem(toks_.get(), pending_, text);
        pending_ = -1;
        return 0;
    }

    bool IsUnterminatedToken(Py_ssize_t i) const {
        if (i == pending_) return IsUnterminatedString(data_ + starts_[i], size_ - starts_[i]);
        return IsUnterminatedString(Tok(i));
    }

    // A string left open runs to the end of the text: it ends instead before
    // the first line that ends an open statement (a line break token after
    // it), and the text from that line on is tokenized afresh.
    int EndOpenStrings() {
        for (;;) {
            const Py_ssize_t n = NumToks();
            if (n == 0 || !IsStringId(ids_.back()) || !IsUnterminatedToken(n - 1)) return 0;
            const Py_ssize_t s = starts_.back();
            const Py_ssize_t indent = FactsOf(LineOf(s)).width;
            Py_ssize_t cut = LineOf(s) + 1;
            for (; cut < nlines_ && !LineEnds(cut, indent, true); ++cut) ++gWork;
            if (cut >= nlines_) return 0;
            const Py_ssize_t c = line_starts_[cut];
            Py_ssize_t brk = 0;
            while (brk < c - s && (data_[c - 1 - brk] == '\r' || data_[c - 1 - brk] == '\n')) ++brk;
            const bool crlf = c - s >= 2 && data_[c - 2] == '\r' && data_[c - 1] == '\n';
            brk = std::min<Py_ssize_t>(brk, crlf ? 2 : 1);
            PyObject *head = PyUnicode_DecodeUTF8(data_ + s, c - brk - s, "strict");
            if (!head) return -1;
            PyList_SetItem(toks_.get(), n - 1, head);
            pending_ = -1;
            PyRtRef line_break(PyUnicode_DecodeUTF8(data_ + c - brk, brk, "strict"));
            if (!line_break || PyList_Append(toks_.get(), line_break.get()) < 0) return -1;
            starts_.push_back(c - brk);
            ids_.push_back(kTokenId_NEWLINE);
            if (TokenizeFrom(c) < 0) return -1;
        }
    }

    // Whether the line break ending with token i (a line break or a comment,
    // on line `row`) inside open brackets ends an open statement, as the
    // limit of the next line by either rule (kNoLimit when there is no line
    // break or no next line).
    int64_t LineBreakLimit(Py_ssize_t k, bool loose) {
        const Py_ssize_t i = breaks_[k], row = break_rows_[k];
        if (ids_[i] != kTokenId_NEWLINE && !EndsWithLineBreak(Tok(i))) return kNoLimit;
        if (row + 1 >= nlines_) return kNoLimit;
        const LineLimits &l = FactsOf(row + 1).limits;
        return loose ? l.loose : l.strict;
    }

    // Emits the open statement from stmt_start up to its line break at token i.
    int EmitOpen(Py_ssize_t stmt_start, Py_ssize_t i) {
        return Emit(stmt_start, ids_[i] == kTokenId_NEWLINE ? i : i + 1,
                    LineOf(starts_[stmt_start]), LineOf(starts_[i]), true);
    }

    // Where an open run of a statement (from line break k, its brackets above
    // `floor`) goes: the line break `at` where they close (the number of line
    // breaks when never) or, with `ends`, the one whose next line ends the
    // statement first; `lowest` is the lowest head limit of the run up to
    // where it closes. Short runs are walked; longer ones are found by range
    // queries, so that a run left open to the end costs no walk there.
    struct OpenRun {
        Py_ssize_t at;
        bool ends;
        int64_t lowest;
    };

    OpenRun FollowOpenRun(Py_ssize_t k, int64_t floor, Py_ssize_t indent, Py_ssize_t end) {
        constexpr Py_ssize_t kWalked = 32;
        const Py_ssize_t m = static_cast<Py_ssize_t>(breaks_.size());
        int64_t lowest = kNoLimit;
        const Py_ssize_t walked = std::min(end, k + kWalked);
        for (Py_ssize_t j = k; j < walked; ++j) {
            ++gWork;
            if (j > k && depth_before_[j] <= floor) return {j, false, lowest};
            const int64_t limit = HeadLimit(j);
            if (limit <= indent) return {j, true, limit};
            lowest = std::min(lowest, limit);
        }
        if (walked == end) return {end, false, lowest};
        if (!depths_) {
            std::vector<int64_t> limits(m);
            for (Py_ssize_t j = 0; j < m; ++j) limits[j] = HeadLimit(j);
            gWork += m;
            depths_.reset(new MinTree(depth_before_));
            heads_.reset(new MinTree(limits));
        }
        const Py_ssize_t closes = std::min<Py_ssize_t>(depths_->FirstAtMost(walked, floor), end);
        const Py_ssize_t head = std::min<Py_ssize_t>(heads_->FirstAtMost(walked, indent), end);
        if (head < closes) return {head, true, kNoLimit};
        return {closes, false, std::min(lowest, heads_->Min(walked, closes))};
    }

    // The strict limit of the line after line break k.
    int64_t HeadLimit(Py_ssize_t k) { return LineBreakLimit(k, false); }

    // Statements end at line breaks (NEWLINE and COMMENT tokens). Counted
    // from a statement's start, brackets (clamped at 0 at each line break)
    // make it open; an open statement ends at the line break where its
    // brackets close, or at one whose next line is a def, class or decorator
    // no deeper than its first line; a backslash before a line break at
    // depth 0 continues it. One left open to the end of the text ends at its
    // first line break whose next line ends it by the loose rules, and the
    // rest is split afresh. A hard break ends the text for the statements
    // before it: the lines after it are grouped as a text of their own.
    int Group() {
        const Py_ssize_t n = NumToks();
        int64_t depth = 0;
        Py_ssize_t row = 0;
        size_t hard = 0;
        struct Segment {
            Py_ssize_t end;        // its tokens end here (at its hard break)
            Py_ssize_t end_break;  // and its line breaks here
            int64_t end_depth;     // brackets open at its end
        };
        std::vector<Segment> segments;
        for (Py_ssize_t i = 0; i < n; ++i) {
            const int32_t id = ids_[i];
            if (IsOpenId(id)) {
                ++depth;
            } else if (IsCloseId(id)) {
                --depth;
            } else if (hard < hard_.size() && hard_[hard] == i) {
                ++hard;
                segments.push_back({i, static_cast<Py_ssize_t>(breaks_.size()), depth});
            } else if (id == kTokenId_NEWLINE || id == kTokenId_COMMENT) {
                while (line_starts_[row + 1] <= starts_[i]) ++row;
                breaks_.push_back(i);
                break_rows_.push_back(row);
                depth_before_.push_back(depth);
            }
        }
        gWork += n;
        segments.push_back({n, static_cast<Py_ssize_t>(breaks_.size()), depth});
        Py_ssize_t start = 0, start_break = 0;
        int64_t start_depth = 0;
        for (const Segment &seg : segments) {
            if (start < seg.end) {
                const Py_ssize_t last_line = seg.end < n ? LineOf(starts_[seg.end]) : nlines_ - 1;
                if (GroupSegment(start, seg.end, start_break, seg.end_break, start_depth,
                                 seg.end_depth, last_line, seg.end < n) < 0)
                    return -1;
            }
            start = seg.end + 1;
            start_break = seg.end_break;
            start_depth = seg.end_depth;
        }
        return 0;
    }

    // Groups tokens first..end-1 (line breaks first_break..end_break-1; the
    // depth `start_depth` before them, `end_depth` at their end; their last
    // line `last_line`), as Group tells, into statements. `hard`: a hard
    // break ends them, after a string left open.
    //
    // The statement is walked from line break to line break, each open run
    // at once (FollowOpenRun). A walk that reaches the end leaves, for each
    // point where it stood at depth 0 and went on, the lowest head limit of
    // the open runs after it: a later statement (after a cut) that reaches
    // one of those points with a shallower first line reaches the end too,
    // without walking there again.
    int GroupSegment(Py_ssize_t first, Py_ssize_t end, Py_ssize_t first_break, Py_ssize_t end_break,
                     int64_t start_depth, int64_t end_depth_total, Py_ssize_t last_line,
                     bool hard) {
        const Py_ssize_t n = end;
        const Py_ssize_t m = end_break;
        constexpr int64_t kUnknown = INT64_MIN;
        // For a walk from depth 0 at the segment before line break k that
        // stays open to the end: the lowest head limit of its open runs
        // (indexed from first_break).
        std::vector<int64_t> open_to_end(m - first_break + 1, kUnknown);
        std::vector<std::pair<Py_ssize_t, int64_t>> path;

        Py_ssize_t stmt_start = first;
        Py_ssize_t k0 = first_break;  // the first line break from stmt_start on
        while (stmt_start < n) {
            const Py_ssize_t first_row = LineOf(starts_[stmt_start]);
            const Py_ssize_t indent = FactsOf(first_row).width;
            path.clear();
            int64_t end_depth = 0;  // brackets open at the end of the text
            int64_t beyond = kNoLimit;
            bool to_end = false;
            Py_ssize_t k = k0;
            for (;;) {
                ++gWork;
                const int64_t known = open_to_end[k - first_break];
                if (known != kUnknown && known > indent) {
                    beyond = known;
                    end_depth = 1;
                    to_end = true;
                    break;
                }
                path.emplace_back(k, kNoLimit);
                const int64_t floor = k > first_break ? depth_before_[k - 1] : start_depth;
                if (k == m) {
                    end_depth = end_depth_total - floor;
                    to_end = true;
                    break;
                }
                if (depth_before_[k] > floor) {
                    const OpenRun run = FollowOpenRun(k, floor, indent, m);
                    if (run.ends) {
                        if (EmitOpen(stmt_start, breaks_[run.at]) < 0) return -1;
                        k = run.at;
                        break;
                    }
                    path.back().second = run.lowest;
                    if (run.at == m) {
                        end_depth = end_depth_total - floor;
                        to_end = true;
                        break;
                    }
                    k = run.at;
                }
                const Py_ssize_t i = breaks_[k];
                const Py_ssize_t line = break_rows_[k];
                int rc;
                if (ids_[i] == kTokenId_COMMENT) {
                    rc = Emit(stmt_start, i + 1, first_row, line, false);
                } else if (i == stmt_start) {
                    rc = Emit(i, i, line, line, false);
                } else if (ids_[i - 1] == kTokenId_BACKSLASH) {
                    ++k;
                    continue;
                } else {
                    rc = Emit(stmt_start, i, first_row, line,
                              IsStringId(ids_[i - 1]) && IsUnterminatedString(Tok(i - 1)));
                }
                if (rc < 0) return -1;
                break;
            }
            if (!to_end) {
                stmt_start = breaks_[k] + 1;
                k0 = k + 1;
                continue;
            }
            if (end_depth > 0) {
                for (auto it = path.rbegin(); it != path.rend(); ++it) {
                    beyond = std::min(beyond, it->second);
                    open_to_end[it->first - first_break] = beyond;
                }
                // Brackets left open to the end of the text: the statement
                // ends at the first line that ends an open statement, also a
                // less indented one, and the rest is split afresh.
                Py_ssize_t cut = k0;
                for (; cut < m && LineBreakLimit(cut, true) > indent; ++cut) ++gWork;
                if (cut < m) {
                    if (EmitOpen(stmt_start, breaks_[cut]) < 0) return -1;
                    stmt_start = breaks_[cut] + 1;
                    k0 = cut + 1;
                    continue;
                }
            }
            Py_ssize_t fstrings = 0;
            for (Py_ssize_t j = stmt_start; j < n; ++j)
                fstrings += ids_[j] == kTokenId_FSTRING_START ? 1
                            : ids_[j] == kTokenId_FSTRING_END ? -1
                                                              : 0;
            const bool incomplete = hard || end_depth > 0 || ids_[n - 1] == kTokenId_BACKSLASH ||
                                    (IsStringId(ids_[n - 1]) && IsUnterminatedString(Tok(n - 1))) ||
                                    fstrings > 0;
            // Blank lines after a statement left open hold only its
            // continuation being typed.
            Py_ssize_t last = last_line;
            if (!incomplete) {
                const Py_ssize_t tok_end = starts_[n - 1] + Utf8Length(Tok(n - 1));
                last = LineOf(std::max(tok_end - 1, starts_[n - 1]));
            }
            return Emit(stmt_start, n, first_row, last, incomplete);
        }
        return 0;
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

    const char *data_;
    Py_ssize_t size_;
    PyObject *first_lineno_;
    PyObject *create_;
    bool skip_ws_;
    bool remove_comments_;
    std::vector<Py_ssize_t> line_starts_;  // one more than the lines: the text's end
    Py_ssize_t nlines_ = 0;
    std::vector<LineFacts> line_facts_;
    static constexpr Py_ssize_t kNotSought = -2;
    Py_ssize_t last_quote_[2][2] = {{kNotSought, kNotSought}, {kNotSought, kNotSought}};
    TokState state_;
    PyRtRef toks_;  // list of str
    std::vector<Py_ssize_t> starts_;
    std::vector<int32_t> ids_;
    Py_ssize_t pending_ = -1;  // a last token not decoded yet
    Py_ssize_t pending_offset_ = 0;
    std::vector<Py_ssize_t> breaks_;      // token indices of the line breaks
    std::vector<Py_ssize_t> break_rows_;  // the line of each
    std::vector<int64_t> depth_before_;   // open minus closing brackets before each
    std::vector<Py_ssize_t> hard_;     // token indices of the hard breaks (line breaks), in order
    bool cut_ = false;                 // the last string read ends at a hard break
    int open_single_ = 0;              // single-quoted f-strings open
    Py_ssize_t fstring_indent_ = 0;    // the first line's indent of the outermost
    std::unique_ptr<MinTree> depths_;  // over depth_before_, made for a long open run
    std::unique_ptr<MinTree> heads_;   // over the head limits of the line breaks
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

PyObject *py_SplitWork(PyObject *, PyObject *const *) {
    return PyLong_FromSsize_t(gWork);
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("Split", "data, first_lineno, create, skip_whitespace_lines, remove_comments",
              py_Split,
              "The logical statements of the UTF-8 text `data` (bytes), each built by\n"
              "create(indent, start_line, line_count, toks, ttypes, positions,\n"
              "spaces_in_indent, tabs_in_indent, incomplete, line_text), in source order."),
    PYRT_FUNC("IsUnterminatedString", "tok", py_IsUnterminatedString,
              "Whether a token is a string literal that the text ends inside."),
    PYRT_FUNC("_SplitWork", "", py_SplitWork,
              "The steps the last Split took (tokens and bytes read, line breaks and lines\n"
              "looked at, range queries): its cost as a count, for tests."),
    PYRT_FUNC_END,
};

int LogicalSplitExec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {u8::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(_logicalsplit, "parsetools._logicalsplit",
            "The statement splitter's native part: groups a text's tokens into logical "
            "statements.",
            LogicalSplitExec)
