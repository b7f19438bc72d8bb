// The few Objective-C runtime entry points and AppKit objects that
// tarvutils.osextras uses, found in the running process with dlsym at first use.
// The module links neither the runtime nor AppKit: the launcher has loaded them
// on macOS, and elsewhere the calls fail with OSError instead of crashing.
//
// objc_msgSend is a trampoline that jumps to the method with the caller's
// registers intact, so every send goes through a cast to the method's exact
// prototype; the helpers below are the only places that cast.
#ifndef TARVUTILS_OBJCSEND_H
#define TARVUTILS_OBJCSEND_H

#include <stddef.h>

namespace objcsend {

typedef struct objc_object *id;
typedef struct objc_selector *SEL;
typedef unsigned long NSUInteger;
typedef long NSInteger;
#if defined(__APPLE__) && defined(__arm64__)
typedef bool BOOL;
#else
typedef signed char BOOL;
#endif

const NSUInteger kNSUTF8StringEncoding = 4;

// Everything resolved once the runtime, Foundation and AppKit are present.
struct Runtime {
    id (*getClass)(const char *);
    SEL (*registerName)(const char *);
    void (*msgSend)(void);
    id (*alloc)(id);
    id (*autorelease)(id);
    id pasteboardTypeString;  // the value of NSPasteboardTypeString

    id clsPasteboard, clsArray, clsMutableArray, clsString, clsData;

    SEL selGeneralPasteboard, selArrayWithObject, selAddObject, selDeclareTypesOwner,
        selSetStringForType, selSetDataForType, selAvailableTypeFromArray, selStringForType,
        selDataForType, selTypes, selCount, selObjectAtIndex, selCStringUsingEncoding,
        selInitWithUTF8String, selInitWithBytesLength, selBytes, selLength;
};

// The resolved runtime, or NULL with OSError set naming the first symbol or
// class that the process lacks. A failure is not remembered: a later call
// looks again (the runtime may have been loaded since).
const Runtime *GetRuntime();

// Sends by return and argument types.
inline id SendId(const Runtime *rt, id recv, SEL sel) {
    return ((id(*)(id, SEL))rt->msgSend)(recv, sel);
}
inline id SendIdId(const Runtime *rt, id recv, SEL sel, id a) {
    return ((id(*)(id, SEL, id))rt->msgSend)(recv, sel, a);
}
inline void SendVoidId(const Runtime *rt, id recv, SEL sel, id a) {
    ((void (*)(id, SEL, id))rt->msgSend)(recv, sel, a);
}
inline NSInteger SendIntegerIdId(const Runtime *rt, id recv, SEL sel, id a, id b) {
    return ((NSInteger(*)(id, SEL, id, id))rt->msgSend)(recv, sel, a, b);
}
inline BOOL SendBoolIdId(const Runtime *rt, id recv, SEL sel, id a, id b) {
    return ((BOOL(*)(id, SEL, id, id))rt->msgSend)(recv, sel, a, b);
}
inline NSUInteger SendUInteger(const Runtime *rt, id recv, SEL sel) {
    return ((NSUInteger(*)(id, SEL))rt->msgSend)(recv, sel);
}
inline id SendIdUInteger(const Runtime *rt, id recv, SEL sel, NSUInteger a) {
    return ((id(*)(id, SEL, NSUInteger))rt->msgSend)(recv, sel, a);
}
inline const char *SendCStringUInteger(const Runtime *rt, id recv, SEL sel, NSUInteger a) {
    return ((const char *(*)(id, SEL, NSUInteger))rt->msgSend)(recv, sel, a);
}
inline id SendIdCString(const Runtime *rt, id recv, SEL sel, const char *a) {
    return ((id(*)(id, SEL, const char *))rt->msgSend)(recv, sel, a);
}
inline id SendIdBytesUInteger(const Runtime *rt, id recv, SEL sel, const void *a, NSUInteger b) {
    return ((id(*)(id, SEL, const void *, NSUInteger))rt->msgSend)(recv, sel, a, b);
}
inline const void *SendBytes(const Runtime *rt, id recv, SEL sel) {
    return ((const void *(*)(id, SEL))rt->msgSend)(recv, sel);
}

}  // namespace objcsend

#endif
