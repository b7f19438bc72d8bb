// MacNSEventRef, a short-lived reference to a native key event, and the
// macOS modifier masks, event types and virtual key codes that Python code
// needs to read such events.
#ifndef TARV_GUINATIVE_MACNSEVENT_H
#define TARV_GUINATIVE_MACNSEVENT_H

#include <Python.h>

#include <QMetaType>

// Each member is the published macOS constant of the same name with "Mac" in
// front, with that constant's value.
enum MacModifierFlags {
    MacNSAlphaShiftKeyMask = 1 << 16,
    MacNSShiftKeyMask = 1 << 17,
    MacNSControlKeyMask = 1 << 18,
    MacNSAlternateKeyMask = 1 << 19,
    MacNSCommandKeyMask = 1 << 20,
    MacNSNumericPadKeyMask = 1 << 21,
    MacNSHelpKeyMask = 1 << 22,
    MacNX_DEVICELALTKEYMASK = 0x20,
    MacNSKeyDown = 10,
    MacNSKeyUp = 11,
    MacNSFlagsChanged = 12,
    MackVK_Return = 0x24,
    MackVK_Tab = 0x30,
    MackVK_Space = 0x31,
    MackVK_Delete = 0x33,
    MackVK_Escape = 0x35,
    MackVK_Command = 0x37,
    MackVK_Shift = 0x38,
    MackVK_CapsLock = 0x39,
    MackVK_Option = 0x3A,
    MackVK_Control = 0x3B,
    MackVK_RightShift = 0x3C,
    MackVK_RightOption = 0x3D,
    MackVK_RightControl = 0x3E,
    MackVK_Function = 0x3F,
    MackVK_F17 = 0x40,
    MackVK_VolumeUp = 0x48,
    MackVK_VolumeDown = 0x49,
    MackVK_Mute = 0x4A,
    MackVK_F18 = 0x4F,
    MackVK_F19 = 0x50,
    MackVK_F20 = 0x5A,
    MackVK_F5 = 0x60,
    MackVK_F6 = 0x61,
    MackVK_F7 = 0x62,
    MackVK_F3 = 0x63,
    MackVK_F8 = 0x64,
    MackVK_F9 = 0x65,
    MackVK_F11 = 0x67,
    MackVK_F13 = 0x69,
    MackVK_F16 = 0x6A,
    MackVK_F14 = 0x6B,
    MackVK_F10 = 0x6D,
    MackVK_F12 = 0x6F,
    MackVK_F15 = 0x71,
    MackVK_Help = 0x72,
    MackVK_Home = 0x73,
    MackVK_PageUp = 0x74,
    MackVK_ForwardDelete = 0x75,
    MackVK_F4 = 0x76,
    MackVK_End = 0x77,
    MackVK_F2 = 0x78,
    MackVK_PageDown = 0x79,
    MackVK_F1 = 0x7A,
    MackVK_LeftArrow = 0x7B,
    MackVK_RightArrow = 0x7C,
    MackVK_DownArrow = 0x7D,
    MackVK_UpArrow = 0x7E,
};

Q_DECLARE_METATYPE(MacModifierFlags)

// A value holding a native event pointer (not retained). The wrapper handed
// to the key-event callback is invalidated when the call returns; a copy that
// Python made of it outlives the event, so every read first checks that the
// event is one whose callback is still under way, and otherwise answers as a
// reference to no event.
class MacNSEventRef {
  public:
    MacNSEventRef() : fEvent(nullptr) {}
    explicit MacNSEventRef(void *event) : fEvent(event) {}
    MacNSEventRef(const MacNSEventRef &) = default;
    MacNSEventRef &operator=(const MacNSEventRef &) = default;

    // New references; null with an exception set when memory runs out.
    PyObject *characters() const;
    PyObject *charactersIgnoringModifiers() const;
    PyObject *keyCode() const;
    PyObject *modifierFlags() const;
    PyObject *type() const;

  private:
    const void *LiveEvent() const;

    void *fEvent;
};

// Marks a native event as live for the time of its key-event callback.
class MacNSEventScope {
  public:
    explicit MacNSEventScope(void *event);
    ~MacNSEventScope();
    MacNSEventScope(const MacNSEventScope &) = delete;
    MacNSEventScope &operator=(const MacNSEventScope &) = delete;
};

void RegisterMacModifierFlagsMetaType();

#endif
