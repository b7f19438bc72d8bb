#include "macnsevent.h"

#include "nativeevent.h"

#include <vector>

namespace {

// Events whose callbacks are under way, innermost last (GUI thread only).
std::vector<const void *> gLiveEvents;

// One code point per UTF-16 code unit, so a character outside the Basic
// Multilingual Plane comes out as its two surrogates and the str's length
// equals the native length.
PyObject *UnicodeForNSSString(const void *event, bool ignoringModifiers) {
    const size_t n = tgui_native::CharactersLength(event, ignoringModifiers);
    if (n == 0) return PyUnicode_New(0, 0);
    std::vector<Py_UCS2> units(n);
    for (size_t i = 0; i < n; ++i)
        units[i] = Py_UCS2(tgui_native::CharacterAt(event, ignoringModifiers, i));
    return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, units.data(), Py_ssize_t(n));
}

}  // namespace

MacNSEventScope::MacNSEventScope(void *event) {
    gLiveEvents.push_back(event);
}

MacNSEventScope::~MacNSEventScope() {
    gLiveEvents.pop_back();
}

const void *MacNSEventRef::LiveEvent() const {
    for (const void *event : gLiveEvents)
        if (event == fEvent) return fEvent;
    return nullptr;
}

PyObject *MacNSEventRef::characters() const {
    return UnicodeForNSSString(LiveEvent(), false);
}

PyObject *MacNSEventRef::charactersIgnoringModifiers() const {
    return UnicodeForNSSString(LiveEvent(), true);
}

PyObject *MacNSEventRef::keyCode() const {
    return PyLong_FromUnsignedLong(tgui_native::KeyCode(LiveEvent()));
}

PyObject *MacNSEventRef::modifierFlags() const {
    return PyLong_FromUnsignedLongLong(tgui_native::ModifierFlags(LiveEvent()));
}

PyObject *MacNSEventRef::type() const {
    return PyLong_FromUnsignedLongLong(tgui_native::EventType(LiveEvent()));
}

void RegisterMacModifierFlagsMetaType() {
    qRegisterMetaType<MacModifierFlags>("MacModifierFlags");
}
