// macOS layer of the launcher: the executable's path from dyld, the trace
// lines to the default system log and the start-failure alert through AppKit,
// reached with the message-send runtime so that this stays a C++ file.
#include "launcher/launcher.h"

#include <cstdint>
#include <cstdlib>
#include <mach-o/dyld.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <os/log.h>

// Tries a small buffer first and allocates again only when dyld reports it too short; the raw path
// is freed whichever way the call ends.
char *FindPathnameOfExecutable(void) {
    uint32_t size = 100;
    char *path = static_cast<char *>(malloc(size));
    if (!path) return nullptr;
    if (_NSGetExecutablePath(path, &size) != 0) {
        // The call has stored the size it needs.
        free(path);
        size += 1;
        path = static_cast<char *>(malloc(size));
        if (!path) return nullptr;
        if (_NSGetExecutablePath(path, &size) != 0) {
            free(path);
            return nullptr;
        }
    }
    // The reported path may run through symbolic links; resolving it lets FindTarvHomeFromExe
    // search beside the real executable. realpath allocates the result, which passes to the
    // caller.
    char *resolved = realpath(path, nullptr);
    free(path);
    return resolved;
}

void SystemLogLine(const char *line) {
    // The system log can redact dynamic strings unless the format marks them public.
    if (os_log_type_enabled(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT))
        os_log(OS_LOG_DEFAULT, "%{public}s", line);
}

static id Send(id receiver, const char *selector) {
    // objc_msgSend has to be called through a pointer of the method's exact signature, or
    // arguments could be passed wrongly; hence one helper per signature here and the direct casts
    // below.
    return reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(receiver, sel_registerName(selector));
}

static id SendObject(id receiver, const char *selector, id arg) {
    return reinterpret_cast<id (*)(id, SEL, id)>(objc_msgSend)(receiver, sel_registerName(selector),
                                                               arg);
}

static id MakeString(const char *text) {
    id cls = reinterpret_cast<id>(objc_getClass("NSString"));
    return reinterpret_cast<id (*)(id, SEL, const char *)>(objc_msgSend)(
        cls, sel_registerName("stringWithUTF8String:"), text);
}

void SimpleMessageBox(const char *title, const char *message) {
    // MakeString returns autoreleased strings, which need a pool in place on this thread; it is
    // drained last, after the alert that uses them is released.
    id pool = Send(Send(reinterpret_cast<id>(objc_getClass("NSAutoreleasePool")), "alloc"), "init");
    id titleString = MakeString(title);
    id messageString = MakeString(message);
    id alert = Send(Send(reinterpret_cast<id>(objc_getClass("NSAlert")), "alloc"), "init");
    SendObject(alert, "setMessageText:", titleString);
    SendObject(alert, "setInformativeText:", messageString);
    SendObject(alert, "addButtonWithTitle:", MakeString("OK"));
    reinterpret_cast<void (*)(id, SEL, unsigned long)>(objc_msgSend)(
        alert, sel_registerName("setAlertStyle:"), 2UL /* critical */);
    reinterpret_cast<long (*)(id, SEL)>(objc_msgSend)(alert, sel_registerName("runModal"));
    Send(alert, "release");
    Send(pool, "drain");
}
