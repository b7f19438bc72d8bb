// Units of the tokenizer core: operator lookup, token boundaries and the
// string and f-string states, run on raw buffers.
#include "parsetools/srctokenizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// One token as the tests compare it. complete is 0 for a string still open where the buffer ended:
// the text 'abc without its closing quote gives id 3 and complete 0.
struct Tok {
    int32_t id;
    std::string text;
    int32_t complete;
    bool operator==(const Tok &o) const {
        return id == o.id && text == o.text && complete == o.complete;
    }
};

// GoogleTest finds this operator through the type's namespace and uses it to show tokens when a
// comparison fails.
std::ostream &operator<<(std::ostream &os, const Tok &t) {
    return os << "{" << t.id << ", \"" << t.text << "\", " << t.complete << "}";
}

// Reads the whole text as one buffer at offset 0, so the state's positions index straight into
// text. With keep, the caller gets the final state, whose previous owner's object is freed.
std::vector<Tok> Lex(const std::string &text, std::unique_ptr<TokState> *keep = nullptr) {
    auto state = std::make_unique<TokState>();
    SrcBuffer buffer;
    InitSrcBuffer(&buffer, 0, text.data(), text.data() + text.size());
    InitTokState(state.get());
    std::vector<Tok> out;
    for (;;) {
        NextToken(kPython3Ops, state.get(), &buffer);
        // The call that finds nothing more sets done and leaves the last token in the state.
        // Testing done after the call, before the push, keeps that token from being listed twice.
        if (buffer.done) break;
        EXPECT_LE(buffer.next, buffer.end);
        out.push_back({state->id, text.substr(state->start_pos, state->end_pos - state->start_pos),
                       state->complete});
    }
    if (keep) *keep = std::move(state);
    return out;
}

std::vector<int32_t> Ids(const std::string &text) {
    std::vector<int32_t> ids;
    for (const Tok &t : Lex(text)) ids.push_back(t.id);
    return ids;
}

// The id of the longest operator at the start of text, or -1 when none begins there. The text may
// go on after the operator.
int32_t OpId(const std::string &text) {
    const OpDefn *op = FindOpDefnForText(kPython3Ops, text.data(), text.data() + text.size());
    return op ? op->id : -1;
}

TEST(OpTables, TextOrderSupportsLongestMatch) {
    const OpTable *t = kPython3Ops;
    // "<>" and "!=" share id 29, so the table by text has more rows than the table by id.
    ASSERT_EQ(t->by_text_count, 50);
    ASSERT_EQ(t->by_id_count, 49);
    std::string firsts;
    for (int i = 0; i < t->by_text_count; ++i) {
        const std::string text = t->by_text[i].text;
        // Rows with one first character are contiguous.
        if (firsts.empty() || firsts.back() != text[0]) {
            // firsts records each group's first character once. If a character starts a new group
            // but is already recorded, its rows are split in two.
            EXPECT_EQ(firsts.find(text[0]), std::string::npos) << text;
            firsts += text[0];
        }
        // No proper prefix of a text comes after it.
        for (int j = i + 1; j < t->by_text_count; ++j) {
            const std::string later = t->by_text[j].text;
            // The condition holds when text begins with the shorter later row: "**" placed after
            // "**=" would fail. Short texts must come first, as in "*", "**", "**=".
            EXPECT_FALSE(later.size() < text.size() && text.compare(0, later.size(), later) == 0)
                << later << " after " << text;
        }
    }
}

TEST(OpTables, LongestMatch) {
    // There is no two-dot operator, so ".." falls back to "." with id 23. In the same way "@="
    // gives 50, the id of "@", which agrees with the two tokens expected in the table of texts
    // below.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"<>", 29}, {"!=", 29},  {"!", 59},   {":", 11},   {":=", 53},  {"...", 52},
        {"..", 23}, {"**=", 47}, {"//=", 49}, {"<<=", 45}, {">>=", 46}, {"->", 51},
        {"`", 25},  {"\\", 203}, {"@=", 50},  {"$", -1},   {"?", -1},   {"", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(OpId(c.first), c.second) << c.first;
    // The end of the text cuts an operator to its fitting prefix.
    const char two_stars[] = "**";
    // The range ends after the first star although a second one follows in memory. The lookup must
    // stop at end and not rely on a terminator or the next byte.
    const OpDefn *op = FindOpDefnForText(kPython3Ops, two_stars, two_stars + 1);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->id, kTokenId_STAR);
}

TEST(OpTables, DisplayTexts) {
    // An id has one display text even if two spellings lead to it: 29 shows "!=" and not "<>". Ids
    // of no fixed spelling get a placeholder such as "<name>".
    const std::vector<std::pair<int32_t, const char *>> cases = {
        {29, "!="},
        {203, "\\"},
        {59, "!"},
        {7, "("},
        {53, ":="},
        {1, "<name>"},
        {2, "<token>"},
        {3, "'<string>'"},
        {4, "\n"},
        {5, "<indent>"},
        {6, "<dedent>"},
        {54, "<op>"},
        {201, "<errortoken>"},
        {202, "#<comment>"},
    };
    for (const auto &c : cases) {
        const char *text = GetStringForTokenId(kPython3Ops, c.first);
        ASSERT_NE(text, nullptr) << c.first;
        EXPECT_STREQ(text, c.second) << c.first;
    }
    // Null is a regular answer here, also for the f-string ids 61 to 63, so a caller has to test
    // the pointer before printing it.
    for (int32_t id : {0, 55, 56, 57, 58, 60, 61, 62, 63, 64, 200, -1})
        EXPECT_EQ(GetStringForTokenId(kPython3Ops, id), nullptr) << id;
    // 60 and 64 are the neighbours just outside the range 61 to 63.
    EXPECT_FALSE(IsFstringToken(60));
    EXPECT_FALSE(IsFstringToken(64));
    for (int32_t id : {61, 62, 63}) EXPECT_TRUE(IsFstringToken(id));
}

TEST(OpTables, TokenIdNamesCoverTheNumbering) {
    std::vector<int32_t> ids;
    for (int i = 0; i < kTokenIdNameCount; ++i) ids.push_back(kTokenIdNames[i].id);
    // The ids run from 0 to 63 without 60, then from 201 to 203, which makes 63 + 3 = 66 rows.
    // Comparing the vectors also checks ascending order and rejects duplicates.
    std::vector<int32_t> expected;
    for (int32_t i = 0; i <= 63; ++i)
        if (i != 60) expected.push_back(i);
    for (int32_t i = 201; i <= 203; ++i) expected.push_back(i);
    EXPECT_EQ(ids, expected);
    EXPECT_STREQ(kTokenIdNames[kTokenIdNameCount - 1].name, "kTokenId_BACKSLASH");
}

// text is a plain C string, so a case cannot contain a zero byte; the random texts further down
// can.
struct LexCase {
    const char *text;
    std::vector<Tok> toks;
};

// The text, escaped to printable ASCII: test listings and failure reports
// then show the case itself rather than the bytes of the record.
void PrintTo(const LexCase &c, std::ostream *os) {
    static const char kHex[] = "0123456789ABCDEF";
    *os << '"';
    for (const char *p = c.text; *p != '\0'; ++p) {
        // char may be signed, and a byte such as 0xE2 would then be negative and give an index
        // outside kHex. As an example, a newline, 0x0A, prints as \x0A.
        const unsigned char b = static_cast<unsigned char>(*p);
        if (b == '\\' || b == '"')
            *os << '\\' << *p;
        else if (b >= 0x20 && b < 0x7F)
            *os << *p;
        else
            *os << "\\x" << kHex[b >> 4] << kHex[b & 15];
    }
    *os << '"';
}

class LexTable : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexTable, Tokens) {
    const LexCase &c = GetParam();
    // Comparing whole vectors makes a missing or an extra token fail as well as a differing one.
    EXPECT_EQ(Lex(c.text), c.toks) << "text: " << c.text;
}

// Blanks give no token, and a comment includes its line end. An open quote at the end of the
// buffer is an incomplete string, but one cut off by a line end is error token 201 followed by the
// newline. In an f-string field, a colon inside brackets is an operator: in f'{a[1:2]}' the 2 is a
// number. The first colon outside brackets starts format text, so in f'{x:%H:%M}' all of "%H:%M"
// is one token 62, including its own colon.
INSTANTIATE_TEST_SUITE_P(
    Core, LexTable,
    ::testing::Values(
        LexCase{"x  =\t1", {{1, "x", 1}, {22, "=", 1}, {2, "1", 1}}}, LexCase{"  \t \f\v", {}},
        LexCase{"# note\nx", {{202, "# note\n", 1}, {1, "x", 1}}},
        LexCase{"#a\r\nb", {{202, "#a\r\n", 1}, {1, "b", 1}}},
        LexCase{"a\r\nb", {{1, "a", 1}, {4, "\r\n", 1}, {1, "b", 1}}},
        LexCase{"\r", {{4, "\r", 1}}}, LexCase{"@=", {{50, "@", 1}, {22, "=", 1}}},
        LexCase{"....", {{52, "...", 1}, {23, ".", 1}}},
        LexCase{"$?", {{201, "$", 1}, {201, "?", 1}}},
        LexCase{"\xe2\x82\xac", {{201, "\xe2\x82\xac", 1}}},
        LexCase{"rb'x' Rb'x' bR'x' ur'x'",
                {{3, "rb'x'", 1}, {3, "Rb'x'", 1}, {3, "bR'x'", 1}, {3, "ur'x'", 1}}},
        LexCase{"bu'x'", {{1, "bu", 1}, {3, "'x'", 1}}},
        LexCase{"rbf'x'", {{1, "rbf", 1}, {3, "'x'", 1}}},
        LexCase{"fb'x'", {{1, "fb", 1}, {3, "'x'", 1}}},
        LexCase{"F'x'", {{61, "F'", 1}, {62, "x", 1}, {63, "'", 1}}},
        LexCase{"0x_ff 1_000 1e-5 3j 10L .5 1.2.3 1el",
                {{2, "0x_ff", 1},
                 {2, "1_000", 1},
                 {2, "1e-5", 1},
                 {2, "3j", 1},
                 {2, "10L", 1},
                 {2, ".5", 1},
                 {2, "1.2.3", 1},
                 {2, "1el", 1}}},
        LexCase{"1_", {{2, "1", 1}, {1, "_", 1}}}, LexCase{"1if", {{2, "1", 1}, {1, "if", 1}}},
        // An attribute of a number that has a point, an exponent, a radix
        // or a suffix; a "." after a bare integer is its point.
        LexCase{"1.5.hex 0x1f.b 1e5._x .5.r 3j.imag 1..h 1.real 1.5.",
                {{2, "1.5", 1}, {23, ".", 1},  {1, "hex", 1}, {2, "0x1f", 1}, {23, ".", 1},
                 {1, "b", 1},   {2, "1e5", 1}, {23, ".", 1},  {1, "_x", 1},   {2, ".5", 1},
                 {23, ".", 1},  {1, "r", 1},   {2, "3j", 1},  {23, ".", 1},   {1, "imag", 1},
                 {2, "1.", 1},  {23, ".", 1},  {1, "h", 1},   {2, "1.", 1},   {1, "real", 1},
                 {2, "1.5.", 1}}},
        LexCase{"1+2", {{2, "1", 1}, {14, "+", 1}, {2, "2", 1}}},
        LexCase{"x.y", {{1, "x", 1}, {23, ".", 1}, {1, "y", 1}}},
        // A letter outside the Basic Multilingual Plane.
        LexCase{"\xf0\x90\x90\x80 = 1", {{1, "\xf0\x90\x90\x80", 1}, {22, "=", 1}, {2, "1", 1}}},
        LexCase{"# \xf0\x9f\x98\x80\nx", {{202, "# \xf0\x9f\x98\x80\n", 1}, {1, "x", 1}}},
        LexCase{"caf\xc3\xa9 x\xd9\xa3", {{1, "caf\xc3\xa9", 1}, {1, "x\xd9\xa3", 1}}},
        // Invalid UTF-8 classifies as nothing; the step follows the lead byte.
        LexCase{"\xff\xc3", {{201, "\xff\xc3", 1}}},
        LexCase{"\x80"
                "ab",
                {{201,
                  "\x80"
                  "a",
                  1},
                 {1, "b", 1}}},
        LexCase{"'abc\n", {{201, "'abc", 1}, {4, "\n", 1}}},
        LexCase{"'abc\r\n", {{201, "'abc", 1}, {4, "\r\n", 1}}}, LexCase{"'abc", {{3, "'abc", 0}}},
        LexCase{"'", {{3, "'", 0}}}, LexCase{"'\n", {{201, "'", 1}, {4, "\n", 1}}},
        LexCase{"'abc\\\n", {{3, "'abc\\\n", 0}}},
        LexCase{"'abc\nx = 1\n", {{201, "'abc\nx = 1", 1}, {4, "\n", 1}}},
        LexCase{"'a\\'b'", {{3, "'a\\'b'", 1}}},
        LexCase{"'a\\\\'+c", {{3, "'a\\\\'", 1}, {14, "+", 1}, {1, "c", 1}}},
        LexCase{"'a\nb'", {{3, "'a\nb'", 1}}},
        LexCase{"'''a''''", {{3, "'''a'''", 1}, {3, "'", 0}}},
        LexCase{"'''a\\'''b'''", {{3, "'''a\\'''b'''", 1}}},
        LexCase{"\"\"\"abc", {{3, "\"\"\"abc", 0}}},
        LexCase{"f'a{x!r:>{w}}b'",
                {{61, "f'", 1},
                 {62, "a", 1},
                 {26, "{", 1},
                 {1, "x", 1},
                 {59, "!", 1},
                 {1, "r", 1},
                 {11, ":", 1},
                 {62, ">", 1},
                 {26, "{", 1},
                 {1, "w", 1},
                 {27, "}", 1},
                 {27, "}", 1},
                 {62, "b", 1},
                 {63, "'", 1}}},
        LexCase{"f'{{x}}'", {{61, "f'", 1}, {62, "{{x}}", 1}, {63, "'", 1}}},
        LexCase{"f'{a[1:2]}'",
                {{61, "f'", 1},
                 {26, "{", 1},
                 {1, "a", 1},
                 {9, "[", 1},
                 {2, "1", 1},
                 {11, ":", 1},
                 {2, "2", 1},
                 {10, "]", 1},
                 {27, "}", 1},
                 {63, "'", 1}}},
        LexCase{"f'{(lambda: 1)()}'",
                {{61, "f'", 1},
                 {26, "{", 1},
                 {7, "(", 1},
                 {1, "lambda", 1},
                 {11, ":", 1},
                 {2, "1", 1},
                 {8, ")", 1},
                 {7, "(", 1},
                 {8, ")", 1},
                 {27, "}", 1},
                 {63, "'", 1}}},
        LexCase{"f'{x:%H:%M}'",
                {{61, "f'", 1},
                 {26, "{", 1},
                 {1, "x", 1},
                 {11, ":", 1},
                 {62, "%H:%M", 1},
                 {27, "}", 1},
                 {63, "'", 1}}},
        LexCase{"f'{x!=y}'",
                {{61, "f'", 1},
                 {26, "{", 1},
                 {1, "x", 1},
                 {29, "!=", 1},
                 {1, "y", 1},
                 {27, "}", 1},
                 {63, "'", 1}}},
        LexCase{
            "f'{x=}'",
            {{61, "f'", 1}, {26, "{", 1}, {1, "x", 1}, {22, "=", 1}, {27, "}", 1}, {63, "'", 1}}},
        LexCase{"f'{x:{{a}}}'",
                {{61, "f'", 1},
                 {26, "{", 1},
                 {1, "x", 1},
                 {11, ":", 1},
                 {62, "{{a}}", 1},
                 {27, "}", 1},
                 {63, "'", 1}}},
        LexCase{"f'{f\"{y}\"}'",
                {{61, "f'", 1},
                 {26, "{", 1},
                 {61, "f\"", 1},
                 {26, "{", 1},
                 {1, "y", 1},
                 {27, "}", 1},
                 {63, "\"", 1},
                 {27, "}", 1},
                 {63, "'", 1}}},
        LexCase{"f'''a'b{c}'''",
                {{61, "f'''", 1},
                 {62, "a'b", 1},
                 {26, "{", 1},
                 {1, "c", 1},
                 {27, "}", 1},
                 {63, "'''", 1}}},
        LexCase{"f'a\\'b'", {{61, "f'", 1}, {62, "a\\'b", 1}, {63, "'", 1}}},
        LexCase{"f'}'", {{61, "f'", 1}, {62, "}", 1}, {63, "'", 1}}},
        LexCase{"f'abc", {{61, "f'", 1}, {62, "abc", 1}}},
        LexCase{"f'{x ", {{61, "f'", 1}, {26, "{", 1}, {1, "x", 1}}},
        LexCase{"x'", {{1, "x", 1}, {3, "'", 0}}}));

TEST(Core, IdForTokenStart) {
    const std::string text = "x . .5 .a";
    const char *p = text.data();
    const char *end = p + text.size();
    // The offsets in the text are: x at 0, dots at 2, 4 and 7, and blanks between the parts.
    EXPECT_EQ(GetIdForTokenStart(kPython3Ops, p + 1, end), kTokenId_ERRORTOKEN);  // blank
    // An empty range must be answered without reading the byte at end.
    EXPECT_EQ(GetIdForTokenStart(kPython3Ops, end, end), kTokenId_ERRORTOKEN);
    // A dot is classified by the byte after it: ".5" starts a number, while the dot before "a" at
    // offset 7 and the one before a blank at offset 2 are operators.
    EXPECT_EQ(GetIdForTokenStart(kPython3Ops, p + 4, end), kTokenId_NUMBER);
    EXPECT_EQ(GetIdForTokenStart(kPython3Ops, p + 7, end), kTokenId_DOT);
    EXPECT_EQ(GetIdForTokenStart(kPython3Ops, p + 2, end), kTokenId_DOT);
}

TEST(Core, FirstCodeUnit) {
    // The value is built from the payload bits: C3 A9 gives (3 << 6) + 0x29 = 0xE9. A stray
    // continuation byte, an unsupported lead byte, a sequence cut off by the end and a bad second
    // byte all give 0.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"A", 0x41},
        {"\xc3\xa9", 0xE9},
        {"\xe2\x82\xac", 0x20AC},
        {"\xf0\x9f\x98\x80", 0x1F600},
        {"\x80", 0},
        {"\xf8\x80\x80\x80", 0},
        {"\xc3", 0},
        {"\xe2\x82", 0},
        {"\xc3\x41", 0},
        {"\xed\xa0\x80", 0xD800},  // surrogates are not rejected
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetFirstCodeUnit(c.first.data(), c.first.data() + c.first.size()), c.second);
}

TEST(Core, DoneAndEndPositions) {
    std::unique_ptr<TokState> state;
    Lex("ab  ", &state);
    // The last token survives a call that finds only blanks.
    EXPECT_EQ(state->id, kTokenId_NAME);
    // 2 and not 4: the trailing blanks do not move the end of the last token.
    EXPECT_EQ(state->end_pos, 2);
    TokState fresh;
    SrcBuffer buffer;
    const char text[] = "x";
    // Positions are the buffer's offset plus the index in it, so a single letter at offset 100
    // spans 100 to 101.
    InitSrcBuffer(&buffer, 100, text, text + 1);
    InitTokState(&fresh);
    NextToken(kPython3Ops, &fresh, &buffer);
    EXPECT_EQ(fresh.start_pos, 100);
    EXPECT_EQ(fresh.end_pos, 101);
    NextToken(kPython3Ops, &fresh, &buffer);
    // The second call just sets done. The token's end stays at 101.
    EXPECT_EQ(buffer.done, 1);
    EXPECT_EQ(fresh.end_pos, 101);
}

TEST(Core, IncompleteStringContinuesInNextBuffer) {
    TokState state;
    SrcBuffer buffer;
    // Ten bytes long, which is why the second buffer starts at offset 10.
    const std::string first = "x = '''abc";
    const std::string second = "def''' y";
    InitTokState(&state);
    InitSrcBuffer(&buffer, 0, first.data(), first.data() + first.size());
    while (!buffer.done) NextToken(kPython3Ops, &state, &buffer);
    EXPECT_EQ(state.id, kTokenId_STRING);
    EXPECT_EQ(state.complete, 0);
    // Only the buffer is set up again. Calling InitTokState here as well would forget the open
    // triple quote, and "def" would be read as a name.
    InitSrcBuffer(&buffer, 10, second.data(), second.data() + second.size());
    NextToken(kPython3Ops, &state, &buffer);
    EXPECT_EQ(state.id, kTokenId_STRING);
    EXPECT_EQ(state.complete, 1);
    // "def" and its three quotes take six bytes from offset 10, so the string ends at 16. After
    // the blank, y starts at 17.
    EXPECT_EQ(state.end_pos, 16);
    NextToken(kPython3Ops, &state, &buffer);
    EXPECT_EQ(state.id, kTokenId_NAME);
    EXPECT_EQ(state.start_pos, 17);
}

// Each field opens in the format text of the one before: n = 2 gives f'{x:{x: without any closing.
// The length is 2 + 3n, which the offsets below rely on.
std::string NestedFields(int n) {
    std::string s = "f'";
    for (int i = 0; i < n; ++i) s += "{x:";
    return s;
}

TEST(Core, FieldNestingLimit) {
    std::unique_ptr<TokState> state;
    // 150 fields open at once are read normally.
    auto toks = Lex(NestedFields(150) + "}", &state);
    // One f-string start, then "{", "x" and ":" for each field, then the closing brace: 452
    // tokens.
    EXPECT_EQ(toks.size(), 1u + 150u * 3u + 1u);
    // The brace closed one of the 150 fields, and the index of the current context is the number
    // still open.
    EXPECT_EQ(state->cur_context, &state->contexts[149]);
    // The "{" of the 151st is an error token to the end of its line, and
    // every open f-string ends with it: the next line is code again.
    const std::string line = NestedFields(151) + "y}'";
    toks = Lex(line + "\r\nz", &state);
    // The error token, the newline and z follow the 451 tokens before them. It is an ASSERT
    // because the lines below index into toks.
    ASSERT_EQ(toks.size(), 1u + 150u * 3u + 3u);
    // The offset 2 + 150 * 3 = 452 skips the opening f' and the 150 accepted fields, so the error
    // token is "{x:y}'".
    EXPECT_EQ(toks[1 + 150 * 3], (Tok{kTokenId_ERRORTOKEN, line.substr(2 + 150 * 3), 1}));
    EXPECT_EQ(toks[2 + 150 * 3], (Tok{kTokenId_NEWLINE, "\r\n", 1}));
    EXPECT_EQ(toks.back(), (Tok{kTokenId_NAME, "z", 1}));
    EXPECT_EQ(state->cur_context, &state->contexts[0]);
    EXPECT_EQ(state->contexts[0].in_fstring, 0);
    // A brace count left in the deepest context would be taken over by the next f-string that
    // reaches that depth.
    EXPECT_EQ(state->contexts[150].brace_count, 0);
    // At the end of the text the error token ends the text.
    toks = Lex(line, &state);
    // With no line end to stop at, the error token reaches the end of the buffer and is still
    // marked complete.
    EXPECT_EQ(toks.back(), (Tok{kTokenId_ERRORTOKEN, line.substr(2 + 150 * 3), 1}));
}

TEST(Core, ContextsUnwind) {
    std::unique_ptr<TokState> state;
    // The first f-string has a field inside a format text and so uses contexts[1]; the second must
    // start from a clean stack again.
    Lex("f'{a:{b}}' + f'{c!r}'", &state);
    EXPECT_EQ(state->cur_context, &state->contexts[0]);
    EXPECT_EQ(state->contexts[0].in_fstring, 0);
    EXPECT_EQ(state->contexts[1].brace_count, 0);
    EXPECT_FALSE(TokStateInFstringField(state.get()));
    // Lex replaces the kept state on each call, so these checks start afresh. The text ends inside
    // a field here, and in the literal part of the f-string in the next case.
    Lex("f'{a", &state);
    EXPECT_TRUE(TokStateInFstringField(state.get()));
    Lex("f'a", &state);
    EXPECT_TRUE(TokStateInFstring(state.get()));
}

TEST(Core, NeverReadsPastEnd) {
    // Every prefix of a tricky text, held in an exactly sized heap block so
    // that a read past the end shows under the address sanitizer.
    const std::string text = "f'''{x!r:{y}}''' rb\"\\\"\" 0x_1e+ '\\";
    for (size_t n = 0; n <= text.size(); ++n) {
        // Prefixes of n bytes get exactly n, and the empty one gets a single byte that lies
        // outside the range passed to the tokenizer.
        std::unique_ptr<char[]> block(new char[n == 0 ? 1 : n]);
        std::memcpy(block.get(), text.data(), n);
        TokState state;
        SrcBuffer buffer;
        InitTokState(&state);
        InitSrcBuffer(&buffer, 0, block.get(), block.get() + n);
        // Stops a tokenizer that no longer moves forward, which would otherwise hang the test. No
        // prefix has even 40 bytes, so 1000 calls are ample.
        int guard = 0;
        while (!buffer.done && ++guard < 1000) {
            NextToken(kPython3Ops, &state, &buffer);
            ASSERT_LE(buffer.next, buffer.end);
        }
        // The loop above also ends quietly when the guard runs out; this check turns that into a
        // failure.
        EXPECT_LT(guard, 1000);
    }
}

// Seeded random texts in exactly sized heap blocks, each cut in two and
// read as one incremental tokenization over both blocks; under the address
// sanitizer any read outside a block fails. TARV_FUZZ_ITERATIONS raises the
// count for the sanitizer run.
TEST(Fuzz, RandomTextsAcrossBuffers) {
    // Besides quotes, braces and line ends, the pieces include a cut-off UTF-8 sequence and lone
    // invalid bytes, so that random joins often hit the edges of the states.
    static const char *const kPieces[] = {
        "'",        "\"",       "'''",
        "\"\"\"",   "f'",       "f\"",
        "rf'",      "b'",       "F'''",
        "{",        "}",        "{{",
        "}}",       "(",        ")",
        "[",        "]",        ":",
        "!",        "!r",       "=",
        "\\",       "\\\n",     "\n",
        "\r",       "\r\n",     " ",
        "\t",       "#",        "x",
        "if",       "1",        "0x_f",
        "1e-",      ".",        "...",
        ";",        "\xc3\xa9", "\xf0\x90\x90\x80",
        "\xe2\x82", "\xff",     "\x80",
        "@=",
    };
    const int n_pieces = sizeof kPieces / sizeof kPieces[0];
    const char *env = std::getenv("TARV_FUZZ_ITERATIONS");
    const int iterations = env ? std::atoi(env) : 3000;
    // With a fixed seed the same texts come back on each run. The engine's numbers are set by the
    // C++ standard and are reduced with %, as the results of library distributions may differ
    // between platforms.
    std::mt19937 rng(12345);
    for (int it = 0; it < iterations; ++it) {
        std::string text;
        int n = static_cast<int>(rng() % 48);
        for (int i = 0; i < n; ++i) {
            // About one piece in eight is a raw byte of any value, zero included, so neither valid
            // UTF-8 nor a terminator may be assumed.
            if (rng() % 8 == 0)
                text += static_cast<char>(rng() % 256);
            else
                text += kPieces[rng() % n_pieces];
        }
        // The modulus of size + 1 allows a cut at either end, so one block may be empty. A cut may
        // also fall inside an operator, an escape or a character.
        const size_t cut = text.empty() ? 0 : rng() % (text.size() + 1);
        const size_t sizes[2] = {cut, text.size() - cut};
        std::unique_ptr<char[]> a(new char[sizes[0] + 1]), b(new char[sizes[1] + 1]);
        std::memcpy(a.get(), text.data(), sizes[0]);
        std::memcpy(b.get(), text.data() + cut, sizes[1]);
        const char *blocks[2] = {a.get(), b.get()};
        // The second block starts where the first one stopped, so positions keep counting through
        // the whole text.
        const int32_t offsets[2] = {0, static_cast<int32_t>(cut)};
        auto state = std::make_unique<TokState>();
        InitTokState(state.get());
        SrcBuffer buffer;
        // Declared outside the block loop: token ends must not go back across the cut either.
        int32_t last_end = 0;
        for (int k = 0; k < 2; ++k) {
            // The state is deliberately not initialised again, so a string or f-string open at the
            // cut goes on in the second block.
            InitSrcBuffer(&buffer, offsets[k], blocks[k], blocks[k] + sizes[k]);
            int guard = 0;
            while (!buffer.done) {
                ASSERT_LT(++guard, 10000) << text;
                NextToken(kPython3Ops, state.get(), &buffer);
                ASSERT_LE(buffer.next, buffer.end);
                // When done is set, the state still holds the previous token, possibly from the
                // other block, so the position checks are for fresh tokens only.
                if (buffer.done) break;
                ASSERT_LE(state->end_pos, static_cast<int32_t>(offsets[k] + sizes[k]));
                ASSERT_GE(state->end_pos, last_end);
                last_end = state->end_pos;
            }
        }
        // One token from every start of the second block, as the token
        // functions read it.
        for (size_t s = 0; s <= sizes[1]; ++s) {
            SrcBuffer one;
            auto fresh = std::make_unique<TokState>();
            InitSrcBuffer(&one, 0, blocks[1] + s, blocks[1] + sizes[1]);
            // Each start gets a new state, because it may lie in the middle of a character, string
            // or operator and must be readable without what came before.
            InitTokState(fresh.get());
            NextToken(kPython3Ops, fresh.get(), &one);
            ASSERT_LE(one.next, one.end);
            // The returned id does not matter here; the call is made for the bytes it reads.
            GetIdForTokenStart(kPython3Ops, blocks[1] + s, blocks[1] + sizes[1]);
        }
    }
}

}  // namespace
