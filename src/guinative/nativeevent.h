// The platform layer under the application's native key events. On macOS an
// event is an NSEvent; on other systems Qt never sends key events of that kind,
// and an event is a TGuiSyntheticKeyEvent that native code (a test hook)
// delivers through the application's native event filters.
#ifndef TARV_GUINATIVE_NATIVEEVENT_H
#define TARV_GUINATIVE_NATIVEEVENT_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace tgui_native {

// The key event carried by a message given to a native event filter, or null
// when the message is of another kind.
void *KeyEventFromMessage(const QByteArray &eventType, void *message);

// The event's fields; a null event answers as a message to nil does (0).
uint64_t EventType(const void *event);
uint16_t KeyCode(const void *event);
uint64_t ModifierFlags(const void *event);

// The UTF-16 code units of the event's characters (or of its characters
// ignoring modifiers).
size_t CharactersLength(const void *event, bool ignoringModifiers);
char16_t CharacterAt(const void *event, bool ignoringModifiers, size_t index);

}  // namespace tgui_native

#ifndef __APPLE__
// A key event as the test hook builds it. The texts are not owned.
struct TGuiSyntheticKeyEvent {
    uint64_t type;
    uint16_t keyCode;
    uint64_t modifierFlags;
    const char16_t *characters;
    size_t charactersLength;
    const char16_t *charactersIgnoringModifiers;
    size_t charactersIgnoringModifiersLength;
};

// The event type text under which synthetic key events are delivered.
inline constexpr char kTGuiSyntheticKeyEventType[] = "TGuiSyntheticKeyEvent";
#endif

#endif
