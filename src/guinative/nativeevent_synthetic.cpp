// Native key events on systems without NSEvent: the synthetic events of the
// test hook.
#include "nativeevent.h"

namespace tgui_native {

namespace {
const TGuiSyntheticKeyEvent *AsEvent(const void *event) {
    return static_cast<const TGuiSyntheticKeyEvent *>(event);
}
}  // namespace

void *KeyEventFromMessage(const QByteArray &eventType, void *message) {
    // Native filters also see the window system's own events: only messages
    // of the synthetic type carry a key event.
    return eventType == kTGuiSyntheticKeyEventType ? message : nullptr;
}

uint64_t EventType(const void *event) {
    return event != nullptr ? AsEvent(event)->type : 0;
}

uint16_t KeyCode(const void *event) {
    return event != nullptr ? AsEvent(event)->keyCode : 0;
}

uint64_t ModifierFlags(const void *event) {
    return event != nullptr ? AsEvent(event)->modifierFlags : 0;
}

size_t CharactersLength(const void *event, bool ignoringModifiers) {
    if (event == nullptr) return 0;
    return ignoringModifiers ? AsEvent(event)->charactersIgnoringModifiersLength
                             : AsEvent(event)->charactersLength;
}

char16_t CharacterAt(const void *event, bool ignoringModifiers, size_t index) {
    if (index >= CharactersLength(event, ignoringModifiers)) return 0;
    return ignoringModifiers ? AsEvent(event)->charactersIgnoringModifiers[index]
                             : AsEvent(event)->characters[index];
}

}  // namespace tgui_native
