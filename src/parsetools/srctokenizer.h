// Incremental tokenizer of Python source held as UTF-8 bytes.
//
// Plain functions over two caller-owned records: a SrcBuffer that says which
// bytes to read and where reading stands, and a TokState with the last token
// and the stack of f-string replacement-field contexts. Nothing here
// allocates, raises or stops on bad input: text that forms no token becomes
// an error token. The layouts below are read by other modules (through
// CStringTokenizer), so field order and widths are fixed.
#ifndef TARV_PARSETOOLS_SRCTOKENIZER_H
#define TARV_PARSETOOLS_SRCTOKENIZER_H

#include <cstdint>

// Token ids. The numbers are compiled into every importing module and never
// change; 60 is unassigned.
constexpr int32_t kTokenId_ENDMARKER = 0;
constexpr int32_t kTokenId_NAME = 1;
constexpr int32_t kTokenId_NUMBER = 2;
constexpr int32_t kTokenId_STRING = 3;
constexpr int32_t kTokenId_NEWLINE = 4;
constexpr int32_t kTokenId_INDENT = 5;
constexpr int32_t kTokenId_DEDENT = 6;
constexpr int32_t kTokenId_LPAR = 7;
constexpr int32_t kTokenId_RPAR = 8;
constexpr int32_t kTokenId_LSQB = 9;
constexpr int32_t kTokenId_RSQB = 10;
constexpr int32_t kTokenId_COLON = 11;
constexpr int32_t kTokenId_COMMA = 12;
constexpr int32_t kTokenId_SEMI = 13;
constexpr int32_t kTokenId_PLUS = 14;
constexpr int32_t kTokenId_MINUS = 15;
constexpr int32_t kTokenId_STAR = 16;
constexpr int32_t kTokenId_SLASH = 17;
constexpr int32_t kTokenId_VBAR = 18;
constexpr int32_t kTokenId_AMPER = 19;
constexpr int32_t kTokenId_LESS = 20;
constexpr int32_t kTokenId_GREATER = 21;
constexpr int32_t kTokenId_EQUAL = 22;
constexpr int32_t kTokenId_DOT = 23;
constexpr int32_t kTokenId_PERCENT = 24;
constexpr int32_t kTokenId_BACKQUOTE = 25;
constexpr int32_t kTokenId_LBRACE = 26;
constexpr int32_t kTokenId_RBRACE = 27;
constexpr int32_t kTokenId_EQEQUAL = 28;
constexpr int32_t kTokenId_NOTEQUAL = 29;
constexpr int32_t kTokenId_LESSEQUAL = 30;
constexpr int32_t kTokenId_GREATEREQUAL = 31;
constexpr int32_t kTokenId_TILDE = 32;
constexpr int32_t kTokenId_CIRCUMFLEX = 33;
constexpr int32_t kTokenId_LEFTSHIFT = 34;
constexpr int32_t kTokenId_RIGHTSHIFT = 35;
constexpr int32_t kTokenId_DOUBLESTAR = 36;
constexpr int32_t kTokenId_PLUSEQUAL = 37;
constexpr int32_t kTokenId_MINEQUAL = 38;
constexpr int32_t kTokenId_STAREQUAL = 39;
constexpr int32_t kTokenId_SLASHEQUAL = 40;
constexpr int32_t kTokenId_PERCENTEQUAL = 41;
constexpr int32_t kTokenId_AMPEREQUAL = 42;
constexpr int32_t kTokenId_VBAREQUAL = 43;
constexpr int32_t kTokenId_CIRCUMFLEXEQUAL = 44;
constexpr int32_t kTokenId_LEFTSHIFTEQUAL = 45;
constexpr int32_t kTokenId_RIGHTSHIFTEQUAL = 46;
constexpr int32_t kTokenId_DOUBLESTAREQUAL = 47;
constexpr int32_t kTokenId_DOUBLESLASH = 48;
constexpr int32_t kTokenId_DOUBLESLASHEQUAL = 49;
constexpr int32_t kTokenId_AT = 50;
constexpr int32_t kTokenId_RARROW = 51;
constexpr int32_t kTokenId_ELLIPSIS = 52;
constexpr int32_t kTokenId_COLONEQUAL = 53;
constexpr int32_t kTokenId_OP = 54;
constexpr int32_t kTokenId_AWAIT = 55;
constexpr int32_t kTokenId_ASYNC = 56;
constexpr int32_t kTokenId_TYPE_IGNORE = 57;
constexpr int32_t kTokenId_TYPE_COMMENT = 58;
constexpr int32_t kTokenId_EXCLAMATION = 59;
constexpr int32_t kTokenId_FSTRING_START = 61;
constexpr int32_t kTokenId_FSTRING_MIDDLE = 62;
constexpr int32_t kTokenId_FSTRING_END = 63;
constexpr int32_t kTokenId_ERRORTOKEN = 201;
constexpr int32_t kTokenId_COMMENT = 202;
constexpr int32_t kTokenId_BACKSLASH = 203;

// Name and value of every token id, in id order, for publishing them.
struct TokenIdName {
    const char *name;
    int32_t id;
};
extern const TokenIdName kTokenIdNames[];
constexpr int kTokenIdNameCount = 66;

// One operator (or display text) row.
struct OpDefn {
    int32_t id;
    const char *text;
};

struct OpTable {
    const OpDefn *by_text;  // grouped by first character, prefixes first
    int32_t by_text_count;
    const OpDefn *by_id;
    int32_t by_id_count;
};

extern const OpDefn gPy3OpsByText[];
extern const OpDefn gPy3OpsById[];
extern const OpTable gPy3Ops_OpTableInstance;
extern const OpTable *const kPython3Ops;
// Display texts of ids 1 to 6, 54, 201 and 202, picked by row.
extern const OpDefn kNonOpTokenText[];

// The longest operator of `table` whose text starts at p, never reading at
// or beyond end; null when none.
const OpDefn *FindOpDefnForText(const OpTable *table, const char *p, const char *end);
// The display text of an id, or null.
const char *GetStringForTokenId(const OpTable *table, int32_t id);
inline bool IsFstringToken(int32_t id) {
    return id == kTokenId_FSTRING_START || id == kTokenId_FSTRING_MIDDLE ||
           id == kTokenId_FSTRING_END;
}

struct SrcBuffer {
    int32_t start_pos;  // position of the byte at start
    const char *start;
    const char *end;   // one past the last byte
    const char *next;  // where the next token is read
    int32_t done;      // the last call found no token
};

struct TokContext {
    int32_t brace_count;
    int32_t bracket_count;
    int32_t paren_count;
    char quote;
    int32_t triple;
    int32_t in_fstring;
    int32_t in_conversion;
    int32_t in_format_spec;
};

constexpr int kTokContextCount = 151;

struct TokState {
    int32_t id;
    int32_t start_pos;
    int32_t end_pos;
    int32_t complete;  // 0: a string ran into the end of the text
    TokContext contexts[kTokContextCount];
    TokContext *cur_context;
};

void InitSrcBuffer(SrcBuffer *buffer, int32_t start_pos, const char *start, const char *end);
void InitTokState(TokState *state);
// Reads one token at buffer->next. Returns the new token's id, or -1 when
// the buffer is done.
int32_t NextToken(const OpTable *table, TokState *state, SrcBuffer *buffer);
int32_t GetIdForTokenStart(const OpTable *table, const char *p, const char *end);
const char *ConsumeToken(const OpTable *table, TokState *state, SrcBuffer *buffer, const char *p);
const char *ConsumeString(TokState *state, SrcBuffer *buffer, const char *p);
const char *ConsumeFstringMiddle(TokState *state, SrcBuffer *buffer, const char *p);
// The position after the opening quotes of a string starting at p, setting
// the context's quote, triple and in_fstring; null when none starts there.
const char *FindStringState(const char *p, const char *end, TokContext *context);
uint32_t GetFirstCodeUnit(const char *p, const char *end);

inline bool TokStateInFstring(const TokState *state) {
    return state->cur_context->in_fstring != 0;
}
inline bool TokStateInFstringField(const TokState *state) {
    return state->cur_context != &state->contexts[0];
}

#endif  // TARV_PARSETOOLS_SRCTOKENIZER_H
