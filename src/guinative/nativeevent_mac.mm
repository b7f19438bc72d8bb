// Native key events on macOS: the NSEvent that Qt hands to the application's
// native event filters. A nil event answers 0, as any message to nil does.
#include "nativeevent.h"

#import <AppKit/AppKit.h>

namespace tgui_native {

namespace {
NSEvent *AsEvent(const void *event) {
    return static_cast<NSEvent *>(const_cast<void *>(event));
}

NSString *Text(const void *event, bool ignoringModifiers) {
    NSEvent *e = AsEvent(event);
    return ignoringModifiers ? [e charactersIgnoringModifiers] : [e characters];
}
}  // namespace

void *KeyEventFromMessage(const QByteArray &, void *message) {
    return message;
}

uint64_t EventType(const void *event) {
    return uint64_t([AsEvent(event) type]);
}

uint16_t KeyCode(const void *event) {
    return uint16_t([AsEvent(event) keyCode]);
}

uint64_t ModifierFlags(const void *event) {
    return uint64_t([AsEvent(event) modifierFlags]);
}

size_t CharactersLength(const void *event, bool ignoringModifiers) {
    return size_t([Text(event, ignoringModifiers) length]);
}

char16_t CharacterAt(const void *event, bool ignoringModifiers, size_t index) {
    return char16_t([Text(event, ignoringModifiers) characterAtIndex:NSUInteger(index)]);
}

}  // namespace tgui_native
