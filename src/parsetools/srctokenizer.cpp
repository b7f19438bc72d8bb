// Incremental tokenizer core; see srctokenizer.h.
#include "parsetools/srctokenizer.h"

#include <Python.h>

#include <cstddef>
#include <cstring>

// Builds a row from a bare suffix, so text and constant cannot drift apart: TOKEN_ID_NAME(LPAR)
// gives { "kTokenId_LPAR", kTokenId_LPAR }.
#define TOKEN_ID_NAME(n) \
    { "kTokenId_" #n, kTokenId_##n }
const TokenIdName kTokenIdNames[] = {
    TOKEN_ID_NAME(ENDMARKER),
    TOKEN_ID_NAME(NAME),
    TOKEN_ID_NAME(NUMBER),
    TOKEN_ID_NAME(STRING),
    TOKEN_ID_NAME(NEWLINE),
    TOKEN_ID_NAME(INDENT),
    TOKEN_ID_NAME(DEDENT),
    TOKEN_ID_NAME(LPAR),
    TOKEN_ID_NAME(RPAR),
    TOKEN_ID_NAME(LSQB),
    TOKEN_ID_NAME(RSQB),
    TOKEN_ID_NAME(COLON),
    TOKEN_ID_NAME(COMMA),
    TOKEN_ID_NAME(SEMI),
    TOKEN_ID_NAME(PLUS),
    TOKEN_ID_NAME(MINUS),
    TOKEN_ID_NAME(STAR),
    TOKEN_ID_NAME(SLASH),
    TOKEN_ID_NAME(VBAR),
    TOKEN_ID_NAME(AMPER),
    TOKEN_ID_NAME(LESS),
    TOKEN_ID_NAME(GREATER),
    TOKEN_ID_NAME(EQUAL),
    TOKEN_ID_NAME(DOT),
    TOKEN_ID_NAME(PERCENT),
    TOKEN_ID_NAME(BACKQUOTE),
    TOKEN_ID_NAME(LBRACE),
    TOKEN_ID_NAME(RBRACE),
    TOKEN_ID_NAME(EQEQUAL),
    TOKEN_ID_NAME(NOTEQUAL),
    TOKEN_ID_NAME(LESSEQUAL),
    TOKEN_ID_NAME(GREATEREQUAL),
    TOKEN_ID_NAME(TILDE),
    TOKEN_ID_NAME(CIRCUMFLEX),
    TOKEN_ID_NAME(LEFTSHIFT),
    TOKEN_ID_NAME(RIGHTSHIFT),
    TOKEN_ID_NAME(DOUBLESTAR),
    TOKEN_ID_NAME(PLUSEQUAL),
    TOKEN_ID_NAME(MINEQUAL),
    TOKEN_ID_NAME(STAREQUAL),
    TOKEN_ID_NAME(SLASHEQUAL),
    TOKEN_ID_NAME(PERCENTEQUAL),
    TOKEN_ID_NAME(AMPEREQUAL),
    TOKEN_ID_NAME(VBAREQUAL),
    TOKEN_ID_NAME(CIRCUMFLEXEQUAL),
    TOKEN_ID_NAME(LEFTSHIFTEQUAL),
    TOKEN_ID_NAME(RIGHTSHIFTEQUAL),
    TOKEN_ID_NAME(DOUBLESTAREQUAL),
    TOKEN_ID_NAME(DOUBLESLASH),
    TOKEN_ID_NAME(DOUBLESLASHEQUAL),
    TOKEN_ID_NAME(AT),
    TOKEN_ID_NAME(RARROW),
    TOKEN_ID_NAME(ELLIPSIS),
    TOKEN_ID_NAME(COLONEQUAL),
    TOKEN_ID_NAME(OP),
    TOKEN_ID_NAME(AWAIT),
    TOKEN_ID_NAME(ASYNC),
    TOKEN_ID_NAME(TYPE_IGNORE),
    TOKEN_ID_NAME(TYPE_COMMENT),
    TOKEN_ID_NAME(EXCLAMATION),
    TOKEN_ID_NAME(FSTRING_START),
    TOKEN_ID_NAME(FSTRING_MIDDLE),
    TOKEN_ID_NAME(FSTRING_END),
    TOKEN_ID_NAME(ERRORTOKEN),
    TOKEN_ID_NAME(COMMENT),
    TOKEN_ID_NAME(BACKSLASH),
};
#undef TOKEN_ID_NAME
// Stops the build when a row is added or dropped without the declared count following; it checks
// the number of rows, not their order.
static_assert(sizeof(kTokenIdNames) / sizeof(kTokenIdNames[0]) == kTokenIdNameCount,
              "token id name table out of step");

// Rows sharing a first character are contiguous and every text follows its
// proper prefixes: the lookup relies on both.
const OpDefn gPy3OpsByText[] = {
    {kTokenId_EXCLAMATION, "!"},
    {kTokenId_NOTEQUAL, "!="},
    {kTokenId_PERCENT, "%"},
    {kTokenId_PERCENTEQUAL, "%="},
    {kTokenId_AMPER, "&"},
    {kTokenId_AMPEREQUAL, "&="},
    {kTokenId_LPAR, "("},
    {kTokenId_RPAR, ")"},
    {kTokenId_STAR, "*"},
    {kTokenId_DOUBLESTAR, "**"},
    {kTokenId_DOUBLESTAREQUAL, "**="},
    {kTokenId_STAREQUAL, "*="},
    {kTokenId_PLUS, "+"},
    {kTokenId_PLUSEQUAL, "+="},
    {kTokenId_COMMA, ","},
    {kTokenId_MINUS, "-"},
    {kTokenId_MINEQUAL, "-="},
    {kTokenId_RARROW, "->"},
    {kTokenId_DOT, "."},
    {kTokenId_ELLIPSIS, "..."},
    {kTokenId_SLASH, "/"},
    {kTokenId_SLASHEQUAL, "/="},
    {kTokenId_DOUBLESLASH, "//"},
    {kTokenId_DOUBLESLASHEQUAL, "//="},
    {kTokenId_COLON, ":"},
    {kTokenId_COLONEQUAL, ":="},
    {kTokenId_SEMI, ";"},
    {kTokenId_LESS, "<"},
    {kTokenId_LEFTSHIFT, "<<"},
    {kTokenId_LEFTSHIFTEQUAL, "<<="},
    {kTokenId_LESSEQUAL, "<="},
    {kTokenId_NOTEQUAL, "<>"},
    {kTokenId_EQUAL, "="},
    {kTokenId_EQEQUAL, "=="},
    {kTokenId_GREATER, ">"},
    {kTokenId_GREATEREQUAL, ">="},
    {kTokenId_RIGHTSHIFT, ">>"},
    {kTokenId_RIGHTSHIFTEQUAL, ">>="},
    {kTokenId_AT, "@"},
    {kTokenId_LSQB, "["},
    {kTokenId_BACKSLASH, "\\"},
    {kTokenId_RSQB, "]"},
    {kTokenId_CIRCUMFLEX, "^"},
    {kTokenId_CIRCUMFLEXEQUAL, "^="},
    {kTokenId_BACKQUOTE, "`"},
    {kTokenId_LBRACE, "{"},
    {kTokenId_VBAR, "|"},
    {kTokenId_VBAREQUAL, "|="},
    {kTokenId_RBRACE, "}"},
    {kTokenId_TILDE, "~"},
};

// One spelling for each id. NOTEQUAL has two rows by text, "!=" and "<>", and only "!=" here,
// which is why this table is one row shorter. Lookup is a linear scan by id, so the order of rows
// carries no meaning.
const OpDefn gPy3OpsById[] = {
    {kTokenId_LPAR, "("},
    {kTokenId_RPAR, ")"},
    {kTokenId_LSQB, "["},
    {kTokenId_RSQB, "]"},
    {kTokenId_COLON, ":"},
    {kTokenId_COMMA, ","},
    {kTokenId_SEMI, ";"},
    {kTokenId_PLUS, "+"},
    {kTokenId_MINUS, "-"},
    {kTokenId_STAR, "*"},
    {kTokenId_SLASH, "/"},
    {kTokenId_VBAR, "|"},
    {kTokenId_AMPER, "&"},
    {kTokenId_LESS, "<"},
    {kTokenId_GREATER, ">"},
    {kTokenId_EQUAL, "="},
    {kTokenId_DOT, "."},
    {kTokenId_PERCENT, "%"},
    {kTokenId_BACKQUOTE, "`"},
    {kTokenId_LBRACE, "{"},
    {kTokenId_RBRACE, "}"},
    {kTokenId_EQEQUAL, "=="},
    {kTokenId_NOTEQUAL, "!="},
    {kTokenId_LESSEQUAL, "<="},
    {kTokenId_GREATEREQUAL, ">="},
    {kTokenId_TILDE, "~"},
    {kTokenId_CIRCUMFLEX, "^"},
    {kTokenId_LEFTSHIFT, "<<"},
    {kTokenId_RIGHTSHIFT, ">>"},
    {kTokenId_DOUBLESTAR, "**"},
    {kTokenId_PLUSEQUAL, "+="},
    {kTokenId_MINEQUAL, "-="},
    {kTokenId_STAREQUAL, "*="},
    {kTokenId_SLASHEQUAL, "/="},
    {kTokenId_PERCENTEQUAL, "%="},
    {kTokenId_AMPEREQUAL, "&="},
    {kTokenId_VBAREQUAL, "|="},
    {kTokenId_CIRCUMFLEXEQUAL, "^="},
    {kTokenId_LEFTSHIFTEQUAL, "<<="},
    {kTokenId_RIGHTSHIFTEQUAL, ">>="},
    {kTokenId_DOUBLESTAREQUAL, "**="},
    {kTokenId_DOUBLESLASH, "//"},
    {kTokenId_DOUBLESLASHEQUAL, "//="},
    {kTokenId_AT, "@"},
    {kTokenId_RARROW, "->"},
    {kTokenId_ELLIPSIS, "..."},
    {kTokenId_COLONEQUAL, ":="},
    {kTokenId_BACKSLASH, "\\"},
    {kTokenId_EXCLAMATION, "!"},
};

// The row counts are written out again in gPy3Ops_OpTableInstance, and FirstRowIndex starts its
// loop at the last by-text row, 49. A new operator has to change all of these places together.
static_assert(sizeof(gPy3OpsByText) / sizeof(gPy3OpsByText[0]) == 50, "by-text rows");
static_assert(sizeof(gPy3OpsById) / sizeof(gPy3OpsById[0]) == 49, "by-id rows");

// The address of this object matters as well as its contents: the tokenizer compares table
// pointers with it to choose the precomputed lookups. A copy with the same rows takes the slower
// general path.
const OpTable gPy3Ops_OpTableInstance = {gPy3OpsByText, 50, gPy3OpsById, 49};
const OpTable *const kPython3Ops = &gPy3Ops_OpTableInstance;

// Read by position, not by searching: GetStringForTokenId takes rows 0 to 5 for ids 1 to 6 and
// rows 6, 7 and 8 for OP, ERRORTOKEN and COMMENT. Reordering the rows means changing those indexes
// too.
const OpDefn kNonOpTokenText[] = {
    {kTokenId_NAME, "<name>"},
    {kTokenId_NUMBER, "<token>"},
    {kTokenId_STRING, "'<string>'"},
    {kTokenId_NEWLINE, "\n"},
    {kTokenId_INDENT, "<indent>"},
    {kTokenId_DEDENT, "<dedent>"},
    {kTokenId_OP, "<op>"},
    {kTokenId_ERRORTOKEN, "<errortoken>"},
    {kTokenId_COMMENT, "#<comment>"},
};

namespace {

// First row of the built-in table for each first byte, so that the hot path
// of the tokenizer does not scan the table from the top.
struct FirstRowIndex {
    // Indexed by the unsigned first byte; -1 means that no operator begins with it.
    int16_t row[256];
    FirstRowIndex() {
        for (int i = 0; i < 256; ++i) row[i] = -1;
        // Counts down so that the lowest row of a group is written last and stays. For "*" rows
        // 11, 10, 9 and 8 are stored in turn, leaving 8, where the scan has to begin.
        for (int i = 49; i >= 0; --i)
            row[static_cast<unsigned char>(gPy3OpsByText[i].text[0])] = static_cast<int16_t>(i);
    }
};

}  // namespace

namespace {

// The longest operator at p and its length.
const OpDefn *MatchOperator(const OpTable *table, const char *p, const char *end, size_t *len) {
    // On every null return *len is left as it was, so callers may read it only after a match or
    // when they set it beforehand.
    if (table == nullptr || table->by_text_count <= 0 || p >= end) return nullptr;
    const char first = *p;
    int32_t row = 0;
    if (table == &gPy3Ops_OpTableInstance) {
        // Built once, on the first lookup through the built-in table.
        static const FirstRowIndex index;
        row = index.row[static_cast<unsigned char>(first)];
        if (row < 0) return nullptr;
    } else {
        while (row < table->by_text_count && table->by_text[row].text[0] != first) ++row;
        // No row of this table starts with the byte, so there is no group to scan.
        if (row == table->by_text_count) return nullptr;
    }
    const OpDefn *candidate = nullptr;
    const size_t avail = static_cast<size_t>(end - p);
    // Walks the whole group and keeps the last full match, which is the longest because prefixes
    // come first. For "**=x" the rows "*", "**" and "**=" match in turn, "*=" fails at its second
    // byte, and the result is "**=" with length 3.
    for (; row < table->by_text_count && table->by_text[row].text[0] == first; ++row) {
        const char *text = table->by_text[row].text;
        // The first byte is already known to match. Testing n against avail before reading p[n]
        // keeps the comparison inside the buffer: with only ".." left, "..." stops at n = 2 and
        // "." remains the answer.
        size_t n = 1;
        while (text[n] != '\0' && n < avail && text[n] == p[n]) ++n;
        if (text[n] == '\0') {
            candidate = &table->by_text[row];
            *len = n;
        }
    }
    return candidate;
}

}  // namespace

// Gives the row alone; the matched length is the length of its text. Null when no operator starts
// at p.
const OpDefn *FindOpDefnForText(const OpTable *table, const char *p, const char *end) {
    size_t len;
    return MatchOperator(table, p, end, &len);
}

// Asks the table first, so its own spelling wins over the placeholder texts. The result points
// into a table and is not to be freed; an id with no text, such as ENDMARKER under the built-in
// table, gives null.
const char *GetStringForTokenId(const OpTable *table, int32_t id) {
    if (table != nullptr) {
        for (int32_t i = 0; i < table->by_id_count; ++i)
            if (table->by_id[i].id == id) return table->by_id[i].text;
    }
    if (id >= 1 && id <= 6) return kNonOpTokenText[id - 1].text;
    switch (id) {
    case kTokenId_OP:
        return kNonOpTokenText[6].text;
    case kTokenId_ERRORTOKEN:
        return kNonOpTokenText[7].text;
    case kTokenId_COMMENT:
        return kNonOpTokenText[8].text;
    default:
        return nullptr;
    }
}

namespace {

// Turns a pointer into a position counted in bytes from start_pos: with start_pos 100, the sixth
// byte of the buffer is at 105. The sum is done unsigned because signed overflow would be
// undefined.
inline int32_t PosOf(const SrcBuffer *buffer, const char *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p - buffer->start) +
                                static_cast<uint32_t>(buffer->start_pos));
}

// Plain char may be signed; without the cast a byte from 0x80 up could become a negative table
// index or fail the range tests.
inline unsigned char Byte(const char *p) {
    return static_cast<unsigned char>(*p);
}

// Line breaks are left out on purpose of the skipping loop in NextToken: they have to come out as
// NEWLINE tokens.
constexpr bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == 0x0B || c == 0x0C;
}
constexpr bool IsAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
// Setting bit 0x20 folds upper case onto lower case, so one range test serves both. Bytes from
// 0x80 up keep their high bit and fail it.
constexpr bool IsAsciiLetter(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool IsHexLetter(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'f';
}
inline bool IsQuote(unsigned char c) {
    return c == '\'' || c == '"';
}
// The letters that may begin a string prefix, in either case; whether a string really follows is
// for FindStringState to tell.
inline bool IsPrefixLetter(unsigned char c) {
    c |= 0x20;
    return c == 'b' || c == 'r' || c == 'u' || c == 'f';
}
constexpr bool IsAsciiIdentifierChar(unsigned char c) {
    return c == '_' || IsAsciiLetter(c) || IsAsciiDigit(c);
}

// The ASCII identifier characters as a table, for the name loop.
struct AsciiIdentifierChars {
    // Entries from 0x80 up stay false, which sends those bytes to the Unicode test in ConsumeName.
    bool in[256];
    constexpr AsciiIdentifierChars() : in() {
        for (int c = 0; c < 128; ++c) in[c] = IsAsciiIdentifierChar(static_cast<unsigned char>(c));
    }
};
constexpr AsciiIdentifierChars kAsciiIdentifierChars;

// Step over one character by its lead byte; may pass end (callers clamp).
inline const char *AdvanceChar(const char *p, const char *end) {
    // The length is read from the lead byte alone, without looking at the bytes after it, and a
    // character cut off by the end of the buffer gives end itself. Reads *p, so p must be before
    // end.
    unsigned char c = Byte(p);
    ptrdiff_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return (end - p) < n ? end : p + n;
}

// Beyond ASCII the character must be alphabetic by Python's own Unicode data. A malformed or
// cut-off sequence decodes to 0 and so cannot start a name. Needs p before end.
bool IsIdentifierStart(const char *p, const char *end) {
    unsigned char c = Byte(p);
    if (c < 0x80) return c == '_' || IsAsciiLetter(c);
    uint32_t cp = GetFirstCodeUnit(p, end);
    return cp != 0 && Py_UNICODE_ISALPHA(static_cast<Py_UCS4>(cp));
}

// Like IsIdentifierStart, but digits and Unicode numeric characters are accepted too.
bool IsIdentifierContinuation(const char *p, const char *end) {
    unsigned char c = Byte(p);
    if (c < 0x80) return c == '_' || IsAsciiLetter(c) || IsAsciiDigit(c);
    uint32_t cp = GetFirstCodeUnit(p, end);
    if (cp == 0) return false;
    return Py_UNICODE_ISALPHA(static_cast<Py_UCS4>(cp)) ||
           Py_UNICODE_ISNUMERIC(static_cast<Py_UCS4>(cp));
}

// Whether the byte at q is preceded by an odd run of backslashes that
// starts no earlier than floor.
inline bool IsEscaped(const char *floor, const char *q) {
    // The floor keeps the count inside the string's own text. Two backslashes before q escape each
    // other and give false; three leave one over to escape q and give true.
    const char *b = q;
    while (b > floor && b[-1] == '\\') --b;
    return ((q - b) & 1) != 0;
}

inline void ZeroContext(TokContext *c) {
    std::memset(c, 0, sizeof *c);
}

// The scan is loose (1.2.3 and 1el are single numbers), save that a "." a
// name follows ends the number once it has a point, an exponent, a radix or
// a suffix: 1.5.hex() and 0x1f.bit_length() are valid code, an attribute of
// the number 1.5 and 0x1f, as Python reads them.
const char *ConsumeNumber(const char *p, const char *end) {
    // Set from the start for a number such as .5, whose point has already been used. The first
    // byte is taken without a check, since the caller classified it.
    bool past_integer = *p == '.';
    ++p;
    while (p < end) {
        unsigned char c = Byte(p);
        // In 1.5.hex() the first point is taken while past_integer is still false and sets it; the
        // second is followed by "h", so the number ends as 1.5. In 1.2.3 a digit follows and the
        // scan goes on.
        if (c == '.' && past_integer && p + 1 < end) {
            unsigned char next = Byte(p + 1);
            if (IsAsciiLetter(next) || next == '_' || next >= 0x80) break;
        }
        if (c == '.' || IsAsciiDigit(c) || IsHexLetter(c) || c == 'J' || c == 'j' || c == 'L' ||
            c == 'l' || c == 'O' || c == 'o' || c == 'X' || c == 'x') {
            past_integer = past_integer || !IsAsciiDigit(c);
            ++p;
            continue;
        }
        // p has moved at least one byte past the start, so this look-back stays within the number.
        unsigned char before = Byte(p - 1);
        if (c == '+' || c == '-') {
            // A sign belongs to the number only directly after an exponent letter: 1e-5 is one
            // token, while 1-5 ends after the 1.
            if (before == 'e' || before == 'E') {
                ++p;
                continue;
            }
            break;
        }
        // An underscore must stand between digits or after a radix letter: 1_000 and 0x_1f are
        // read whole, but 1_ and 1__0 stop before the first underscore.
        if (c == '_') {
            bool before_ok = IsAsciiDigit(before) || IsHexLetter(before) || before == 'O' ||
                             before == 'o' || before == 'X' || before == 'x';
            bool after_ok = p + 1 < end && (IsAsciiDigit(Byte(p + 1)) || IsHexLetter(Byte(p + 1)));
            if (before_ok && after_ok) {
                ++p;
                continue;
            }
        }
        break;
    }
    return p;
}

// The first character is stepped over unchecked, because the caller has found that it starts a
// name. The rest runs up to the first character that cannot continue one.
const char *ConsumeName(const char *p, const char *end) {
    p = AdvanceChar(p, end);
    while (p < end) {
        // The table settles ASCII without a call. An ASCII byte that is not in it ends the name at
        // once, and just the bytes from 0x80 up are decoded.
        if (kAsciiIdentifierChars.in[Byte(p)]) {
            ++p;
        } else {
            if (Byte(p) < 0x80 || !IsIdentifierContinuation(p, end)) break;
            p = AdvanceChar(p, end);
        }
    }
    return p;
}

// The line break is part of the comment token, with "\r\n" taken as one, so no separate NEWLINE
// token follows a comment. Without a break the comment runs to the end of the buffer.
const char *ConsumeComment(const char *p, const char *end) {
    ++p;
    while (p < end) {
        unsigned char c = Byte(p);
        if (c == '\n') return p + 1;
        if (c == '\r') return (p + 1 < end && p[1] == '\n') ? p + 2 : p + 1;
        ++p;
    }
    return end;
}

}  // namespace

// Decodes one UTF-8 character to its code point. The bytes C3 A9 give 3 from the lead byte, then
// (3 << 6) | 0x29 = 0xE9. The result 0 means no character: nothing left, a bad lead byte, a
// missing continuation or a real NUL byte.
uint32_t GetFirstCodeUnit(const char *p, const char *end) {
    if (p >= end) return 0;
    unsigned char c = Byte(p);
    if (c < 0x80) return c;
    int extra;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // The character needs extra + 1 bytes; checking this first keeps the loop from reading past
    // end.
    if (end - p <= extra) return 0;
    for (int i = 1; i <= extra; ++i) {
        unsigned char b = Byte(p + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

// The buffer borrows the text: only pointers are stored, so the caller must keep the bytes alive
// while tokens are read. The token state is separate, which lets a string left open in one buffer
// go on in the next.
void InitSrcBuffer(SrcBuffer *buffer, int32_t start_pos, const char *start, const char *end) {
    buffer->start_pos = start_pos;
    buffer->start = start;
    buffer->end = end;
    buffer->next = start;
    buffer->done = 0;
}

void InitTokState(TokState *state) {
    state->id = 0;
    state->start_pos = -1;
    state->end_pos = -1;
    state->complete = 0;
    std::memset(state->contexts, 0, sizeof state->contexts);
    // Points into the state itself, so a plain copy of a TokState would still refer to the
    // contexts of the original until this pointer is set again.
    state->cur_context = &state->contexts[0];
}

// Recognises an optional prefix and the opening quote, and returns the first byte of the string's
// text. On null the context is untouched; on success only quote, triple and in_fstring are
// written, so the bracket counts of an enclosing f-string field survive.
const char *FindStringState(const char *p, const char *end, TokContext *context) {
    if (p >= end) return nullptr;
    int fstring = 0;
    unsigned char c0 = Byte(p);
    if (!IsQuote(c0)) {
        // Up to two prefix letters, each at most once; a pair always holds "r"
        // (br, rb, ur, ru, fr, rf).
        const char *q = p;
        int seen_b = 0, seen_u = 0, seen_r = 0, seen_f = 0, n = 0;
        // Stops after two letters, so a third one fails the quote test below: bru"x" is no string
        // at p.
        while (q < end && n < 2 && IsAsciiLetter(Byte(q))) {
            unsigned char l = Byte(q) | 0x20;
            if (l == 'b')
                ++seen_b;
            else if (l == 'u')
                ++seen_u;
            else if (l == 'r')
                ++seen_r;
            else if (l == 'f')
                ++seen_f;
            else
                return nullptr;
            ++n;
            ++q;
        }
        if (n == 0 || q >= end || !IsQuote(Byte(q))) return nullptr;
        if (seen_b > 1 || seen_u > 1 || seen_r > 1 || seen_f > 1) return nullptr;
        if (n == 2) {
            // Accepted pairs: br, rb, ur, ru, fr, rf.
            if (seen_r != 1) return nullptr;
        }
        fstring = seen_f;
        p = q;
        c0 = Byte(p);
    }
    context->quote = static_cast<char>(c0);
    context->in_fstring = 0;
    // Two quotes alone are an empty string, not the start of a triple one: for ""x the third byte
    // differs, one quote is consumed and the second closes the string.
    if (p + 2 < end && Byte(p + 1) == c0 && Byte(p + 2) == c0) {
        context->triple = 1;
        p += 3;
    } else {
        context->triple = 0;
        p += 1;
    }
    if (fstring) context->in_fstring = 1;
    return p;
}

namespace {

// Token ids that the first byte alone decides under the built-in operator
// table: names, numbers, line breaks, comments and the operators that no
// longer operator extends (kOneByteOp marks those). 0: look further.
constexpr int16_t kOneByteOp = 0x1000;

struct DirectIds {
    // A 0 remains for what needs more than its first byte, such as quotes, ".", operators that
    // have longer forms, and bytes from 0x80 up.
    int16_t id[256];
    constexpr DirectIds() : id() {
        for (int c = 'a'; c <= 'z'; ++c) id[c] = id[c - 32] = kTokenId_NAME;
        const char prefixes[] = "brufBRUF";  // may start a string
        for (int i = 0; prefixes[i] != '\0'; ++i) id[static_cast<unsigned char>(prefixes[i])] = 0;
        id['_'] = kTokenId_NAME;
        for (int c = '0'; c <= '9'; ++c) id[c] = kTokenId_NUMBER;
        id['\n'] = id['\r'] = kTokenId_NEWLINE;
        id['#'] = kTokenId_COMMENT;
        // An operator may stand here only while no longer one begins with it. Were a row "@="
        // added to the operator table, "@" would have to leave this list, or the longer operator
        // could not be matched at its start.
        const int16_t ops[][2] = {
            {'(', kTokenId_LPAR},      {')', kTokenId_RPAR},       {'[', kTokenId_LSQB},
            {']', kTokenId_RSQB},      {',', kTokenId_COMMA},      {';', kTokenId_SEMI},
            {'~', kTokenId_TILDE},     {'{', kTokenId_LBRACE},     {'}', kTokenId_RBRACE},
            {'`', kTokenId_BACKQUOTE}, {'\\', kTokenId_BACKSLASH}, {'@', kTokenId_AT}};
        for (const auto &op : ops) id[op[0]] = static_cast<int16_t>(op[1] | kOneByteOp);
    }
};
constexpr DirectIds kDirectIds;

// GetIdForTokenStart; *op_len is the operator's length when the id comes
// from an operator match, else 0, so that the reader need not match again.
int32_t ClassifyTokenStart(const OpTable *table, const char *p, const char *end, size_t *op_len) {
    *op_len = 0;
    if (p >= end) return kTokenId_ERRORTOKEN;
    unsigned char c = Byte(p);
    // The shortcut holds for the built-in table alone; another table may extend any of these
    // operators.
    if (table == &gPy3Ops_OpTableInstance) {
        int16_t direct = kDirectIds.id[c];
        if (direct & kOneByteOp) {
            *op_len = 1;
            return direct & ~kOneByteOp;
        }
        if (direct != 0) return direct;
    }
    // Must come before the name test, since the prefix in rb"x" would also pass as a name. When no
    // quote follows, as in bar, control falls through to that test.
    if (IsQuote(c) || IsPrefixLetter(c)) {
        // A scratch context, so that classifying does not disturb the context the tokenizer is
        // working in.
        TokContext scratch;
        ZeroContext(&scratch);
        if (FindStringState(p, end, &scratch) != nullptr)
            return scratch.in_fstring ? kTokenId_FSTRING_START : kTokenId_STRING;
    }
    if (IsIdentifierStart(p, end)) return kTokenId_NAME;
    if (c == '\n' || c == '\r') return kTokenId_NEWLINE;
    if (IsAsciiDigit(c)) return kTokenId_NUMBER;
    if (c == '#') return kTokenId_COMMENT;
    // Comes before the operator match, which would otherwise take the "." of .5 as DOT.
    if (c == '.' && p + 1 < end && IsAsciiDigit(Byte(p + 1))) return kTokenId_NUMBER;
    const OpDefn *op = MatchOperator(table, p, end, op_len);
    if (op != nullptr) return op->id;
    *op_len = 0;
    return kTokenId_ERRORTOKEN;
}

}  // namespace

// Looks exactly at p and skips no blanks; with the built-in table a space there gives ERRORTOKEN,
// as does an empty range.
int32_t GetIdForTokenStart(const OpTable *table, const char *p, const char *end) {
    size_t op_len;
    return ClassifyTokenStart(table, p, end, &op_len);
}

// Scans from p, which is either the first byte after the opening quote or, for a string carried
// over, the start of a new buffer. It returns the end of the token and leaves the outcome in the
// state: complete 1 when closed, complete 0 when it is to go on, or ERRORTOKEN when broken off at
// a line end.
const char *ConsumeString(TokState *state, SrcBuffer *buffer, const char *p) {
    const char *end = buffer->end;
    const TokContext *c = state->cur_context;
    const char q = c->quote;
    const char *i = p;
    while (i < end) {
        char b = *i;
        // A backslash takes the next byte with it, so an escaped quote does not close the string.
        // Raw strings go the same way, as a quote after a backslash does not end them either.
        if (b == '\\') {
            if (end - i < 2) break;
            i += 2;
            continue;
        }
        if (b == q) {
            if (!c->triple) {
                state->complete = 1;
                return i + 1;
            }
            if (end - i >= 3 && i[1] == q && i[2] == q) {
                state->complete = 1;
                return i + 3;
            }
        }
        ++i;
    }
    // No closing quote was found. A triple-quoted string may span lines, so it simply stays open.
    if (c->triple || p >= end) {
        state->complete = 0;
        return end;
    }
    // For a single-quoted string, what decides is whether the buffer ends in a line break; without
    // one the text may still continue.
    unsigned char last = Byte(end - 1);
    if (last != '\n' && last != '\r') {
        state->complete = 0;
        return end;
    }
    const char *lb = end - 1;
    // Treats "\r\n" as one break, so that the escape test looks at the byte before the "\r".
    if (last == '\n' && lb > p && lb[-1] == '\r') --lb;
    // An unescaped break ends the string as an error. For 'ab and a line break the token covers
    // 'ab and stops before the break, which the next call reads as NEWLINE. With a backslash
    // before the break the string stays open instead.
    if (lb == p || !IsEscaped(p, lb)) {
        state->id = kTokenId_ERRORTOKEN;
        state->complete = 1;
        return lb;
    }
    state->complete = 0;
    return end;
}

// Reads literal f-string or format-spec text and stops before the byte that ends it, which
// NextToken then classifies. If the buffer runs out first, the context still holds the mode, so
// the next buffer goes on as text without the help of complete.
const char *ConsumeFstringMiddle(TokState *state, SrcBuffer *buffer, const char *p) {
    const char *end = buffer->end;
    if (p >= end) return p;
    const TokContext *c = state->cur_context;
    // A "{" is doubled when the run of "{" before it (back to p) is odd or
    // when another "{" follows. Runs are counted going forward so that long
    // runs cost no look-back.
    ptrdiff_t brace_run = 0;
    if (c->in_format_spec) {
        // Counts the braces passed as text so that as many "}" are passed too. In {{a}}} depth
        // rises to 2, the first two "}" bring it back to 0 and the third ends the spec.
        int depth = 0;
        for (const char *i = p; i < end; ++i) {
            char b = *i;
            if (b == '{') {
                // For {{{x the first brace sees another after it, the second has a run of 1 before
                // it, and the third has a run of 2 and no brace following, so the third opens a
                // field.
                bool doubled = (brace_run & 1) != 0 || (i + 1 < end && i[1] == '{');
                if (!doubled) {
                    state->complete = 1;
                    return i;
                }
                ++depth;
                ++brace_run;
                continue;
            }
            brace_run = 0;
            if (b == '}') {
                if (depth == 0) {
                    state->complete = 1;
                    return i;
                }
                --depth;
            }
        }
        return end;
    }
    const char q = c->quote;
    // A quote closes the text only after an even number of backslashes. The run is counted forward
    // and reset by any other byte.
    ptrdiff_t backslash_run = 0;
    for (const char *i = p; i < end; ++i) {
        char b = *i;
        if (b == '\\') {
            ++backslash_run;
            brace_run = 0;
            continue;
        }
        if (b == q) {
            if ((backslash_run & 1) == 0 &&
                (!c->triple || (end - i >= 3 && i[1] == q && i[2] == q))) {
                state->complete = 1;
                return i;
            }
            brace_run = 0;
        } else if (b == '{') {
            bool doubled = (brace_run & 1) != 0 || (i + 1 < end && i[1] == '{');
            if (!doubled) {
                state->complete = 1;
                return i;
            }
            ++brace_run;
        } else {
            brace_run = 0;
        }
        backslash_run = 0;
    }
    return end;
}

// Consumes the token whose id the caller has already put in the state, and returns the byte after
// it. The id may still be changed to ERRORTOKEN here. p must be before end.
const char *ConsumeToken(const OpTable *table, TokState *state, SrcBuffer *buffer, const char *p) {
    const char *end = buffer->end;
    TokContext *c = state->cur_context;
    switch (state->id) {
    case kTokenId_NAME:
        return ConsumeName(p, end);
    case kTokenId_NUMBER:
        return ConsumeNumber(p, end);
    case kTokenId_STRING: {
        // Stores quote and triple in the current context. For a string inside an f-string field
        // that is the field's context, so the quote of the enclosing f-string is kept in its own.
        const char *body = FindStringState(p, end, c);
        if (body == nullptr) {  // not reachable from NextToken; be safe
            state->id = kTokenId_ERRORTOKEN;
            return AdvanceChar(p, end);
        }
        return ConsumeString(state, buffer, body);
    }
    case kTokenId_NEWLINE:
        return (*p == '\r' && p + 1 < end && p[1] == '\n') ? p + 2 : p + 1;
    case kTokenId_FSTRING_START: {
        const char *body = FindStringState(p, end, c);
        if (body == nullptr) {
            state->id = kTokenId_ERRORTOKEN;
            return AdvanceChar(p, end);
        }
        // Only the prefix and quote form this token; FindStringState has set in_fstring, so the
        // next call reads text.
        return body;
    }
    case kTokenId_FSTRING_MIDDLE:
        return ConsumeFstringMiddle(state, buffer, p);
    case kTokenId_FSTRING_END:
        // Switches back to reading code, or to the enclosing field when the f-string was nested in
        // one.
        c->in_fstring = 0;
        if (c->triple) return (end - p) < 3 ? end : p + 3;
        return p + 1;
    case kTokenId_COMMENT:
        return ConsumeComment(p, end);
    case kTokenId_ERRORTOKEN:
        return AdvanceChar(p, end);
    default: {
        size_t len = 0;
        const OpDefn *op = MatchOperator(table, p, end, &len);
        // Also reached for the "{" or "}" of a field when the caller's table has no such operator.
        if (op == nullptr) {
            state->id = kTokenId_ERRORTOKEN;
            return AdvanceChar(p, end);
        }
        return p + len;
    }
    }
}

// Reads one token from buffer->next, records its id and byte range in the state and returns the
// id, or -1 when the buffer is used up. The caller then supplies another buffer with the same
// state to go on, so the state must not be reset between the pieces of one text.
int32_t NextToken(const OpTable *table, TokState *state, SrcBuffer *buffer) {
    const char *p = buffer->next;
    const char *end = buffer->end;
    // The id and complete are left alone here, so an open string is still recognised when the next
    // buffer comes.
    if (p >= end) {
        buffer->next = end;
        buffer->done = 1;
        state->end_pos = PosOf(buffer, end);
        return -1;
    }
    // Continues an open string without touching start_pos, so the token's range still begins where
    // the string was opened, perhaps in an earlier buffer.
    if (state->id == kTokenId_STRING && state->complete == 0) {
        p = ConsumeString(state, buffer, p);
    } else {
        TokContext *c = state->cur_context;
        int32_t id;
        size_t op_len = 0;
        bool open_field = false;
        unsigned char b = Byte(p);
        // Tested before in_format_spec because an f-string inside a field shares that field's
        // context; while it is open, its text takes precedence.
        if (c->in_fstring) {
            if (b == static_cast<unsigned char>(c->quote) &&
                (!c->triple || (end - p >= 3 && p[1] == c->quote && p[2] == c->quote))) {
                id = kTokenId_FSTRING_END;
            } else if (b == '{') {
                // A doubled brace is literal text; a single one opens a replacement field.
                if (p + 1 < end && p[1] == '{')
                    id = kTokenId_FSTRING_MIDDLE;
                else
                    open_field = true;
            } else {
                id = kTokenId_FSTRING_MIDDLE;
            }
        } else if (c->in_format_spec) {
            if (b == '{') {
                if (p + 1 < end && p[1] == '{')
                    id = kTokenId_FSTRING_MIDDLE;
                else
                    open_field = true;
            } else if (b == '}') {
                // Closes the field that owns this format spec; the count further down then drops
                // its context.
                id = kTokenId_RBRACE;
            } else {
                id = kTokenId_FSTRING_MIDDLE;
            }
        } else {
            // Indentation comes in runs of spaces: step over eight at a time.
            while (end - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, sizeof word);
                // All eight bytes are equal, so the comparison does not depend on byte order, and
                // memcpy allows p to be unaligned.
                if (word != 0x2020202020202020u) break;
                p += 8;
            }
            while (p < end && IsBlank(Byte(p))) ++p;
            if (p >= end) {
                buffer->next = end;
                buffer->done = 1;
                return -1;
            }
            // Most tokens are told by their first byte.
            const int16_t direct = table == &gPy3Ops_OpTableInstance ? kDirectIds.id[Byte(p)] : 0;
            if (direct & kOneByteOp) {
                id = direct & ~kOneByteOp;
                op_len = 1;
            } else if (direct != 0) {
                id = direct;
            } else {
                id = ClassifyTokenStart(table, p, end, &op_len);
            }
        }
        if (open_field) {
            // The last context is in use, so there is no room for another field.
            if (c == &state->contexts[kTokContextCount - 1]) {
                // A field nested too deeply is an error token to the end of
                // its line, and every open f-string ends with it: the lines
                // after it are read as code again, as after a string left
                // unterminated on its line.
                state->id = kTokenId_ERRORTOKEN;
                state->start_pos = PosOf(buffer, p);
                state->complete = 1;
                std::memset(state->contexts, 0, sizeof state->contexts);
                state->cur_context = &state->contexts[0];
                while (p < end && *p != '\n' && *p != '\r') ++p;
                // Stops before the line break, which the next call returns as NEWLINE.
                buffer->next = p;
                state->end_pos = PosOf(buffer, p);
                return state->id;
            }
            // The field gets a fresh context, zeroed at the start or when last dropped. The outer
            // one keeps its in_fstring or in_format_spec flag and so resumes its text when the
            // field closes.
            c = ++state->cur_context;
            id = kTokenId_LBRACE;
        }
        // Must be set before ConsumeToken, which chooses its scan by state->id.
        state->id = id;
        state->start_pos = PosOf(buffer, p);
        // Assumed finished; ConsumeString sets it back to 0 for a string that stays open.
        state->complete = 1;
        // Brackets are counted inside fields only. The bottom context has no field to close, so
        // unbalanced brackets in ordinary code do not matter.
        if (c != &state->contexts[0]) {
            switch (id) {
            case kTokenId_LPAR:
                ++c->paren_count;
                break;
            case kTokenId_RPAR:
                --c->paren_count;
                break;
            case kTokenId_LSQB:
                ++c->bracket_count;
                break;
            case kTokenId_RSQB:
                --c->bracket_count;
                break;
            case kTokenId_LBRACE:
                ++c->brace_count;
                break;
            case kTokenId_RBRACE:
                --c->brace_count;
                break;
            default:
                break;
            }
            // The brace that opened the field counted as 1, so reaching 0 closes it and returns to
            // the enclosing text. A dict or set inside the field raises the count to 2 first, and
            // its "}" leaves the field open.
            if (c->brace_count == 0 && id == kTokenId_RBRACE) {
                ZeroContext(c);
                --state->cur_context;
            } else if (c->brace_count == 1 && c->bracket_count == 0 && c->paren_count == 0) {
                // A colon starts the format spec only outside nested brackets. In f"{a[1:2]:>{w}}"
                // the first colon has bracket_count 1 and is a slice; the second starts the spec,
                // {w} opens a further context, and its "}" returns to that spec.
                if (id == kTokenId_COLON) {
                    c->in_format_spec = 1;
                    c->in_conversion = 0;
                } else if (id == kTokenId_EXCLAMATION) {
                    // A lone "!" gets here, as in {x!r}; in {a!=b} the longest match has already
                    // made the two bytes NOTEQUAL.
                    c->in_conversion = 1;
                    c->in_format_spec = 0;
                }
            }
        }
        if (op_len != 0)
            p += op_len;
        else if (id == kTokenId_NAME)
            p = ConsumeName(p, end);
        else
            p = ConsumeToken(table, state, buffer, p);
    }
    if (p > end) p = end;
    // Reaching the end does not set done; the next call finds nothing left and reports it with -1.
    buffer->next = p;
    state->end_pos = PosOf(buffer, p);
    return state->id;
}
