#include "macnsevent.h"

#include "nativeevent.h"

#include <vector>

namespace {

// One code point per UTF-16 code unit, so a character outside the Basic
// Multilingual Plane comes out as its two surrogates and the str's length
// equals the native length.
PyObject *UnicodeForNSSString(const void *event, bool ignoringModifiers) {
  const size_t n = tgui_native::CharactersLength(event, ignoringModifiers);
  if (n == 0)
    return PyUnicode_New(0, 0);
  std::vector<Py_UCS2> units(n);
  for (size_t i = 0; i < n; ++i)
    units[i] = Py_UCS2(tgui_native::CharacterAt(event, ignoringModifiers, i));
  return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, units.data(), Py_ssize_t(n));
}

} // namespace

PyObject *MacNSEventRef::characters() const {
  return UnicodeForNSSString(fEvent, false);
}

PyObject *MacNSEventRef::charactersIgnoringModifiers() const {
  return UnicodeForNSSString(fEvent, true);
}

PyObject *MacNSEventRef::keyCode() const {
  return PyLong_FromUnsignedLong(tgui_native::KeyCode(fEvent));
}

PyObject *MacNSEventRef::modifierFlags() const {
  return PyLong_FromUnsignedLongLong(tgui_native::ModifierFlags(fEvent));
}

PyObject *MacNSEventRef::type() const {
  return PyLong_FromUnsignedLongLong(tgui_native::EventType(fEvent));
}

void RegisterMacModifierFlagsMetaType() {
  qRegisterMetaType<MacModifierFlags>("MacModifierFlags");
}
