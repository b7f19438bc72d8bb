// The layout calculator for every version line, both pointer widths and
// trace-refs builds.  64-bit values are also checked against the installed
// interpreters' own headers by the layout oracle; 32-bit ones are worked out
// from the structures by hand.
#include <gtest/gtest.h>

#include "xpy_c_api.h"

namespace {

// Returns the whole record by value. The local out starts uninitialised, so the tests depend on
// XPy_ComputeLayouts writing the fields they read even for a version without layouts, where they
// expect -1 and not leftover stack contents.
XPy_Layouts compute(int major, int minor, int ptr, int trace_refs = 0) {
    XPy_LayoutTarget target = {major, minor, ptr, trace_refs};
    XPy_Layouts out;
    XPy_ComputeLayouts(&target, &out, 0);
    return out;
}

// One row: four inputs, then the expected offsets in bytes, with -1 for a field that has no offset
// in that version. Rows are filled by position and nearly all members are integers of similar
// size, so reordering members here would shift the expected values without a compile error.
struct FrameCase {
    int major, minor, ptr, trace_refs;
    Py_ssize_t refcnt, type, back, code, builtins, globals, locals, trace, lineno, iblock, stacktop,
        state;
};

TEST(Layouts, FrameOffsets) {
    // Worked row for 2.7 on 64 bits: refcnt 0, type 8 and the variable-size count 16 put back at
    // 24; code, builtins, globals and locals follow in steps of 8; the value stack pointer takes
    // 64, stacktop 72 and trace 80. In trace-refs rows each present offset grows by two pointers,
    // so back is 24 + 16 = 40 on 64 bits and 12 + 8 = 20 on 32 bits.
    const FrameCase cases[] = {
        // 64-bit normal builds.
        {2, 7, 8, 0, 0, 8, 24, 32, 40, 48, 56, 80, 124, 128, 72, -1},
        {3, 3, 8, 0, 0, 8, 24, 32, 40, 48, 56, 80, 124, 128, 72, -1},
        {3, 6, 8, 0, 0, 8, 24, 32, 40, 48, 56, 80, 124, 128, 72, -1},
        {3, 8, 8, 0, 0, 8, 24, 32, 40, 48, 56, 80, 108, 112, 72, -1},
        {3, 10, 8, 0, 0, 8, 24, 32, 40, 48, 56, 72, 100, 104, -1, 108},
        // 3.11 and 3.12 frames have no fields the debugger may read.
        {3, 11, 8, 0, 0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        {3, 12, 8, 0, 0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        // Trace-refs builds: two list pointers before the header.
        {2, 7, 8, 1, 16, 24, 40, 48, 56, 64, 72, 96, 140, 144, 88, -1},
        {3, 10, 8, 1, 16, 24, 40, 48, 56, 64, 72, 88, 116, 120, -1, 124},
        // 32-bit builds.
        {2, 7, 4, 0, 0, 4, 12, 16, 20, 24, 28, 40, 64, 68, 36, -1},
        {2, 7, 4, 1, 8, 12, 20, 24, 28, 32, 36, 48, 72, 76, 44, -1},
        {3, 7, 4, 0, 0, 4, 12, 16, 20, 24, 28, 40, 56, 60, 36, -1},
        {3, 10, 4, 0, 0, 4, 12, 16, 20, 24, 28, 36, 56, 60, -1, 64},
    };
    for (const FrameCase &c : cases) {
        // The failing line is the same for all rows, so this names the row in the failure message.
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " ptr " << c.ptr
                                        << " trace_refs " << c.trace_refs);
        XPy_Layouts l = compute(c.major, c.minor, c.ptr, c.trace_refs);
        // The header offsets are checked for all rows, including 3.11 and 3.12, where the frame
        // part is -1 but the object header is still known.
        EXPECT_EQ(l.pyobject_offsets.refcnt, c.refcnt);
        EXPECT_EQ(l.pyobject_offsets.type, c.type);
        const XPy_FrameOffsets &f = l.frame_offsets;
        EXPECT_EQ(f.back, c.back);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.builtins, c.builtins);
        EXPECT_EQ(f.globals, c.globals);
        EXPECT_EQ(f.locals, c.locals);
        EXPECT_EQ(f.trace, c.trace);
        EXPECT_EQ(f.lineno, c.lineno);
        EXPECT_EQ(f.iblock, c.iblock);
        EXPECT_EQ(f.stacktop, c.stacktop);
        EXPECT_EQ(f.state, c.state);
    }
}

// Expected offsets from three structures in one row: next to cframe belong to the thread state,
// current_frame to the cframe record and eval_frame to the interpreter state. As above, -1 means
// no offset.
struct TStateCase {
    int major, minor, ptr;
    Py_ssize_t next, interp, frame, tracing, use_tracing, c_tracefunc, c_traceobj, thread_id,
        cframe, current_frame, eval_frame;
};

TEST(Layouts, ThreadStateAndInterpreterOffsets) {
    // In 2.7 the thread state starts with next at 0; from 3.6 on a pointer comes before it, so
    // next moves to 8, or to 4 on 32 bits. c_traceobj lies two pointers after c_tracefunc in the
    // rows that have both, for example 48 + 16 = 64 on 64 bits and 28 + 8 = 36 on 32 bits. The
    // 3.11 and 3.12 rows have no frame offset but do have one for cframe.
    const TStateCase cases[] = {
        {2, 7, 8, 0, 8, 16, 28, 32, 48, 64, 144, -1, -1, -1},
        {3, 3, 8, 0, 8, 16, 32, 36, 48, 64, 144, -1, -1, -1},
        {3, 6, 8, 8, 16, 24, 40, 44, 56, 72, 152, -1, -1, 112},
        {3, 7, 8, 8, 16, 24, 44, 48, 64, 80, 176, -1, -1, 464},
        {3, 8, 8, 8, 16, 24, 44, 48, 64, 80, 176, -1, -1, 568},
        {3, 9, 8, 8, 16, 24, 44, 48, 64, 80, 176, -1, -1, -1},
        {3, 10, 8, 8, 16, 24, 44, -1, 64, 80, 176, -1, 8, -1},
        {3, 11, 8, 8, 16, -1, 44, -1, 72, 88, 152, 56, 8, -1},
        {3, 12, 8, 8, 16, -1, 44, -1, 72, 88, 136, 56, 0, -1},
        // Versions without layouts: everything but the object header is -1.
        {3, 13, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
        // 32-bit builds.
        {2, 7, 4, 0, 4, 8, 16, 20, 28, 36, 80, -1, -1, -1},
        {3, 10, 4, 4, 8, 12, 28, -1, 40, 48, 96, -1, 4, -1},
        {3, 12, 4, 4, 8, -1, 32, -1, 48, 56, 80, 40, 0, -1},
    };
    for (const TStateCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " ptr " << c.ptr);
        XPy_Layouts l = compute(c.major, c.minor, c.ptr);
        const XPy_TStateOffsets &s = l.tstate_offsets;
        EXPECT_EQ(s.next, c.next);
        EXPECT_EQ(s.interp, c.interp);
        EXPECT_EQ(s.frame, c.frame);
        EXPECT_EQ(s.tracing, c.tracing);
        EXPECT_EQ(s.use_tracing, c.use_tracing);
        EXPECT_EQ(s.c_tracefunc, c.c_tracefunc);
        EXPECT_EQ(s.c_traceobj, c.c_traceobj);
        EXPECT_EQ(s.thread_id, c.thread_id);
        EXPECT_EQ(s.cframe, c.cframe);
        // These last two come from their own sub-records of the result, not from the thread state
        // offsets in s.
        EXPECT_EQ(l.cframe_offsets.current_frame, c.current_frame);
        EXPECT_EQ(l.interpreter_state_offsets.eval_frame, c.eval_frame);
    }
}

// A null field name asks for the end of the last member, which gives the table's total. The
// expected 220 is not a multiple of 8, so the total is not rounded up to pointer alignment as
// sizeof might be.
TEST(Layouts, ConfigurationTotals) {
    struct Case {
        XPy_LayoutTableId id;
        int ptr;
        Py_ssize_t total;
    } cases[] = {
        {XPY_TABLE_py3d7_core_config_fields, 8, 220},
        {XPY_TABLE_py3d7_main_interpreter_config_fields, 8, 80},
        {XPY_TABLE_py3d8_pyconfig_fields, 8, 360},
        {XPY_TABLE_py3d7_main_interpreter_config_fields, 4, 40},
    };
    // The pointer width is passed twice: as the size of a pointer and as the offset of the type
    // field, which directly follows a pointer-sized refcnt in a normal build.
    for (const Case &c : cases)
        EXPECT_EQ(XPy_FieldOffsetFor(nullptr, XPy_LayoutTemplate(c.id), c.ptr, c.ptr), c.total)
            << c.id;
}

TEST(Layouts, FieldOffsetLookupRules) {
    // The entry with a null name ends a table. With no members the total is 0, while a named
    // lookup answers -1, so 0 cannot be mistaken for "not found".
    const XPy_FieldWithSize empty[] = {{nullptr, 0}};
    EXPECT_EQ(XPy_FieldOffsetFor(nullptr, empty, 8, 8), 0);
    EXPECT_EQ(XPy_FieldOffsetFor("x", empty, 8, 8), -1);

    // A char then an int is padded to 4, an int then a pointer to 8; no padding
    // after the last member.
    const XPy_FieldWithSize mixed[] = {
        {"c", XPY_SZ_CHAR}, {"i", XPY_SZ_INT}, {"p", XPY_SZ_PTR}, {"d", XPY_SZ_CHAR}, {nullptr, 0}};
    // On 64 bits c is at 0, i at 4, p at 8 and d at 16, so the total is 17 where sizeof would give
    // 24. With 4-byte pointers p is still at 8, because i already ends there.
    EXPECT_EQ(XPy_FieldOffsetFor("i", mixed, 8, 8), 4);
    EXPECT_EQ(XPy_FieldOffsetFor("p", mixed, 8, 8), 8);
    EXPECT_EQ(XPy_FieldOffsetFor("p", mixed, 4, 4), 8);
    EXPECT_EQ(XPy_FieldOffsetFor(nullptr, mixed, 8, 8), 17);
    EXPECT_EQ(XPy_FieldOffsetFor("missing", mixed, 8, 8), -1);

    // An object header needs the type offset; an unknown size stops the walk.
    const XPy_FieldWithSize headed[] = {{"<PyObject_HEAD>", 0}, {"x", XPY_SZ_PTR}, {nullptr, 0}};
    // The header ends one pointer after the type offset: 8 + 8 = 16.
    EXPECT_EQ(XPy_FieldOffsetFor("x", headed, 8, 8), 16);
    // A type offset of 0 counts as unknown, since the type never comes first in an object.
    EXPECT_EQ(XPy_FieldOffsetFor("x", headed, 8, 0), -1);
    const XPy_FieldWithSize unknown[] = {{"a", XPY_SZ_UNKNOWN}, {"b", XPY_SZ_INT}, {nullptr, 0}};
    EXPECT_EQ(XPy_FieldOffsetFor("b", unknown, 8, 8), -1);
    // The unknown member itself is refused too, although it would start at 0.
    EXPECT_EQ(XPy_FieldOffsetFor("a", unknown, 8, 8), -1);
}

TEST(Layouts, ModuleDefinitionOffsets) {
    const XPy_FieldWithSize *def = XPy_LayoutTemplate(XPY_TABLE_py3_mod_def_fields);
    // The 16-byte header and the init, index and copy members of the base take 40 bytes, so m_name
    // comes next.
    EXPECT_EQ(XPy_FieldOffsetFor("m_name", def, 8, 8), 40);
    EXPECT_EQ(XPy_FieldOffsetFor("m_slots", def, 8, 8), 72);
    EXPECT_EQ(XPy_FieldOffsetFor("m_free", def, 8, 8), 96);
    // With the type at 24 the header ends at 32 and not at 16, which moves m_name from 40 to 56.
    EXPECT_EQ(XPy_FieldOffsetFor("m_name", def, 8, 24), 56);  // trace-refs head
}

TEST(Binding, OnlyVersionsWithLayoutsAreSupported) {
    // The rows sit on both sides of each limit: 2.5 and 2.6 at the lower end, 3.12 and 3.13 at the
    // upper end, plus zero and negative numbers.
    struct Case {
        int major, minor, supported;
    } cases[] = {{2, 5, 0},  {2, 6, 1},  {2, 7, 1}, {3, 0, 1}, {3, 6, 1},   {3, 12, 1},
                 {3, 13, 0}, {3, 14, 0}, {4, 0, 0}, {0, 0, 0}, {-1, -1, 0}, {1, 6, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(XPy_VersionHasLayouts(c.major, c.minor), c.supported)
            << c.major << "." << c.minor;
}

// Depends on the test program itself having no interpreter loaded, and leaves the failure flag set
// in the global record.
TEST(Binding, ProcessWithoutInterpreterIsRefused) {
    // GoogleTest allows one stderr capture at a time, so each capture is collected before the next
    // one starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(XPy_Initialize(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Failed to find module init function\n");
    EXPECT_EQ(global_XPy_C_API_Data.failed_to_initialize, 1);
    EXPECT_EQ(global_XPy_C_API_Data.initialized, 0);
    EXPECT_EQ(global_XPy_C_API_Data.PyDict_New, nullptr);
    // Still unbound: a later call tries again and fails the same way.
    testing::internal::CaptureStderr();
    EXPECT_EQ(XPy_Initialize(), -1);
    testing::internal::GetCapturedStderr();
}

TEST(Binding, MissingRequiredSymbolsRefuseTheInterpreter) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(XPy_InitializeWithDllPtr(XPY_FAKE_PYTHON), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("GetPtr() failed for Py_BuildValue\n"), std::string::npos) << err;
    EXPECT_NE(err.find("GetPtr() failed for PyBytes_AsString\n"), std::string::npos) << err;
    EXPECT_NE(err.find("required symbols missing"), std::string::npos) << err;
    EXPECT_EQ(err.find("PyString_AsString"), std::string::npos)
        << "Python 2 names are not looked up on 3";
    EXPECT_EQ(global_XPy_C_API_Data.failed_to_initialize, 1);
    EXPECT_EQ(global_XPy_C_API_Data.initialized, 0);
    // Functions with fallbacks got them; optional ones stay empty.
    EXPECT_EQ(global_XPy_C_API_Data.PyFrame_GetCode, &Backup_PyFrame_GetCode);
    EXPECT_EQ(global_XPy_C_API_Data._PyCode_GetExtra, &Backup_PyUnstable_Code_GetExtra);
    EXPECT_EQ(global_XPy_C_API_Data._PyUnicode_AsString, &Backup_PyUnicode_AsString);
    EXPECT_EQ(global_XPy_C_API_Data.PyFrame_GetBack, nullptr);
    // A symbol that was found stays bound even though the interpreter was refused, so a non-null
    // pointer does not prove that binding succeeded; the initialized flag does.
    EXPECT_NE(global_XPy_C_API_Data.PyModule_Create2, nullptr);
    // The record is shared by the whole test program, so the half-bound pointers and the failure
    // flag are wiped before another test can see them.
    global_XPy_C_API_Data = XPy_C_API_Data();
}

}  // namespace
