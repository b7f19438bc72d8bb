// Finding the Objective-C runtime, the AppKit classes and the selectors that
// tarvutils.osextras sends, in whatever the process has loaded.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>

#include "tarvutils/objcsend.h"

namespace objcsend {

namespace {

// Holds a complete set of pointers only once gResolved is true. GetRuntime hands out its address,
// so it is filled in one assignment and not written again after that.
Runtime gRuntime;
bool gResolved = false;

// RTLD_DEFAULT searches what the process has already loaded and loads nothing itself. A null
// return comes with OSError set, so callers can simply give up.
void *FindSymbol(const char *name) {
    void *sym = dlsym(RTLD_DEFAULT, name);
    if (!sym)
        PyErr_Format(PyExc_OSError,
                     "%s is not available: the Objective-C runtime or AppKit is not loaded", name);
    return sym;
}

// Works in stages, because later ones call through pointers stored by earlier ones: the class loop
// needs getClass and the selector loop needs registerName. It stops at the first failure with an
// exception set and leaves *rt partly filled.
bool Resolve(Runtime *rt) {
    // Function pointers come from dlsym as data pointers; POSIX makes them
    // interchangeable.
    void *sym;
    if (!(sym = FindSymbol("objc_getClass"))) return false;
    rt->getClass = (id(*)(const char *))sym;
    if (!(sym = FindSymbol("sel_registerName"))) return false;
    rt->registerName = (SEL(*)(const char *))sym;
    if (!(sym = FindSymbol("objc_msgSend"))) return false;
    rt->msgSend = (void (*)(void))sym;
    if (!(sym = FindSymbol("objc_alloc"))) return false;
    rt->alloc = (id(*)(id))sym;
    if (!(sym = FindSymbol("objc_autorelease"))) return false;
    rt->autorelease = (id(*)(id))sym;
    // A data symbol: the address of the constant holding the type's string.
    if (!(sym = FindSymbol("NSPasteboardTypeString"))) return false;
    rt->pasteboardTypeString = *(id *)sym;
    // The symbol can be found while the variable behind it still holds null, so the value is
    // checked as well as the address.
    if (!rt->pasteboardTypeString) {
        PyErr_SetString(PyExc_OSError, "NSPasteboardTypeString is not initialised");
        return false;
    }

    const struct {
        id *slot;
        const char *name;
    } classes[] = {
        {&rt->clsPasteboard, "NSPasteboard"},
        {&rt->clsArray, "NSArray"},
        {&rt->clsMutableArray, "NSMutableArray"},
        {&rt->clsString, "NSString"},
        {&rt->clsData, "NSData"},
    };
    // A message to a nil class does nothing and returns zero, so a missing class is reported here
    // instead of surfacing later as an empty result.
    for (const auto &c : classes) {
        *c.slot = rt->getClass(c.name);
        if (!*c.slot) {
            PyErr_Format(PyExc_OSError, "Objective-C class %s is not available", c.name);
            return false;
        }
    }

    const struct {
        SEL *slot;
        const char *name;
    } selectors[] = {
        {&rt->selGeneralPasteboard, "generalPasteboard"},
        {&rt->selArrayWithObject, "arrayWithObject:"},
        {&rt->selAddObject, "addObject:"},
        {&rt->selDeclareTypesOwner, "declareTypes:owner:"},
        {&rt->selSetStringForType, "setString:forType:"},
        {&rt->selSetDataForType, "setData:forType:"},
        {&rt->selAvailableTypeFromArray, "availableTypeFromArray:"},
        {&rt->selStringForType, "stringForType:"},
        {&rt->selDataForType, "dataForType:"},
        {&rt->selTypes, "types"},
        {&rt->selCount, "count"},
        {&rt->selObjectAtIndex, "objectAtIndex:"},
        {&rt->selCStringUsingEncoding, "cStringUsingEncoding:"},
        {&rt->selInitWithUTF8String, "initWithUTF8String:"},
        {&rt->selInitWithBytesLength, "initWithBytes:length:"},
        {&rt->selBytes, "bytes"},
        {&rt->selLength, "length"},
    };
    // Registering a name succeeds whether or not a class implements it, so this loop does not
    // prove that the methods exist.
    for (const auto &s : selectors) {
        *s.slot = rt->registerName(s.name);
        if (!*s.slot) {
            PyErr_Format(PyExc_OSError, "cannot register the selector %s", s.name);
            return false;
        }
    }
    return true;
}

}  // namespace

// Called with the interpreter lock held, which serialises the first use.
const Runtime *GetRuntime() {
    if (gResolved) return &gRuntime;
    // Resolving into a local keeps a half-filled table out of gRuntime when a later lookup fails.
    Runtime rt = {};
    if (!Resolve(&rt)) return nullptr;
    gRuntime = rt;
    gResolved = true;
    return &gRuntime;
}

}  // namespace objcsend
