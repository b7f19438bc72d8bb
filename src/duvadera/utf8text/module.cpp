// duvadera.utf8text: its typed entries, their Python-visible forms, and the
// module's initialisation.
#include "duvadera/utf8text/internal.h"

namespace duvadera::utf8text {
namespace {

// Functions callable from Python, added to the module by Exec. Each row gives the Python name, the
// parameter text, the wrapper and the docstring. The default end, 9223372036854775807, is the
// largest 64-bit signed value, so an omitted end reaches the end of the text once it is clamped to
// the length. CountCharsImpl takes a raw pointer and has no row here.
PyRtFunctionDef kEntryDefs[] = {
    PYRT_FUNC("AsUtf8", "s, start=0, end=9223372036854775807", py_AsUtf8,
              "UTF-8 bytes of a str or bytes object, optionally of a slice of it."),
    PYRT_FUNC("AsUnicode", "s, start=0, end=9223372036854775807", py_AsUnicode,
              "A str from a str or UTF-8 bytes object, optionally of a slice of it."),
    PYRT_FUNC("AsStr", "s, start=0, end=9223372036854775807", py_AsStr,
              "A str for any text object."),
    PYRT_FUNC("AsStrFromPtr", "c_ptr, start, end", py_AsStrFromPtr,
              "The str decoded from c_ptr[start:end]."),
    PYRT_FUNC("AsUtf8FromPtr", "c_ptr, start, end", py_AsUtf8FromPtr,
              "The bytes c_ptr[start:end]."),
    PYRT_FUNC("BytesForInteger", "i", py_BytesForInteger, "The decimal text of i as bytes."),
    PYRT_FUNC("_GetOneByteForPythonCode", "s, i", py_GetOneByte,
              "s[i:i+1], counting i from the end when negative."),
    PYRT_FUNC("Utf8Concat5", "s0, s1, s2, s3, s4", py_Utf8Concat5,
              "UTF-8 bytes of up to five pieces joined."),
    PYRT_FUNC("Utf8Len", "s, start=0, end=9223372036854775807", py_Utf8Len,
              "Length in UTF-8 bytes."),
    PYRT_FUNC("CharLen", "s, start=0, end=9223372036854775807", py_CharLen,
              "Length in characters."),
    PYRT_FUNC("IsUtf8LeadByte", "b", py_IsUtf8LeadByte, "Whether byte b starts a character."),
    PYRT_FUNC("CharOffsetForUtf8Offset", "s, offset", py_CharOffsetForUtf8Offset,
              "The character offset of a UTF-8 byte offset."),
    PYRT_FUNC("_NonInlineUcs4CharAtUtf8Pos", "utf8_ptr, pos, end_pos",
              py_NonInlineUcs4CharAtUtf8Pos, "The character at a byte position of a UTF-8 buffer."),
    PYRT_FUNC("TextPosInfo", "lineno=0, char_col=0, utf8_col=0", py_TextPosInfo,
              "A new _CTextPosInfo holding the three values."),
    PYRT_FUNC("Intern", "s", py_Intern, "sys.intern of a str."),
    PYRT_FUNC("IsSequenceOfStrings", "o", py_IsSequenceOfStrings,
              "Whether every element of o is a str or bytes object."),
    PYRT_FUNC_END,
};

// The typed entries that other compiled modules bind, each tied to its Impl function and not to
// the py_ wrapper, so these calls skip Python argument handling. The rows name the same functions
// that BindOwnEntries assigns; an entry added to one list belongs in the other too.
const PyRtExport kExports[] = {
    PYRT_EXPORT(duvadera::utf8text, AsUtf8, AsUtf8Impl),
    PYRT_EXPORT(duvadera::utf8text, AsUnicode, AsUnicodeImpl),
    PYRT_EXPORT(duvadera::utf8text, AsStr, AsStrImpl),
    PYRT_EXPORT(duvadera::utf8text, AsStrFromPtr, AsStrFromPtrImpl),
    PYRT_EXPORT(duvadera::utf8text, AsUtf8FromPtr, AsUtf8FromPtrImpl),
    PYRT_EXPORT(duvadera::utf8text, BytesForInteger, BytesForIntegerImpl),
    PYRT_EXPORT(duvadera::utf8text, GetOneByte, GetOneByteImpl),
    PYRT_EXPORT(duvadera::utf8text, Utf8Concat5, Utf8Concat5Impl),
    PYRT_EXPORT(duvadera::utf8text, Utf8Len, Utf8LenImpl),
    PYRT_EXPORT(duvadera::utf8text, CharLen, CharLenImpl),
    PYRT_EXPORT(duvadera::utf8text, IsUtf8LeadByte, IsUtf8LeadByteImpl),
    PYRT_EXPORT(duvadera::utf8text, _CountCharsInUtf8Ptr, CountCharsImpl),
    PYRT_EXPORT(duvadera::utf8text, CharOffsetForUtf8Offset, CharOffsetForUtf8OffsetImpl),
    PYRT_EXPORT(duvadera::utf8text, _NonInlineUcs4CharAtUtf8Pos, NonInlineUcs4CharAtUtf8PosImpl),
    PYRT_EXPORT(duvadera::utf8text, TextPosInfo, TextPosInfoImpl),
    PYRT_EXPORT(duvadera::utf8text, Intern, InternImpl),
    PYRT_EXPORT(duvadera::utf8text, IsSequenceOfStrings, IsSequenceOfStringsImpl),
    PYRT_EXPORT_END,
};

// This module's own calls through the interface (the inline helpers) go
// straight to the implementations.
void BindOwnEntries() {
    // Each name on the left is a function pointer of the interface, and has to be set before an
    // inline helper calls through it.
    AsUtf8 = AsUtf8Impl;
    AsUnicode = AsUnicodeImpl;
    AsStr = AsStrImpl;
    AsStrFromPtr = AsStrFromPtrImpl;
    AsUtf8FromPtr = AsUtf8FromPtrImpl;
    BytesForInteger = BytesForIntegerImpl;
    GetOneByte = GetOneByteImpl;
    Utf8Concat5 = Utf8Concat5Impl;
    Utf8Len = Utf8LenImpl;
    CharLen = CharLenImpl;
    IsUtf8LeadByte = IsUtf8LeadByteImpl;
    _CountCharsInUtf8Ptr = CountCharsImpl;
    CharOffsetForUtf8Offset = CharOffsetForUtf8OffsetImpl;
    _NonInlineUcs4CharAtUtf8Pos = NonInlineUcs4CharAtUtf8PosImpl;
    TextPosInfo = TextPosInfoImpl;
    Intern = InternImpl;
    IsSequenceOfStrings = IsSequenceOfStringsImpl;
}

// Runs the module's initialisation in a fixed order: own entry pointers, sys.intern, exports, the
// _CTextPosInfo class, the bytestore binding, and last the Python functions with their alias. It
// returns -1 at the first step that fails and does not undo the earlier ones.
int Exec(PyObject *m) {
    // Plain assignments that cannot fail, so there is no result to test.
    BindOwnEntries();
    // Intern works as soon as the entries are published.
    if (BindSysIntern() < 0 || PyRt_ExportEntries(m, kExports) < 0 || ReadyTextPosInfo(m) < 0)
        return -1;
    // Published above before binding bytestore, which binds this module in turn.
    static const PyRtModuleImport kBindings[] = {duvadera::bytestore::kBinding, PYRT_BINDING_END};
    // The functions of kEntryDefs are not on the module yet at this point. Code that runs during
    // this binding can rely on the exported entries and on _CTextPosInfo, but not on those Python
    // functions.
    if (PyRt_BindModules(kBindings) < 0) return -1;
    if (Utf8Text_AddHelperFunctions(m) < 0 || PyRt_AddFunctions(m, kEntryDefs) < 0) return -1;
    // kEntryDefs registers this function only under its underscore name, so the alias has to come
    // after PyRt_AddFunctions.
    return PyRt_AliasAttribute(m, "GetOneByte", "_GetOneByteForPythonCode");
}

}  // namespace
}  // namespace duvadera::utf8text

// A file-level function for PYRT_MODULE to name, since Exec itself sits in an unnamed namespace.
// It passes on Exec's 0 or -1 unchanged.
static int utf8text_exec(PyObject *m) {
    return duvadera::utf8text::Exec(m);
}

PYRT_MODULE(utf8text, "duvadera.utf8text",
            "UTF-8 text positions and conversions between str and UTF-8 bytes.", utf8text_exec)
