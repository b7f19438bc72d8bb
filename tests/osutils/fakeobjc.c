/* A stand-in for the Objective-C runtime and the AppKit pasteboard, for the
 * tests of tarvutils.osextras on machines without them. It exports the six
 * symbols the module looks up, answers the classes and selectors the module
 * sends, keeps a pasteboard of ordered types with strings and data in memory,
 * and logs every send, allocation and autorelease. Tests drive it with the
 * fake_* functions through ctypes.
 *
 * objc_msgSend takes every argument as an integer register: the module casts
 * it to prototypes whose arguments are all pointers or integers, which arrive
 * in the same registers. An unknown selector aborts, as an unrecognised
 * selector would end the process on macOS.
 *
 * Built with FAKEOBJC_NO_MSGSEND it lacks objc_msgSend, to stand for a
 * runtime the module cannot use. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the symbols visible to a dynamic lookup even if the library is built with hidden
   visibility as the default. */
#define EXPORT __attribute__((visibility("default")))

enum Kind { K_CLASS, K_PASTEBOARD, K_ARRAY, K_STRING, K_DATA };

typedef struct Obj Obj;
/* One struct serves all kinds, and kind decides which fields have a meaning. Objects from new_obj
   are linked into live and own their bytes and items buffers; the static ones below are never
   linked, so a drain leaves them alone. */
struct Obj {
    int kind;
    const char *cls;
    int is_static;
    int owned;    /* made by objc_alloc and not yet autoreleased */
    int mutable_; /* arrays */
    char *bytes;  /* strings: NUL-terminated UTF-8; data: the bytes */
    size_t len;
    int no_utf8; /* strings: cStringUsingEncoding: gives NULL */
    /* The array owns this buffer but not the elements, which are freed through their own entries
       in live. */
    Obj **items; /* arrays */
    size_t count, cap;
    Obj *next_live;
};

static Obj cls_pasteboard = {K_CLASS, "NSPasteboard", 1};
static Obj cls_array = {K_CLASS, "NSArray", 1};
static Obj cls_marray = {K_CLASS, "NSMutableArray", 1};
static Obj cls_string = {K_CLASS, "NSString", 1};
static Obj cls_data = {K_CLASS, "NSData", 1};
static Obj the_pasteboard = {K_PASTEBOARD, "NSPasteboard", 1};
/* The literal has 22 bytes, matching len. It is never passed to free because this object is not in
   live. */
static Obj type_string = {K_STRING, "NSString", 1, 0, 0, (char *)"public.utf8-plain-text", 22};

/* The exported symbol is a variable holding the object pointer, as in AppKit, so a caller that
   looks it up has to read through the address it gets. */
EXPORT Obj *NSPasteboardTypeString = &type_string;

static Obj *live; /* every object made since the last drain */

/* ------------------------------------------------------------------------ */
/* Log */

static char *log_buf;
/* log_len leaves out the closing NUL, which the next line overwrites. */
static size_t log_len, log_cap;

/* Both strings are always passed; a format with a single %s ignores the second, for which callers
   give an empty string. */
static void log_line(const char *fmt, const char *a, const char *b) {
    char line[512];
    int n = snprintf(line, sizeof line, fmt, a, b);
    if (n < 0) return;
    /* snprintf returns the length it wanted, not what it wrote, so a longer line is cut to the 511
       characters that are in the buffer. */
    if ((size_t)n >= sizeof line) n = sizeof line - 1;
    /* The 2 is for the newline and the NUL. A first line of 21 characters needs 23 bytes and
       allocates 46; a second one needs 22 + 21 + 2 = 45 and still fits. */
    if (log_len + (size_t)n + 2 > log_cap) {
        log_cap = (log_len + (size_t)n + 2) * 2;
        log_buf = realloc(log_buf, log_cap);
        if (!log_buf) abort();
    }
    memcpy(log_buf + log_len, line, (size_t)n);
    log_len += (size_t)n;
    log_buf[log_len++] = '\n';
    log_buf[log_len] = '\0';
}

/* Gives the internal buffer, which a later send may move or change, so callers should copy the
   text first. */
EXPORT const char *fake_objc_log(void) {
    return log_buf ? log_buf : "";
}
EXPORT void fake_objc_clear_log(void) {
    log_len = 0;
    if (log_buf) log_buf[0] = '\0';
}

/* ------------------------------------------------------------------------ */
/* Objects */

static Obj *new_obj(int kind, const char *cls) {
    /* calloc leaves a new object unowned, with no bytes or items; objc_alloc sets owned
       afterwards. */
    Obj *o = calloc(1, sizeof *o);
    if (!o) abort();
    o->kind = kind;
    o->cls = cls;
    o->next_live = live;
    live = o;
    return o;
}

/* Expects an object that has no bytes yet, as earlier ones are not freed. The extra NUL lets
   strings be read as C strings and gives empty data a non-null pointer. */
static void set_bytes(Obj *o, const char *bytes, size_t len) {
    o->bytes = malloc(len + 1);
    if (!o->bytes) abort();
    memcpy(o->bytes, bytes, len);
    o->bytes[len] = '\0';
    o->len = len;
}

static Obj *new_string(const char *utf8, size_t len, int no_utf8) {
    Obj *s = new_obj(K_STRING, "NSString");
    set_bytes(s, utf8, len);
    s->no_utf8 = no_utf8;
    return s;
}

static Obj *new_data(const char *bytes, size_t len) {
    Obj *d = new_obj(K_DATA, "NSData");
    set_bytes(d, bytes, len);
    return d;
}

static void array_add(Obj *arr, Obj *item) {
    /* The capacity goes 4, 8, 16 and so on. */
    if (arr->count == arr->cap) {
        arr->cap = arr->cap ? arr->cap * 2 : 4;
        arr->items = realloc(arr->items, arr->cap * sizeof *arr->items);
        if (!arr->items) abort();
    }
    arr->items[arr->count++] = item;
}

static Obj *new_array(int mutable_) {
    Obj *a = new_obj(K_ARRAY, mutable_ ? "NSMutableArray" : "NSArray");
    a->mutable_ = mutable_;
    return a;
}

static void free_obj(Obj *o) {
    free(o->bytes);
    free(o->items);
    free(o);
}

/* Objects the module made with objc_alloc and never autoreleased. */
EXPORT long fake_objc_unreleased(void) {
    /* Has to be read before fake_objc_drain, which also frees the owned objects and leaves nothing
       to count. */
    long n = 0;
    for (Obj *o = live; o; o = o->next_live) n += o->owned;
    return n;
}

/* Frees every object made since the last drain, as the pool would. */
EXPORT void fake_objc_drain(void) {
    /* Every pointer to a created object is invalid afterwards, including text obtained from
       strings. The pasteboard is unaffected because its entries hold copies. */
    while (live) {
        Obj *o = live;
        live = o->next_live;
        free_obj(o);
    }
}

static int valid_utf8(const unsigned char *s) {
    while (*s) {
        int n;
        unsigned int c = *s;
        if (c < 0x80) {
            s++;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3;
        else
            return 0;
        /* For C3 A9 the lead byte gives n = 1, A9 passes the mask test and s moves on by 2. If the
           string ends early, the NUL fails the test, so the loop does not read past it. */
        for (int i = 1; i <= n; i++)
            if ((s[i] & 0xC0) != 0x80) return 0;
        s += n + 1;
    }
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Pasteboard */

typedef struct {
    char *type;
    int type_no_utf8;
    char *str; /* NULL: none */
    int str_no_utf8;
    char *data; /* NULL: none */
    size_t data_len;
} Entry;

static Entry *entries;
static size_t nentries;
/* Grows with each declareTypes:owner: and is not reset by fake_pb_clear. */
static long change_count;
/* Switches set through fake_objc_set: one makes setString:forType: answer 0, the other makes the
   data init give nil. */
static int refuse_string, fail_data;

static char *dup_bytes(const char *p, size_t len) {
    char *d = malloc(len + 1);
    if (!d) abort();
    memcpy(d, p, len);
    d[len] = '\0';
    return d;
}

EXPORT void fake_pb_clear(void) {
    for (size_t i = 0; i < nentries; i++) {
        free(entries[i].type);
        free(entries[i].str);
        free(entries[i].data);
    }
    free(entries);
    entries = NULL;
    nentries = 0;
}

/* Adds a type; str NULL for no string, data_len < 0 for no data. */
EXPORT void fake_pb_add(const char *type, int type_no_utf8, const char *str, int str_no_utf8,
                        const char *data, long data_len) {
    entries = realloc(entries, (nentries + 1) * sizeof *entries);
    if (!entries) abort();
    /* Appended at the end, so types are listed in the order they were added. Duplicates are not
       rejected; find_entry gives the first. */
    Entry *e = &entries[nentries++];
    memset(e, 0, sizeof *e);
    e->type = dup_bytes(type, strlen(type));
    e->type_no_utf8 = type_no_utf8;
    if (str) e->str = dup_bytes(str, strlen(str));
    e->str_no_utf8 = str_no_utf8;
    if (data_len >= 0) {
        e->data = dup_bytes(data, (size_t)data_len);
        e->data_len = (size_t)data_len;
    }
}

EXPORT long fake_pb_count(void) {
    return (long)nentries;
}
/* This and the two getters below need an index from 0 to fake_pb_count() - 1. The pointers belong
   to the entry and last until it is cleared or that value is replaced. */
EXPORT const char *fake_pb_type(long i) {
    return entries[i].type;
}
EXPORT const char *fake_pb_string(long i) {
    return entries[i].str;
}
EXPORT const char *fake_pb_data(long i, long *len) {
    *len = (long)entries[i].data_len;
    return entries[i].data;
}

EXPORT void fake_objc_set(const char *knob, int value) {
    if (strcmp(knob, "refuse_string") == 0)
        refuse_string = value;
    else if (strcmp(knob, "fail_data") == 0)
        fail_data = value;
    else
        abort();
}

/* Types are matched by their text, not by pointer, so a string the module built itself finds the
   same entry as NSPasteboardTypeString. Nil or an object of another kind aborts. */
static Entry *find_entry(const Obj *type) {
    if (!type || type->kind != K_STRING) abort();
    for (size_t i = 0; i < nentries; i++)
        if (strcmp(entries[i].type, type->bytes) == 0) return &entries[i];
    return NULL;
}

/* ------------------------------------------------------------------------ */
/* Runtime */

EXPORT Obj *objc_getClass(const char *name) {
    Obj *classes[] = {&cls_pasteboard, &cls_array, &cls_marray, &cls_string, &cls_data};
    for (size_t i = 0; i < sizeof classes / sizeof *classes; i++)
        if (strcmp(classes[i]->cls, name) == 0) return classes[i];
    return NULL;
}

static char **selectors;
static size_t nselectors;

EXPORT const char *sel_registerName(const char *name) {
    /* Equal names give the same pointer, as in the real runtime. The names are never freed, and
       growing the table moves only the pointers to them, so a selector stays valid for the life of
       the process. */
    for (size_t i = 0; i < nselectors; i++)
        if (strcmp(selectors[i], name) == 0) return selectors[i];
    selectors = realloc(selectors, (nselectors + 1) * sizeof *selectors);
    if (!selectors) abort();
    selectors[nselectors] = dup_bytes(name, strlen(name));
    return selectors[nselectors++];
}

EXPORT Obj *objc_alloc(Obj *cls) {
    log_line("+[%s alloc]", cls->cls, "");
    Obj *o;
    /* Only strings and data can be allocated directly; arrays come from arrayWithObject:, and any
       other class aborts. */
    if (cls == &cls_string)
        o = new_obj(K_STRING, "NSString");
    else if (cls == &cls_data)
        o = new_obj(K_DATA, "NSData");
    else
        abort();
    o->owned = 1;
    return o;
}

EXPORT Obj *objc_autorelease(Obj *o) {
    /* Nil passes through without a log entry. Otherwise only the ownership mark is cleared; the
       object stays usable until the next drain. */
    if (!o) return o;
    log_line("-[%s autorelease]", o->cls, "");
    o->owned = 0;
    return o;
}

#ifndef FAKEOBJC_NO_MSGSEND
/* An init that gives nil releases the object it was sent to. */
static uintptr_t init_failed(Obj *self) {
    /* The object is no longer counted as unreleased, but its memory stays in live until the drain. */
    self->owned = 0;
    return 0;
}

/* Answers (uintptr_t)-1 for a selector it does not know, as do the two functions below. Zero
   cannot serve for that, being a valid answer: nil, a refusal or a count of 0. */
static uintptr_t send_class(Obj *self, const char *sel, uintptr_t a) {
    if (self == &cls_pasteboard && strcmp(sel, "generalPasteboard") == 0)
        return (uintptr_t)&the_pasteboard;
    if ((self == &cls_array || self == &cls_marray) && strcmp(sel, "arrayWithObject:") == 0) {
        /* The receiving class decides whether the array is mutable, and so whether it later
           accepts addObject:. */
        Obj *arr = new_array(self == &cls_marray);
        array_add(arr, (Obj *)a);
        return (uintptr_t)arr;
    }
    return (uintptr_t)-1;
}

static uintptr_t send_pasteboard(const char *sel, uintptr_t a, uintptr_t b) {
    Obj *x = (Obj *)a, *y = (Obj *)b;
    if (strcmp(sel, "declareTypes:owner:") == 0) {
        /* Declaring replaces the whole pasteboard: each type starts without string or data until a
           set call fills it. The first declaration returns 1. */
        fake_pb_clear();
        for (size_t i = 0; i < x->count; i++)
            fake_pb_add(x->items[i]->bytes, x->items[i]->no_utf8, NULL, 0, NULL, -1);
        return (uintptr_t)++change_count;
    }
    if (strcmp(sel, "setString:forType:") == 0) {
        Entry *e = find_entry(y);
        /* Only a type that was declared can be set. The string and the data of an entry are stored
           apart, so setting one leaves the other. */
        if (!e || refuse_string) return 0;
        free(e->str);
        e->str = dup_bytes(x->bytes, x->len);
        e->str_no_utf8 = x->no_utf8;
        return 1;
    }
    if (strcmp(sel, "setData:forType:") == 0) {
        Entry *e = find_entry(y);
        if (!e) return 0;
        free(e->data);
        e->data = dup_bytes(x->bytes, x->len);
        e->data_len = x->len;
        return 1;
    }
    if (strcmp(sel, "types") == 0) {
        Obj *arr = new_array(0);
        for (size_t i = 0; i < nentries; i++)
            array_add(
                arr, new_string(entries[i].type, strlen(entries[i].type), entries[i].type_no_utf8));
        return (uintptr_t)arr;
    }
    if (strcmp(sel, "availableTypeFromArray:") == 0) {
        /* The order of the requested array decides, not that of the pasteboard: with A and B
           present, a request for B then A gives B. */
        for (size_t i = 0; i < x->count; i++) {
            Entry *e = find_entry(x->items[i]);
            if (e) return (uintptr_t)new_string(e->type, strlen(e->type), e->type_no_utf8);
        }
        return 0;
    }
    if (strcmp(sel, "stringForType:") == 0) {
        Entry *e = find_entry(x);
        return e && e->str ? (uintptr_t)new_string(e->str, strlen(e->str), e->str_no_utf8) : 0;
    }
    if (strcmp(sel, "dataForType:") == 0) {
        Entry *e = find_entry(x);
        if (e && e->data) return (uintptr_t)new_data(e->data, e->data_len);
        /* Data set explicitly wins; without it the bytes of the string are given. stringForType:
           has no such fallback and gives nil for an entry with data only. */
        if (e && e->str) return (uintptr_t)new_data(e->str, strlen(e->str));
        return 0;
    }
    return (uintptr_t)-1;
}

/* What a and b mean depends on the selector, so each is used only in the branch of a selector that
   takes it. A selector that matches no branch leaves the switch and ends in the -1 below. */
static uintptr_t send_instance(Obj *self, const char *sel, uintptr_t a, uintptr_t b) {
    switch (self->kind) {
    case K_PASTEBOARD:
        return send_pasteboard(sel, a, b);
    case K_STRING:
        if (strcmp(sel, "initWithUTF8String:") == 0) {
            const char *s = (const char *)a;
            if (!valid_utf8((const unsigned char *)s)) return init_failed(self);
            set_bytes(self, s, strlen(s));
            return (uintptr_t)self;
        }
        if (strcmp(sel, "cStringUsingEncoding:") == 0) {
            if (a != 4) abort();
            /* The pointer belongs to the string object and is valid until the drain. */
            return self->no_utf8 ? 0 : (uintptr_t)self->bytes;
        }
        break;
    case K_DATA:
        if (strcmp(sel, "initWithBytes:length:") == 0) {
            if (fail_data) return init_failed(self);
            /* The length is taken from the caller, so NUL bytes inside the data are kept. */
            set_bytes(self, (const char *)a, (size_t)b);
            return (uintptr_t)self;
        }
        if (strcmp(sel, "bytes") == 0) return (uintptr_t)self->bytes;
        if (strcmp(sel, "length") == 0) return (uintptr_t)self->len;
        break;
    case K_ARRAY:
        if (strcmp(sel, "count") == 0) return (uintptr_t)self->count;
        if (strcmp(sel, "objectAtIndex:") == 0) {
            if (a >= self->count) abort();
            return (uintptr_t)self->items[a];
        }
        /* An immutable array does not match here, so sending it addObject: ends as an unrecognized
           selector. */
        if (strcmp(sel, "addObject:") == 0 && self->mutable_) {
            array_add(self, (Obj *)a);
            return 0;
        }
        break;
    }
    return (uintptr_t)-1;
}

EXPORT uintptr_t objc_msgSend(Obj *self, const char *sel, uintptr_t a, uintptr_t b) {
    /* A message to nil does nothing and gives 0, as in Objective-C, but it is logged so that tests
       can see it. */
    if (!self) {
        log_line("nil %s", sel, "");
        return 0;
    }
    /* The log marks class messages with + and instance messages with -, and the same test on kind
       picks the function that answers. Logging comes first, so the send is recorded before it
       takes effect. */
    log_line(self->kind == K_CLASS ? "+[%s %s]" : "-[%s %s]", self->cls, sel);
    uintptr_t r = self->kind == K_CLASS ? send_class(self, sel, a) : send_instance(self, sel, a, b);
    if (r == (uintptr_t)-1) {
        fprintf(stderr, "fakeobjc: unrecognized selector %s sent to %s\n", sel, self->cls);
        abort();
    }
    return r;
}
#endif
