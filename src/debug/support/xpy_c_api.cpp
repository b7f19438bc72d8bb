// Run-time binding to the host interpreter's C API, and the per-version
// layouts of the private structures the debugger reads.
#include "xpy_c_api.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Finds the running interpreter's functions, types and exceptions by symbol name, and works out
// where private members lie in its frame, thread-state and interpreter-state structures, so that
// one build can serve several Python versions. The results go into this one global record, which
// the wrappers and the Backup_ functions further down read. XPy_InitializeWithDllPtr fixes the
// order: bind the symbols, read the version, refuse a version without templates, then compute the
// offsets. An offset of -1 means that the member is not available for this version, and code that
// reads through an offset depends on that being ruled out first.
XPy_C_API_Data global_XPy_C_API_Data;

namespace {

XPy_C_API_Data &api = global_XPy_C_API_Data;

// ---------------------------------------------------------------------------
// Layout templates: the leading members of each interpreter structure, up to
// the last one the debugger needs, with the interpreter's member names.

constexpr Py_ssize_t P = XPY_SZ_PTR;
// Like P and B, this stands for a kind of member rather than a byte count. entry_size turns the
// kinds into bytes for the target's pointer size, so the same tables serve 32-bit and 64-bit
// layouts.
constexpr Py_ssize_t I = XPY_SZ_INT;
constexpr Py_ssize_t B = XPY_SZ_CHAR;
// Both markers below are negative, so they must be translated by entry_size before the offset walk
// looks at them: a size of zero or less ends that walk with -1.
constexpr Py_ssize_t P2 = -1003;  // two pointers (a wide-string list)
constexpr Py_ssize_t P4 = -1004;  // four pointers (an exception-state record)
// Marks a nested structure whose size has to be worked out from its own table first.
// compute_eval_frame replaces it in a copy of the table before looking for members that lie behind
// it.
constexpr Py_ssize_t kSizeUnknown = XPY_SZ_UNKNOWN;

// The two head markers are recognised by their text in entry_size, which is why the tables give
// them size 0: the number is not used. Their real size depends on whether the build keeps extra
// pointers in front of the reference count.
const char kObjectHead[] = "<PyObject_HEAD>";
const char kVarObjectHead[] = "<PyObject_VAR_HEAD>";

// Has no head marker, so it can be measured before the type offset is known. With 8-byte pointers
// it gives 0 for ob_refcnt and 8 for ob_type; the two extra pointers of a trace-refs build are
// added by the callers.
const XPy_FieldWithSize pyobject_fields[] = {{"ob_refcnt", P}, {"ob_type", P}, {nullptr, 0}};

// Used for Python 2 and for 3.0 to 3.3. With 8-byte pointers and a plain build the head takes 24
// bytes, so f_back is at 24, f_code at 32, f_trace at 80 and f_lineno at 124. The order of the
// rows is the layout, so a row moved or dropped shifts the ones behind it.
const XPy_FieldWithSize frame_fields_pre_py3d4[] = {
    {kVarObjectHead, 0}, {"f_back", P},     {"f_code", P},       {"f_builtins", P},
    {"f_globals", P},    {"f_locals", P},   {"f_valuestack", P}, {"f_stacktop", P},
    {"f_trace", P},      {"f_exc_type", P}, {"f_exc_value", P},  {"f_exc_traceback", P},
    {"f_tstate", P},     {"f_lasti", I},    {"f_lineno", I},     {"f_iblock", I},
    {nullptr, 0}};

// Used for 3.4 to 3.6. f_gen takes the place of f_tstate and has the same size, so the offsets
// come out as in the table above.
const XPy_FieldWithSize frame_fields_py3d4[] = {
    {kVarObjectHead, 0}, {"f_back", P},     {"f_code", P},       {"f_builtins", P},
    {"f_globals", P},    {"f_locals", P},   {"f_valuestack", P}, {"f_stacktop", P},
    {"f_trace", P},      {"f_exc_type", P}, {"f_exc_value", P},  {"f_exc_traceback", P},
    {"f_gen", P},        {"f_lasti", I},    {"f_lineno", I},     {"f_iblock", I},
    {nullptr, 0}};

// Used for 3.7 to 3.9. The two one-byte flags sit at 88 and 89 on a 64-bit build, and f_gen is
// then rounded up from 90 to 96, which puts f_lineno at 108.
const XPy_FieldWithSize frame_fields_py3d7[] = {
    {kVarObjectHead, 0}, {"f_back", P},        {"f_code", P},          {"f_builtins", P},
    {"f_globals", P},    {"f_locals", P},      {"f_valuestack", P},    {"f_stacktop", P},
    {"f_trace", P},      {"f_trace_lines", B}, {"f_trace_opcodes", B}, {"f_gen", P},
    {"f_lasti", I},      {"f_lineno", I},      {"f_iblock", I},        {nullptr, 0}};

// There is no f_stacktop here; f_stackdepth and the closing f_state byte are present instead. That
// is why XPy_ComputeLayouts asks for f_state on 3.10 and for f_stacktop before it. On a 64-bit
// build f_trace moves to 72, f_lineno to 100 and f_state to 108.
const XPy_FieldWithSize frame_fields_py3d10[] = {
    {kVarObjectHead, 0}, {"f_back", P},        {"f_code", P},          {"f_builtins", P},
    {"f_globals", P},    {"f_locals", P},      {"f_valuestack", P},    {"f_trace", P},
    {"f_stackdepth", I}, {"f_trace_lines", B}, {"f_trace_opcodes", B}, {"f_gen", P},
    {"f_lasti", I},      {"f_lineno", I},      {"f_iblock", I},        {"f_state", B},
    {nullptr, 0}};

// The leading byte pushes current_frame to the next pointer boundary, so it is at offset 8 on a
// 64-bit build.
const XPy_FieldWithSize py3d10_cframe_fields[] = {
    {"use_tracing", B}, {"current_frame", P}, {"previous", P}, {nullptr, 0}};

// Without the leading flag byte current_frame is the first member, at offset 0, so the table for
// the earlier versions cannot be reused for 3.12.
const XPy_FieldWithSize py3d12_cframe_fields[] = {
    {"current_frame", P}, {"previous", P}, {nullptr, 0}};

// Begins with next; there is no prev link. On a 64-bit build the three ints after frame fill 24 to
// 35, four bytes of padding follow, and c_tracefunc lands at 48 and c_traceobj at 64. thread_id is
// the last member needed, at 144.
const XPy_FieldWithSize py2_tstate_fields[] = {{"next", P},
                                               {"interp", P},
                                               {"frame", P},
                                               {"recursion_depth", I},
                                               {"tracing", I},
                                               {"use_tracing", I},
                                               {"c_profilefunc", P},
                                               {"c_tracefunc", P},
                                               {"c_profileobj", P},
                                               {"c_traceobj", P},
                                               {"curexc_type", P},
                                               {"curexc_value", P},
                                               {"curexc_traceback", P},
                                               {"exc_type", P},
                                               {"exc_value", P},
                                               {"exc_traceback", P},
                                               {"dict", P},
                                               {"tick_counter", I},
                                               {"gilstate_counter", I},
                                               {"async_exc", P},
                                               {"thread_id", P},
                                               {nullptr, 0}};

// Used for 3.0 to 3.3. The two flag bytes at 28 and 29 are followed by two bytes of padding, which
// puts tracing at 32 and use_tracing at 36. From c_profilefunc at 40 onwards the offsets match the
// Python 2 table.
const XPy_FieldWithSize py3d0_tstate_fields[] = {{"next", P},
                                                 {"interp", P},
                                                 {"frame", P},
                                                 {"recursion_depth", I},
                                                 {"overflowed", B},
                                                 {"recursion_critical", B},
                                                 {"tracing", I},
                                                 {"use_tracing", I},
                                                 {"c_profilefunc", P},
                                                 {"c_tracefunc", P},
                                                 {"c_profileobj", P},
                                                 {"c_traceobj", P},
                                                 {"curexc_type", P},
                                                 {"curexc_value", P},
                                                 {"curexc_traceback", P},
                                                 {"exc_type", P},
                                                 {"exc_value", P},
                                                 {"exc_traceback", P},
                                                 {"dict", P},
                                                 {"tick_counter", I},
                                                 {"gilstate_counter", I},
                                                 {"async_exc", P},
                                                 {"thread_id", P},
                                                 {nullptr, 0}};

// Used for 3.4 to 3.6. The new prev link at the front moves next to 8, interp to 16 and frame to
// 24 on a 64-bit build. tick_counter is gone, so only one int stands before async_exc, but
// rounding gives that pair of rows the same total space.
const XPy_FieldWithSize py3d4_tstate_fields[] = {{"prev", P},
                                                 {"next", P},
                                                 {"interp", P},
                                                 {"frame", P},
                                                 {"recursion_depth", I},
                                                 {"overflowed", B},
                                                 {"recursion_critical", B},
                                                 {"tracing", I},
                                                 {"use_tracing", I},
                                                 {"c_profilefunc", P},
                                                 {"c_tracefunc", P},
                                                 {"c_profileobj", P},
                                                 {"c_traceobj", P},
                                                 {"curexc_type", P},
                                                 {"curexc_value", P},
                                                 {"curexc_traceback", P},
                                                 {"exc_type", P},
                                                 {"exc_value", P},
                                                 {"exc_traceback", P},
                                                 {"dict", P},
                                                 {"gilstate_counter", I},
                                                 {"async_exc", P},
                                                 {"thread_id", P},
                                                 {nullptr, 0}};

// Used for 3.7 to 3.9. stackcheck_counter moves tracing to 44 and use_tracing to 48, and
// c_tracefunc to 64. exc_state is a record of four pointers stored inline, so it takes 32 bytes
// from 112 and exc_info follows at 144.
const XPy_FieldWithSize py3d7_tstate_fields[] = {{"prev", P},
                                                 {"next", P},
                                                 {"interp", P},
                                                 {"frame", P},
                                                 {"recursion_depth", I},
                                                 {"overflowed", B},
                                                 {"recursion_critical", B},
                                                 {"stackcheck_counter", I},
                                                 {"tracing", I},
                                                 {"use_tracing", I},
                                                 {"c_profilefunc", P},
                                                 {"c_tracefunc", P},
                                                 {"c_profileobj", P},
                                                 {"c_traceobj", P},
                                                 {"curexc_type", P},
                                                 {"curexc_value", P},
                                                 {"curexc_traceback", P},
                                                 {"exc_state", P4},
                                                 {"exc_info", P},
                                                 {"dict", P},
                                                 {"gilstate_counter", I},
                                                 {"async_exc", P},
                                                 {"thread_id", P},
                                                 {nullptr, 0}};

// Neither use_tracing nor overflowed has a row here: the first moved into the record that cframe
// points to. Looking up those two names gives -1, which is an expected answer for this version and
// is not reported.
const XPy_FieldWithSize py3d10_tstate_fields[] = {{"prev", P},
                                                  {"next", P},
                                                  {"interp", P},
                                                  {"frame", P},
                                                  {"recursion_depth", I},
                                                  {"recursion_headroom", I},
                                                  {"stackcheck_counter", I},
                                                  {"tracing", I},
                                                  {"cframe", P},
                                                  {"c_profilefunc", P},
                                                  {"c_tracefunc", P},
                                                  {"c_profileobj", P},
                                                  {"c_traceobj", P},
                                                  {"curexc_type", P},
                                                  {"curexc_value", P},
                                                  {"curexc_traceback", P},
                                                  {"exc_state", P4},
                                                  {"exc_info", P},
                                                  {"dict", P},
                                                  {"gilstate_counter", I},
                                                  {"async_exc", P},
                                                  {"thread_id", P},
                                                  {nullptr, 0}};

// The frame member is gone; the current frame is reached through cframe, at 56 on a 64-bit build,
// and then through the offset kept in cframe_offsets. The recursion counter is split into a
// remaining count at 32 and a limit at 36.
const XPy_FieldWithSize py3d11_tstate_fields[] = {{"prev", P},
                                                  {"next", P},
                                                  {"interp", P},
                                                  {"_initialized", I},
                                                  {"_static", I},
                                                  {"recursion_remaining", I},
                                                  {"recursion_limit", I},
                                                  {"recursion_headroom", I},
                                                  {"tracing", I},
                                                  {"tracing_what", I},
                                                  {"cframe", P},
                                                  {"c_profilefunc", P},
                                                  {"c_tracefunc", P},
                                                  {"c_profileobj", P},
                                                  {"c_traceobj", P},
                                                  {"curexc_type", P},
                                                  {"curexc_value", P},
                                                  {"curexc_traceback", P},
                                                  {"exc_info", P},
                                                  {"dict", P},
                                                  {"gilstate_counter", I},
                                                  {"async_exc", P},
                                                  {"thread_id", P},
                                                  {nullptr, 0}};

// The recursion members carry a py_ prefix here, so they need other lookup names than in 3.11.
// With status as the one int before them they sit at 28 and 32, and a single current_exception
// replaces the three curexc_ members.
const XPy_FieldWithSize py3d12_tstate_fields[] = {{"prev", P},
                                                  {"next", P},
                                                  {"interp", P},
                                                  {"status", I},
                                                  {"py_recursion_remaining", I},
                                                  {"py_recursion_limit", I},
                                                  {"c_recursion_remaining", I},
                                                  {"recursion_headroom", I},
                                                  {"tracing", I},
                                                  {"what_event", I},
                                                  {"cframe", P},
                                                  {"c_profilefunc", P},
                                                  {"c_tracefunc", P},
                                                  {"c_profileobj", P},
                                                  {"c_traceobj", P},
                                                  {"current_exception", P},
                                                  {"exc_info", P},
                                                  {"dict", P},
                                                  {"gilstate_counter", I},
                                                  {"async_exc", P},
                                                  {"thread_id", P},
                                                  {nullptr, 0}};

// Holds no nested structure of unknown size, so eval_frame can be looked up directly. With 8-byte
// pointers it comes out at 112: the three ints end at 92, builtins_copy is rounded up to 96 and
// import_func takes 104.
const XPy_FieldWithSize py3d6_interpreter_state_fields[] = {{"next", P},
                                                            {"tstate_head", P},
                                                            {"modules", P},
                                                            {"modules_by_index", P},
                                                            {"sysdict", P},
                                                            {"builtins", P},
                                                            {"importlib", P},
                                                            {"codec_search_path", P},
                                                            {"codec_search_cache", P},
                                                            {"codec_error_registry", P},
                                                            {"codecs_initialized", I},
                                                            {"fscodec_initialized", I},
                                                            {"dlopenflags", I},
                                                            {"builtins_copy", P},
                                                            {"import_func", P},
                                                            {"eval_frame", P},
                                                            {nullptr, 0}};

// The two configuration structures are stored inline ahead of eval_frame. As long as their sizes
// are unknown the walk stops at core_config and gives -1 for the members behind it, so this table
// must be completed in a copy before use.
const XPy_FieldWithSize py3d7_interpreter_state_fields[] = {{"next", P},
                                                            {"tstate_head", P},
                                                            {"id", P},
                                                            {"id_refcount", P},
                                                            {"id_mutex", P},
                                                            {"modules", P},
                                                            {"modules_by_index", P},
                                                            {"sysdict", P},
                                                            {"builtins", P},
                                                            {"importlib", P},
                                                            {"check_interval", I},
                                                            {"num_threads", P},
                                                            {"pythread_stacksize", P},
                                                            {"codec_search_path", P},
                                                            {"codec_search_cache", P},
                                                            {"codec_error_registry", P},
                                                            {"codecs_initialized", I},
                                                            {"fscodec_initialized", I},
                                                            {"core_config", kSizeUnknown},
                                                            {"config", kSizeUnknown},
                                                            {"dlopenflags", I},
                                                            {"builtins_copy", P},
                                                            {"import_func", P},
                                                            {"eval_frame", P},
                                                            {nullptr, 0}};

// fscodec is written out as its three pointers, which leaves config as the one nested structure to
// be measured. On a 64-bit build config starts at 176.
const XPy_FieldWithSize py3d8_interpreter_state_fields[] = {{"next", P},
                                                            {"tstate_head", P},
                                                            {"id", P},
                                                            {"id_refcount", P},
                                                            {"requires_idref", I},
                                                            {"id_mutex", P},
                                                            {"finalizing", I},
                                                            {"modules", P},
                                                            {"modules_by_index", P},
                                                            {"sysdict", P},
                                                            {"builtins", P},
                                                            {"importlib", P},
                                                            {"check_interval", I},
                                                            {"num_threads", P},
                                                            {"pythread_stacksize", P},
                                                            {"codec_search_path", P},
                                                            {"codec_search_cache", P},
                                                            {"codec_error_registry", P},
                                                            {"codecs_initialized", I},
                                                            {"fscodec.encoding", P},
                                                            {"fscodec.errors", P},
                                                            {"fscodec.error_handler", P},
                                                            {"config", kSizeUnknown},
                                                            {"dlopenflags", I},
                                                            {"dict", P},
                                                            {"builtins_copy", P},
                                                            {"import_func", P},
                                                            {"eval_frame", P},
                                                            {nullptr, 0}};

// Needed for its total size alone. With 8-byte pointers the members end at 220, because
// _disable_importlib is a lone int at 216. The missing tail padding does no harm, since the
// structure that follows is rounded up to a pointer boundary, from 356 to 360.
const XPy_FieldWithSize py3d7_core_config_fields[] = {{"install_signal_handlers", I},
                                                      {"ignore_environment", I},
                                                      {"use_hash_seed", I},
                                                      {"hash_seed", P},
                                                      {"allocator", P},
                                                      {"dev_mode", I},
                                                      {"faulthandler", I},
                                                      {"tracemalloc", I},
                                                      {"import_time", I},
                                                      {"show_ref_count", I},
                                                      {"show_alloc_count", I},
                                                      {"dump_refs", I},
                                                      {"malloc_stats", I},
                                                      {"coerce_c_locale", I},
                                                      {"coerce_c_locale_warn", I},
                                                      {"utf8_mode", I},
                                                      {"program_name", P},
                                                      {"argc", I},
                                                      {"argv", P},
                                                      {"program", P},
                                                      {"nxoption", I},
                                                      {"xoptions", P},
                                                      {"nwarnoption", I},
                                                      {"warnoptions", P},
                                                      {"module_search_path_env", P},
                                                      {"home", P},
                                                      {"nmodule_search_path", I},
                                                      {"module_search_paths", P},
                                                      {"executable", P},
                                                      {"prefix", P},
                                                      {"base_prefix", P},
                                                      {"exec_prefix", P},
                                                      {"base_exec_prefix", P},
                                                      {"_disable_importlib", I},
                                                      {nullptr, 0}};

// Measured for its total as well: the int at the front is padded to 8 bytes and nine pointers
// follow, which makes 80 bytes on a 64-bit build.
const XPy_FieldWithSize py3d7_main_interpreter_config_fields[] = {{"install_signal_handlers", I},
                                                                  {"argv", P},
                                                                  {"executable", P},
                                                                  {"prefix", P},
                                                                  {"base_prefix", P},
                                                                  {"exec_prefix", P},
                                                                  {"base_exec_prefix", P},
                                                                  {"warnoptions", P},
                                                                  {"xoptions", P},
                                                                  {"module_search_path", P},
                                                                  {nullptr, 0}};

// The POSIX members only (the two Windows-only ints are absent here).
const XPy_FieldWithSize py3d8_pyconfig_fields[] = {{"_config_init", I},
                                                   {"isolated", I},
                                                   {"use_environment", I},
                                                   {"dev_mode", I},
                                                   {"install_signal_handlers", I},
                                                   {"use_hash_seed", I},
                                                   {"hash_seed", P},
                                                   {"faulthandler", I},
                                                   {"tracemalloc", I},
                                                   {"import_time", I},
                                                   {"show_ref_count", I},
                                                   {"show_alloc_count", I},
                                                   {"dump_refs", I},
                                                   {"malloc_stats", I},
                                                   {"filesystem_encoding", P},
                                                   {"filesystem_errors", P},
                                                   {"pycache_prefix", P},
                                                   {"parse_argv", I},
                                                   {"argv", P2},
                                                   {"program_name", P},
                                                   {"xoptions", P2},
                                                   {"warnoptions", P2},
                                                   {"site_import", I},
                                                   {"bytes_warning", I},
                                                   {"inspect", I},
                                                   {"interactive", I},
                                                   {"optimization_level", I},
                                                   {"parser_debug", I},
                                                   {"write_bytecode", I},
                                                   {"verbose", I},
                                                   {"quiet", I},
                                                   {"user_site_directory", I},
                                                   {"configure_c_stdio", I},
                                                   {"buffered_stdio", I},
                                                   {"stdio_encoding", P},
                                                   {"stdio_errors", P},
                                                   {"check_hash_pycs_mode", P},
                                                   {"pathconfig_warnings", I},
                                                   {"pythonpath_env", P},
                                                   {"home", P},
                                                   {"module_search_paths_set", I},
                                                   {"module_search_paths", P2},
                                                   {"executable", P},
                                                   {"base_executable", P},
                                                   {"prefix", P},
                                                   {"base_prefix", P},
                                                   {"exec_prefix", P},
                                                   {"base_exec_prefix", P},
                                                   {"skip_source_first_line", I},
                                                   {"run_command", P},
                                                   {"run_module", P},
                                                   {"run_filename", P},
                                                   {"_install_importlib", I},
                                                   {"_init_main", I},
                                                   {nullptr, 0}};

// Offsets for CreatePy3ModuleDef, which writes a definition by member name. On a plain 64-bit
// build the head takes 16 bytes, m_name is at 40, m_methods at 64, m_slots at 72 and m_free at 96.
// A trace-refs build shifts them all by 16.
const XPy_FieldWithSize py3_mod_def_fields[] = {
    {kObjectHead, 0}, {"m_base.m_init", P}, {"m_base.m_index", P}, {"m_base.m_copy", P},
    {"m_name", P},    {"m_doc", P},         {"m_size", P},         {"m_methods", P},
    {"m_slots", P},   {"m_traverse", P},    {"m_clear", P},        {"m_free", P},
    {nullptr, 0}};

// Indexed directly by XPy_LayoutTableId, so the rows must stay in the order of that enumeration. A
// new table needs its enumerator and its row at the same position, or XPy_LayoutTemplate hands out
// the wrong layout without an error.
const XPy_FieldWithSize *const kTemplates[XPY_TABLE_COUNT] = {
    pyobject_fields,
    frame_fields_pre_py3d4,
    frame_fields_py3d4,
    frame_fields_py3d7,
    frame_fields_py3d10,
    py3d10_cframe_fields,
    py3d12_cframe_fields,
    py2_tstate_fields,
    py3d0_tstate_fields,
    py3d4_tstate_fields,
    py3d7_tstate_fields,
    py3d10_tstate_fields,
    py3d11_tstate_fields,
    py3d12_tstate_fields,
    py3d6_interpreter_state_fields,
    py3d7_interpreter_state_fields,
    py3d8_interpreter_state_fields,
    py3d7_core_config_fields,
    py3d7_main_interpreter_config_fields,
    py3d8_pyconfig_fields,
    py3_mod_def_fields,
};

// Byte size of one entry for a target; 0 or less when it cannot be known.
Py_ssize_t entry_size(const XPy_FieldWithSize &field, int pointer_size, Py_ssize_t type_offset) {
    // An object head ends with the type pointer, so its size is the type offset plus one pointer:
    // 8 + 8 = 16 normally and 24 + 8 = 32 with trace refs. A type offset of zero or less means it
    // has not been set yet, and the size is refused.
    if (strcmp(field.name, kObjectHead) == 0)
        return type_offset > 0 ? type_offset + pointer_size : -1;
    // A variable-size head has the item count after the type pointer, hence one pointer more: 8 +
    // 16 = 24 on a plain 64-bit build.
    if (strcmp(field.name, kVarObjectHead) == 0)
        return type_offset > 0 ? type_offset + 2 * pointer_size : -1;
    // The head markers must have been dealt with by now, because their size column of 0 would come
    // out of this switch as an unusable size.
    switch (field.size) {
    case XPY_SZ_PTR:
        return pointer_size;
    case XPY_SZ_INT:
        return 4;
    case XPY_SZ_CHAR:
        return 1;
    // The pair and the record of four are treated as one block of pointers. Their alignment is
    // still that of a single pointer, because the offset walk caps the alignment at the pointer
    // size.
    case P2:
        return 2 * pointer_size;
    case P4:
        return 4 * pointer_size;
    // A positive number is a byte count written by set_size and passes through unchanged. An
    // unknown marker also passes through, and has to be zero or less to make the walk fail.
    default:
        return field.size;
    }
}

// Looks a name up for the offset calculators and prints the miss when asked. The -1 is returned in
// both cases, so reporting does not change what the caller has to handle.
Py_ssize_t lookup(const char *name, const XPy_FieldWithSize *table, int pointer_size,
                  Py_ssize_t type_offset, int report) {
    Py_ssize_t offset = XPy_FieldOffsetFor(name, table, pointer_size, type_offset);
    if (offset == -1 && report)
        fprintf(stderr, "Unable to find field offset for: %s\n", name ? name : "");
    return offset;
}

// Total unpadded size of a table, or -1.
Py_ssize_t total_size(const XPy_FieldWithSize *table, int pointer_size, Py_ssize_t type_offset,
                      int report) {
    // An empty name asks the walk for the end of the last member instead of the start of a named
    // one. The result has no tail padding.
    Py_ssize_t total = XPy_FieldOffsetFor(nullptr, table, pointer_size, type_offset);
    if (total == -1 && report) fprintf(stderr, "Unable to find size of all fields\n");
    return total;
}

// Copies a template into `out` (capacity `cap`) so unknown sizes can be set.
void copy_table(const XPy_FieldWithSize *table, XPy_FieldWithSize *out, size_t cap) {
    // The loop stops one short of `cap`, which keeps room for the closing empty row. A template
    // with more rows than that is cut off without a message, so the buffer has to be larger than
    // the table: the callers pass 64 and the longest table copied has 28 named rows.
    size_t i = 0;
    for (; table[i].name && i + 1 < cap; i++) out[i] = table[i];
    out[i] = {nullptr, 0};
}

// Must be given a copy, since the templates are constant and shared. A name that is not in the
// table changes nothing, and the later lookup then fails on the size that is still unknown.
void set_size(XPy_FieldWithSize *table, const char *name, Py_ssize_t size) {
    for (; table->name; table++)
        if (strcmp(table->name, name) == 0) table->size = size;
}

// Finds eval_frame for 3.6 to 3.8, where it is a plain member of the interpreter state. Other
// versions give -1, which makes the direct accessors refuse to work.
Py_ssize_t compute_eval_frame(const XPy_LayoutTarget &t, Py_ssize_t type_offset, int report) {
    if (t.major_version != 3) return -1;
    int ps = t.pointer_size;
    XPy_FieldWithSize table[64];
    switch (t.minor_version) {
    case 6:
        return lookup("eval_frame", py3d6_interpreter_state_fields, ps, type_offset, report);
    // Both inline structures are measured first and written into a copy. On a plain 64-bit build
    // core_config starts at 136 and takes 220 bytes, config starts at 360 and takes 80,
    // dlopenflags follows at 440, and eval_frame comes out at 464.
    case 7: {
        Py_ssize_t core = total_size(py3d7_core_config_fields, ps, type_offset, report);
        Py_ssize_t main = total_size(py3d7_main_interpreter_config_fields, ps, type_offset, report);
        if (core == -1 || main == -1) return -1;
        copy_table(py3d7_interpreter_state_fields, table, 64);
        set_size(table, "core_config", core);
        set_size(table, "config", main);
        return lookup("eval_frame", table, ps, type_offset, report);
    }
    // Here one structure has to be measured. It takes 360 bytes on a 64-bit build, so config
    // covers 176 to 535, dlopenflags is at 536 and eval_frame at 568.
    case 8: {
        Py_ssize_t config = total_size(py3d8_pyconfig_fields, ps, type_offset, report);
        if (config == -1) return -1;
        copy_table(py3d8_interpreter_state_fields, table, 64);
        set_size(table, "config", config);
        return lookup("eval_frame", table, ps, type_offset, report);
    }
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Symbol lookup.

void *lookup_symbol(const char *dll_name, const char *symbol) {
    // With an empty name dlopen gives a handle for the running program, which also searches the
    // libraries loaded with it. That is how XPy_Initialize finds the interpreter without knowing
    // its file name.
    void *handle = dlopen(dll_name, RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) return nullptr;
    void *address = dlsym(handle, symbol);
    // Gives back the reference just taken. The address found stays usable only while something
    // else keeps the library loaded, which holds for the interpreter that is running this code.
    dlclose(handle);
    return address;
}

// Reset by XPy_InitializeGlobalData before it binds anything and tested at its end. Counting
// instead of stopping at the first miss lets one run print the name of each missing symbol.
int gMissingRequired;  // required symbols missed by the binding in progress

void *get_required(const char *dll_name, const char *symbol) {
    void *p = GetPtr(dll_name, symbol);
    if (!p) gMissingRequired++;
    return p;
}

// Writes `text` to standard error and raises RuntimeError with it.
void report(const char *text) {
    fputs(text, stderr);
    if (api.PyErr_SetString && api.PyExc_RuntimeError)
        api.PyErr_SetString(api.PyExc_RuntimeError, text);
}

// Offsets are in bytes, so the base is treated as a char pointer. The caller must have ruled out
// an offset of -1, which would point just before the structure.
char *field_ptr(void *base, Py_ssize_t offset) {
    return static_cast<char *>(base) + offset;
}

// Reads an object pointer out of a structure and returns a new reference that the caller must
// release. Empty comes back for an offset of -1, for an empty base and for an empty member, so the
// result does not tell these apart.
PyObject *get_object_field_new_ref(void *base, Py_ssize_t offset) {
    if (offset == -1 || !base) return nullptr;
    PyObject *value = *reinterpret_cast<PyObject **>(field_ptr(base, offset));
    XPy_XINCREF(value);
    return value;
}

// Frame field for GetLocals/GetGlobals/GetBuiltins: an empty field gives None.
PyObject *get_frame_dict_field(PyFrameObject *frame, Py_ssize_t offset) {
    // An offset of -1 gives empty rather than None, so a version without this member can be told
    // from a frame whose member is empty. The frame itself is not tested and must not be empty.
    if (offset == -1) return nullptr;
    PyObject *value = *reinterpret_cast<PyObject **>(field_ptr(frame, offset));
    return XPy_NewRef(value ? value : api.Py_None);
}

// Leaves an exception for the import machinery after a failed start. If binding stopped before
// PyErr_SetString was found there is no way to raise one, and the message on standard error has to
// do.
void set_import_error(const char *text) {
    if (!api.PyErr_SetString) return;
    PyObject *exc = api.PyExc_ImportError ? api.PyExc_ImportError : api.PyExc_RuntimeError;
    if (exc) api.PyErr_SetString(exc, text);
}

// The current thread state, or empty when there is none (PyThreadState_Get
// would end the process instead).
PyThreadState *current_tstate_or_null() {
    // The lookup is done once and its outcome kept, also when the symbol is missing. The first
    // call must therefore come after api.dll_ptr is set, or the search would run against the wrong
    // library for good.
    static PyThreadState *(*unchecked)() = nullptr;
    static bool looked_up = false;
    if (!looked_up) {
        unchecked = reinterpret_cast<PyThreadState *(*)()>(
            GetPtrNullOk(api.dll_ptr, "_PyThreadState_UncheckedGet"));
        looked_up = true;
    }
    // The unchecked function returns empty when the thread has no state. The replacement has no
    // such answer, so on an interpreter without the unchecked one the calling thread needs a
    // thread state.
    return unchecked ? unchecked() : api.PyThreadState_Get();
}

// Follows the interp member of the current thread state. The eval-frame accessors rely on the
// empty result when the offset is unknown, the API is not bound yet or the thread has no state.
PyInterpreterState *current_interp() {
    if (api.tstate_offsets.interp == -1 || !api.PyThreadState_Get) return nullptr;
    PyThreadState *tstate = current_tstate_or_null();
    if (!tstate) return nullptr;
    return *reinterpret_cast<PyInterpreterState **>(field_ptr(tstate, api.tstate_offsets.interp));
}

// Runs after binding, because it goes through the bound functions, and before the layouts are
// chosen, because they depend on the numbers it stores. Both sys objects are borrowed references,
// so neither is released here.
void read_version() {
    PyObject *info = api.PySys_GetObject("version_info");
    bool ok = info != nullptr;
    if (ok) {
        api.major_version = GetItemAsInt(info, 0);
        // GetItemAsInt returns -1 for a failure but could also return a real -1, so the pending
        // exception decides. Each later step is skipped once one has failed, so no further call is
        // made with an exception pending.
        ok = !api.PyErr_Occurred();
    }
    if (ok) {
        api.minor_version = GetItemAsInt(info, 1);
        ok = !api.PyErr_Occurred();
    }
    if (ok) {
        api.micro_version = GetItemAsInt(info, 2);
        ok = !api.PyErr_Occurred();
    }
    if (ok) {
        PyObject *api_version = api.PySys_GetObject("api_version");
        ok = api_version != nullptr;
        if (ok) {
            api.api_version = static_cast<int>(XPy_Int_AsSsize_t(api_version));
            ok = !api.PyErr_Occurred();
        }
    }
    // A failure is printed but not returned. The caller notices it only through the version
    // numbers, which then have to fail XPy_VersionHasLayouts.
    if (!ok) {
        fputs("Unable to get version numbers\n", stderr);
        api.PyErr_Print();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout calculator.

int XPy_VersionHasLayouts(int major, int minor) noexcept {
    // Accepts 2.6 and later of major version 2, and 3.0 to 3.12. The upper bound has to move
    // together with the templates and the choices in XPy_ComputeLayouts; a version let in without
    // a table would get offsets of -1.
    return (major == 2 && minor >= 6) || (major == 3 && minor >= 0 && minor <= 12) ? 1 : 0;
}

// An id outside the enumeration gives an empty pointer instead of reading past the array.
const XPy_FieldWithSize *XPy_LayoutTemplate(XPy_LayoutTableId id) noexcept {
    return id >= 0 && id < XPY_TABLE_COUNT ? kTemplates[id] : nullptr;
}

// Walks the table as a C compiler lays out a structure. With a name it returns where that member
// starts, or -1; without one it returns where the last member ends. The table must not be empty as
// a pointer, but a table with no rows is allowed: its total is 0 and a name in it is not found.
Py_ssize_t XPy_FieldOffsetFor(const char *name, const XPy_FieldWithSize *table, int pointer_size,
                              Py_ssize_t type_offset) noexcept {
    if (!table[0].name) return name ? -1 : 0;
    Py_ssize_t offset = 0;
    for (int i = 0; table[i].name; i++) {
        Py_ssize_t size = entry_size(table[i], pointer_size, type_offset);
        // A member of unknown size makes the position of everything behind it unknown, so the walk
        // gives up even if the name wanted stands further on. Members in front of it are still
        // found.
        if (size <= 0) return -1;
        if (i > 0) {
            // A member is aligned to its own size, but to no more than a pointer. An int after a
            // byte at 37 goes to 40, and a 220-byte nested structure is aligned to 8 rather than
            // to 220.
            Py_ssize_t align = size < pointer_size ? size : pointer_size;
            offset = (offset + align - 1) / align * align;
        }
        // The test comes after rounding and before adding the size, so the result is the member's
        // start with its padding counted in.
        if (name && strcmp(table[i].name, name) == 0) return offset;
        offset += size;
    }
    return name ? -1 : offset;
}

// Fills `out` from the target's numbers alone, without touching the running interpreter, so
// layouts of other versions and pointer sizes can be computed too. Members that a version does not
// have keep -1.
void XPy_ComputeLayouts(const XPy_LayoutTarget *target, XPy_Layouts *out,
                        int report_misses) noexcept {
    const XPy_LayoutTarget &t = *target;
    const int ps = t.pointer_size;
    const int major = t.major_version, minor = t.minor_version;
    memset(out, 0xff, sizeof(*out));  // every offset -1

    // A trace-refs build keeps two list pointers in front of each object's reference count. With
    // 8-byte pointers this moves the count from 0 to 16 and the type from 8 to 24, and the head
    // sizes grow with it.
    Py_ssize_t extra = t.trace_refs ? 2 * ps : 0;
    out->pyobject_offsets.refcnt = XPy_FieldOffsetFor("ob_refcnt", pyobject_fields, ps, 0) + extra;
    out->pyobject_offsets.type = XPy_FieldOffsetFor("ob_type", pyobject_fields, ps, 0) + extra;
    const Py_ssize_t type_offset = out->pyobject_offsets.type;
    auto find = [&](const char *name, const XPy_FieldWithSize *table) {
        return lookup(name, table, ps, type_offset, report_misses);
    };

    const bool py2 = major == 2;
    // Stays empty from 3.11 on, where no frame table is given and the frame offsets remain -1. The
    // branches run from old to new, so each test needs to state only its upper bound.
    const XPy_FieldWithSize *frame = nullptr;
    if (py2 || (major == 3 && minor <= 3))
        frame = frame_fields_pre_py3d4;
    else if (major == 3 && minor <= 6)
        frame = frame_fields_py3d4;
    else if (major == 3 && minor <= 9)
        frame = frame_fields_py3d7;
    else if (major == 3 && minor == 10)
        frame = frame_fields_py3d10;
    if (frame) {
        XPy_FrameOffsets &f = out->frame_offsets;
        f.lineno = find("f_lineno", frame);
        f.code = find("f_code", frame);
        f.builtins = find("f_builtins", frame);
        f.trace = find("f_trace", frame);
        f.iblock = find("f_iblock", frame);
        f.locals = find("f_locals", frame);
        f.globals = find("f_globals", frame);
        f.back = find("f_back", frame);
        // The two members exclude each other: tables up to 3.9 have f_stacktop, and the one for
        // 3.10 has f_state. Asking for the wrong one would print a miss for a member that is
        // rightly absent.
        if (py2 || minor <= 9)
            f.stacktop = find("f_stacktop", frame);
        else
            f.state = find("f_state", frame);
    }

    // 3.10 and 3.11 share one table. For the versions outside this range current_frame stays -1.
    if (major == 3 && (minor == 10 || minor == 11))
        out->cframe_offsets.current_frame = find("current_frame", py3d10_cframe_fields);
    else if (major == 3 && minor == 12)
        out->cframe_offsets.current_frame = find("current_frame", py3d12_cframe_fields);

    // Unlike the frame tables, these cover each supported version up to 3.12. Since next, interp,
    // tracing and the trace function move between versions, taking a neighbouring version's table
    // would read some other member without an error.
    const XPy_FieldWithSize *tstate = nullptr;
    if (py2)
        tstate = py2_tstate_fields;
    else if (major == 3 && minor <= 3)
        tstate = py3d0_tstate_fields;
    else if (major == 3 && minor <= 6)
        tstate = py3d4_tstate_fields;
    else if (major == 3 && minor <= 9)
        tstate = py3d7_tstate_fields;
    else if (major == 3 && minor == 10)
        tstate = py3d10_tstate_fields;
    else if (major == 3 && minor == 11)
        tstate = py3d11_tstate_fields;
    else if (major == 3 && minor == 12)
        tstate = py3d12_tstate_fields;
    if (tstate) {
        XPy_TStateOffsets &s = out->tstate_offsets;
        s.next = find("next", tstate);
        s.interp = find("interp", tstate);
        s.c_tracefunc = find("c_tracefunc", tstate);
        s.c_traceobj = find("c_traceobj", tstate);
        s.tracing = find("tracing", tstate);
        s.thread_id = find("thread_id", tstate);
        s.async_exc = find("async_exc", tstate);
        // These two are looked up quietly because their absence is normal: use_tracing has no row
        // from 3.10 on, and overflowed none in Python 2 or from 3.10 on. Going through `find`
        // would print a miss at each start.
        s.use_tracing = XPy_FieldOffsetFor("use_tracing", tstate, ps, type_offset);
        s.overflowed = XPy_FieldOffsetFor("overflowed", tstate, ps, type_offset);
        // The two versions name the same pair of counters differently, so the results go into
        // common slots and later code need not know which name applied.
        if (major == 3 && minor == 11) {
            s.recursion_remaining = find("recursion_remaining", tstate);
            s.recursion_limit = find("recursion_limit", tstate);
        } else if (major == 3 && minor == 12) {
            s.recursion_remaining = find("py_recursion_remaining", tstate);
            s.recursion_limit = find("py_recursion_limit", tstate);
        }
        // Up to 3.10 the thread state points to the frame itself; from 3.11 on it points to the
        // record that holds the frame. One of the two offsets is set and the other stays -1.
        if (py2 || minor <= 10)
            s.frame = find("frame", tstate);
        else
            s.cframe = find("cframe", tstate);
    }

    if (major == 3 && minor >= 6 && minor <= 8)
        out->interpreter_state_offsets.eval_frame =
            compute_eval_frame(t, type_offset, report_misses);
}

// The quiet form of FindFieldOffset, for members that may be absent. Both take the head size from
// api.pyobject_offsets.type, so for a table that begins with a head marker that offset has to be
// set first.
Py_ssize_t FindFieldOffsetMissingOk(const char *name, const XPy_FieldWithSize *table) noexcept {
    return XPy_FieldOffsetFor(name, table, static_cast<int>(sizeof(void *)),
                              api.pyobject_offsets.type);
}

Py_ssize_t FindFieldOffset(const char *name, const XPy_FieldWithSize *table) noexcept {
    return lookup(name, table, static_cast<int>(sizeof(void *)), api.pyobject_offsets.type, 1);
}

// Uses the pointer size of the running process and the bound type offset. The size returned is
// unpadded and is -1 when a row's size is unknown.
Py_ssize_t FindSizeOfAllFields(const XPy_FieldWithSize *table) noexcept {
    return total_size(table, static_cast<int>(sizeof(void *)), api.pyobject_offsets.type, 1);
}

// ---------------------------------------------------------------------------
// Binding.

void *GetPtr(const char *dll_name, const char *symbol) noexcept {
    void *p = lookup_symbol(dll_name, symbol);
    if (!p) fprintf(stderr, "GetPtr() failed for %s\n", symbol);
    return p;
}

void *GetPtrNullOk(const char *dll_name, const char *symbol) noexcept {
    return lookup_symbol(dll_name, symbol);
}

// Tries up to three spellings, because Python 2 and early 3 builds carry their internal character
// width in the names. Suffix "_FromString" without a prefix gives PyUnicode_FromString, then
// PyUnicodeUCS2_FromString, then PyUnicodeUCS4_FromString, and the first one found wins.
void *GetUnicodeFunction(const char *dll_name, const char *suffix, const char *prefix,
                         int optional) noexcept {
    static const char *const kInfixes[] = {"PyUnicode", "PyUnicodeUCS2", "PyUnicodeUCS4"};
    char name[4096];
    for (const char *infix : kInfixes) {
        snprintf(name, sizeof(name), "%s%s%s", prefix ? prefix : "", infix, suffix);
        if (void *p = lookup_symbol(dll_name, name)) return p;
    }
    if (!optional) fprintf(stderr, "GetUnicodeFunction() failed for: %s\n", suffix);
    return nullptr;
}

// Returns -1 with an exception pending when the key cannot be made, the item is missing or it does
// not convert. Both the key and the item are owned here and released before the value is judged.
int GetItemAsInt(PyObject *seq, int index) noexcept {
    PyObject *key = api.PyLong_FromSsize_t(index);
    if (!key) return -1;
    PyObject *item = api.PyObject_GetItem(seq, key);
    XPy_DECREF(key);
    if (!item) return -1;
    Py_ssize_t value = XPy_Int_AsSsize_t(item);
    XPy_DECREF(item);
    if (value == -1 && api.PyErr_Occurred()) return -1;
    return static_cast<int>(value);
}

// Binds the symbols and the object head offsets, but does not set `initialized`: the version and
// the other offsets are still missing at that point. Returns -1 without an exception of its own,
// which the caller adds.
int XPy_InitializeGlobalData(const char *dll) noexcept {
    const bool lp64 = sizeof(void *) == 8;
    int is_py2 = 0, trace_refs = 0;
    // The first module creation function found tells the kind of build. Its name differs between
    // Python 2 and 3 and between plain and trace-refs builds, so no Python code has to run before
    // this is known. Python 2 also has its own names on 64-bit platforms.
    void *create = nullptr;
    if ((create = GetPtrNullOk(dll, lp64 ? "Py_InitModule4_64" : "Py_InitModule4")))
        is_py2 = 1;
    else if ((create = GetPtrNullOk(
                  dll, lp64 ? "Py_InitModule4TraceRefs_64" : "Py_InitModule4TraceRefs")))
        is_py2 = trace_refs = 1;
    else if ((create = GetPtrNullOk(dll, "PyModule_Create2")))
        ;
    else if ((create = GetPtrNullOk(dll, "PyModule_Create2TraceRefs")))
        trace_refs = 1;
    // Without one of these functions the library is not a usable interpreter, so nothing is bound
    // and `failed_to_initialize` records the outcome.
    if (!create) {
        api.failed_to_initialize = 1;
        fputs("Failed to find module init function\n", stderr);
        return -1;
    }
    gMissingRequired = 0;
    if (is_py2)
        api.Py_InitModule = reinterpret_cast<decltype(api.Py_InitModule)>(create);
    else
        api.PyModule_Create2 = reinterpret_cast<decltype(api.PyModule_Create2)>(create);
    api.dll_ptr = dll;
    api.pydebug_build = trace_refs;
    // Stays 0 until the version is known. Reading the version already releases references, and
    // that must not depend on a decision which has not been made yet.
    api.can_update_refcount_directly = 0;
    const Py_ssize_t ps = static_cast<Py_ssize_t>(sizeof(void *));
    // Set before the binding goes on, as the head offsets do not depend on the version.
    // pyobject_fields has no head marker, so this lookup works although the type offset is not
    // there yet.
    api.pyobject_offsets.refcnt =
        FindFieldOffset("ob_refcnt", pyobject_fields) + (trace_refs ? 2 * ps : 0);
    api.pyobject_offsets.type =
        FindFieldOffset("ob_type", pyobject_fields) + (trace_refs ? 2 * ps : 0);

// The slot and the symbol share one name, so the macro can turn the slot name into the text to
// look up and cast the address to the slot's own type. A miss is printed and counted.
#define XPY_BIND_REQUIRED(ret, name, params) \
    api.name = reinterpret_cast<decltype(api.name)>(get_required(dll, #name));
// A miss leaves the slot empty without a message, so code that uses such a slot has to test it
// first, as XPyFrame_GetBack does.
#define XPY_BIND_OPTIONAL(ret, name, params) \
    api.name = reinterpret_cast<decltype(api.name)>(GetPtrNullOk(dll, #name));
// A miss puts the matching Backup_ function in the slot, so callers need not test it. They must
// still handle the failure value that many of those functions return.
#define XPY_BIND_FALLBACK(ret, name, params)                                   \
    api.name = reinterpret_cast<decltype(api.name)>(GetPtrNullOk(dll, #name)); \
    if (!api.name) api.name = Backup_##name;
// For functions that were renamed between versions. The older name is tried first, then the newer
// one, and the backup is named after the newer. The slot keeps the older name whichever was found.
#define XPY_BIND_TWO_NAMES(ret, name, params, newer)                                           \
    api.name = reinterpret_cast<decltype(api.name)>(GetPtrNullOk(dll, #name));                 \
    if (!api.name) api.name = reinterpret_cast<decltype(api.name)>(GetPtrNullOk(dll, #newer)); \
    if (!api.name) api.name = Backup_##newer;

    // The lists expand to one statement per function. A name added to a list is thereby bound
    // without further change here, except that the fallback lists also need a Backup_ function.
    XPY_REQUIRED_FUNCTIONS(XPY_BIND_REQUIRED)
    if (is_py2) {
        // The lists for the two major versions are kept apart because a symbol that exists in one
        // line only would be counted as missing in the other and stop the start.
        XPY_PY2_FUNCTIONS(XPY_BIND_REQUIRED)
    } else {
        XPY_PY3_FUNCTIONS(XPY_BIND_REQUIRED)
    }
    XPY_OPTIONAL_FUNCTIONS(XPY_BIND_OPTIONAL)
    XPY_FALLBACK_FUNCTIONS(XPY_BIND_FALLBACK)
    XPY_TWO_NAME_FUNCTIONS(XPY_BIND_TWO_NAMES)

    // The string family.
#define XPY_BIND_UNICODE(slot, suffix, prefix, optional) \
    api.slot =                                           \
        reinterpret_cast<decltype(api.slot)>(GetUnicodeFunction(dll, suffix, prefix, optional));
    XPY_BIND_UNICODE(_PyUnicode_AsString, "_AsString", "_", 1)
    if (!api._PyUnicode_AsString && !is_py2) XPY_BIND_UNICODE(_PyUnicode_AsString, "_AsUTF8", "", 0)
    if (!api._PyUnicode_AsString) api._PyUnicode_AsString = Backup_PyUnicode_AsString;
    // Where is_py2 stands as the last argument, a miss is quiet on Python 2 and printed on Python
    // 3, and the test further down follows the same rule. That test adds one to the count for the
    // whole group, however many of its members are missing.
    XPY_BIND_UNICODE(PyUnicode_AsEncodedString, "_AsEncodedString", "", 0)
    XPY_BIND_UNICODE(PyUnicode_FromEncodedObject, "_FromEncodedObject", "", 0)
    XPY_BIND_UNICODE(PyUnicode_FromFormatV, "_FromFormatV", "", is_py2)
    if (!is_py2) XPY_BIND_UNICODE(PyUnicode_FromFormat, "_FromFormat", "", 0)
    XPY_BIND_UNICODE(PyUnicode_FromString, "_FromString", "", is_py2)
    XPY_BIND_UNICODE(PyUnicode_FromStringAndSize, "_FromStringAndSize", "", is_py2)
    XPY_BIND_UNICODE(PyUnicode_FromWideChar, "_FromWideChar", "", 0)
    XPY_BIND_UNICODE(PyUnicode_AsUTF8AndSize, "_AsUTF8AndSize", "", 1)
    if (!api.PyUnicode_AsUTF8AndSize) api.PyUnicode_AsUTF8AndSize = Backup_PyUnicode_AsUTF8AndSize;
    // A miss of a non-optional member is reported above; count it as fatal.
    if (!api.PyUnicode_AsEncodedString || !api.PyUnicode_FromEncodedObject ||
        !api.PyUnicode_FromWideChar ||
        (!is_py2 && (!api.PyUnicode_FromFormatV || !api.PyUnicode_FromFormat ||
                     !api.PyUnicode_FromString || !api.PyUnicode_FromStringAndSize)))
        gMissingRequired++;

    // Data.
    if (void *p = get_required(dll, "Py_FileSystemDefaultEncoding"))
        api.Py_FileSystemDefaultEncoding = *static_cast<const char **>(p);
// An exception symbol is a variable holding a pointer to the object, so it is read once through
// its address. This happens at binding time, so the interpreter must have set up its exceptions by
// then.
#define XPY_BIND_EXC(name) \
    if (void *p = get_required(dll, #name)) api.name = *static_cast<PyObject **>(p);
    XPY_EXCEPTIONS(XPY_BIND_EXC)
    if (void *p = GetPtrNullOk(dll, "PyExc_ImportError"))
        api.PyExc_ImportError = *static_cast<PyObject **>(p);
    // These symbols are the objects themselves, not pointers to them, so the address is already
    // the value wanted and must not be followed.
    api.Py_None = static_cast<PyObject *>(get_required(dll, "_Py_NoneStruct"));
    api.Py_True = static_cast<PyObject *>(get_required(dll, "_Py_TrueStruct"));
    // Python 2 stores False under the name of its zero integer, so the symbol depends on the major
    // version.
    api.Py_False =
        static_cast<PyObject *>(get_required(dll, is_py2 ? "_Py_ZeroStruct" : "_Py_FalseStruct"));
// `line` says where the type must exist: -1 makes it optional, 0 requires it in both major
// versions, 2 in Python 2, and another value in Python 3. For example, with 3 on Python 2 the
// comparison is false == true, so the type is skipped and not counted as missing.
#define XPY_BIND_TYPE(slot, sym, line)                                  \
    if (line == -1)                                                     \
        api.slot = static_cast<PyTypeObject *>(GetPtrNullOk(dll, sym)); \
    else if (line == 0 || (line == 2) == (is_py2 == 1))                 \
        api.slot = static_cast<PyTypeObject *>(get_required(dll, sym));
    XPY_TYPES(XPY_BIND_TYPE)

    if (is_py2) {
        // In Python 2 the byte string type is str, with functions named PyString_. Copying them
        // into the PyBytes_ slots lets later code use one set of names.
        api.PyBytes_AsString = api.PyString_AsString;
        api.PyBytes_FromString = api.PyString_FromString;
        api.PyBytes_Size = api.PyString_Size;
        api.PyBytes_Type_ptr = api.PyString_Type_ptr;
    }
    if (gMissingRequired) {
        // The modules call required slots without testing them: refuse rather
        // than run with an empty one.
        fprintf(stderr, "Unable to bind the Python C API: %d required symbols missing\n",
                gMissingRequired);
        api.failed_to_initialize = 1;
        return -1;
    }
    api.failed_to_initialize = 0;
    return 0;
}

// An empty name means that the symbols are looked for in the running process, which is the normal
// case for a module loaded by the interpreter.
int XPy_Initialize() noexcept {
    return XPy_InitializeWithDllPtr(nullptr);
}

// Does its work once; after a success further calls return 0 at once, whatever name they pass.
// After a failure `initialized` is still 0, so the next call starts again from the binding. Both
// failures return -1 and try to leave an ImportError.
int XPy_InitializeWithDllPtr(const char *dll_name) noexcept {
    if (api.initialized) return 0;
    if (XPy_InitializeGlobalData(dll_name) != 0) {
        set_import_error("Unable to bind the running Python interpreter's C API");
        return -1;
    }
    read_version();
    // Must come before the layouts are computed and used: for an unsupported version the private
    // members would be at unknown places.
    if (!XPy_VersionHasLayouts(api.major_version, api.minor_version)) {
        char text[200];
        snprintf(text, sizeof(text),
                 "Python %d.%d is not supported by the debugger modules (supported: 2.6, 2.7 and "
                 "3.0 to 3.12)",
                 api.major_version, api.minor_version);
        fprintf(stderr, "%s\n", text);
        api.failed_to_initialize = 1;
        set_import_error(text);
        return -1;
    }
    XPy_LayoutTarget target = {api.major_version, api.minor_version,
                               static_cast<int>(sizeof(void *)), api.pydebug_build};
    XPy_Layouts layouts;
    // Misses are reported here because the templates are expected to hold the members asked for in
    // each supported version. The object head offsets in `layouts` are not copied, since the
    // binding step has already stored the same values.
    XPy_ComputeLayouts(&target, &layouts, 1);
    api.tstate_offsets = layouts.tstate_offsets;
    api.frame_offsets = layouts.frame_offsets;
    api.interpreter_state_offsets = layouts.interpreter_state_offsets;
    api.cframe_offsets = layouts.cframe_offsets;
    // Set after the offsets are in place, so a caller that finds it set can rely on them.
    api.initialized = 1;
    // Allowed for plain builds up to 3.11, so 2.7 and 3.11 give 1 and 3.12 gives 0. 3.12
    // introduced immortal objects, whose counts must not be changed by simple arithmetic, and
    // trace-refs builds do more at a release than count.
    api.can_update_refcount_directly =
        !api.pydebug_build && (api.major_version == 2 || api.minor_version <= 11) ? 1 : 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Module creation.

PyObject *XPy_InitModule(const char *name, XPyMethodDef *methods) noexcept {
    if (XPy_Initialize() != 0) return nullptr;
    if (XPy_IsPy2()) return api.Py_InitModule(name, methods, nullptr, nullptr, api.api_version);
    XPyModuleDef def = {};
    def.m_name = name;
    // A size of -1 tells Python 3 that the module keeps its state in globals and so cannot be set
    // up separately for several subinterpreters.
    def.m_size = -1;
    def.m_methods = methods;
    void *py_def = CreatePy3ModuleDef(&def);
    if (!py_def) return nullptr;
    return api.PyModule_Create2(py_def, api.api_version);
}

// Builds the interpreter's own module definition in zeroed memory, member by member, since its
// layout depends on the version and build. On success the block is not to be freed, because the
// interpreter keeps pointing to it; on failure both allocations are released and empty is
// returned.
void *CreatePy3ModuleDef(const XPyModuleDef *def) noexcept {
    // Has the shape of the interpreter's slot entry, an int followed by a pointer, because the
    // array is handed over as it is.
    struct Slot {
        int id;
        void *value;
    };
    // Far more than the definition needs: its last member ends at 104 on a plain 64-bit build and
    // at 120 with trace refs. Members that are not written stay zero, which Python reads as not
    // given.
    char *block = static_cast<char *>(calloc(1, 2048));
    Slot *slots = static_cast<Slot *>(calloc(4, sizeof(Slot)));
    if (!block || !slots) {
        free(block);
        free(slots);
        return nullptr;
    }
    // Stores one pointer-sized value at the member's offset for this build. A member that is not
    // found gives false, and the callers then drop the whole block rather than pass on an
    // incomplete one.
    auto put = [&](const char *field, const void *value) {
        Py_ssize_t offset = FindFieldOffset(field, py3_mod_def_fields);
        if (offset < 0) return false;
        memcpy(block + offset, &value, sizeof(value));
        return true;
    };
    // The definition outlives every reference the interpreter takes to it.
    Py_ssize_t refcnt = Py_ssize_t(1) << 30;
    // Written directly because the count is not a row of the definition table. A count this large
    // does not reach zero through normal use, so the interpreter does not try to free memory that
    // it did not allocate.
    memcpy(block + api.pyobject_offsets.refcnt, &refcnt, sizeof(refcnt));
    bool ok = put("m_name", def->m_name) && put("m_doc", def->m_doc) &&
              put("m_size", reinterpret_cast<const void *>(def->m_size)) &&
              put("m_methods", def->m_methods);
    if (!ok) {
        free(block);
        free(slots);
        return nullptr;
    }
    // m_slots has existed since 3.5; before that the same place held a reload function. A slot
    // list must not be written there, so the definition is finished here and the array is
    // released.
    if (api.major_version == 3 && api.minor_version <= 4) {
        if (def->m_create)
            fputs("Setting multi-phase module loading functions not supported before 3.5", stderr);
        free(slots);
        return block;
    }
    ok = put("m_traverse", reinterpret_cast<const void *>(def->m_traverse)) &&
         put("m_clear", reinterpret_cast<const void *>(def->m_clear)) &&
         put("m_free", reinterpret_cast<const void *>(def->m_free));
    if (!ok) {
        free(block);
        free(slots);
        return nullptr;
    }
    // Without a create or exec function the definition is for single-step creation, which requires
    // m_slots to stay empty. This is the path taken from XPy_InitModule.
    if (!def->m_create && !def->m_exec) {
        free(slots);
        return block;
    }
    // The array has four entries: at most three are filled below and the fourth is left for the
    // end marker. A further kind of slot would need a larger array.
    int n = 0;
    if (def->m_create) slots[n++] = {XPy_mod_create, reinterpret_cast<void *>(def->m_create)};
    if (def->m_exec) slots[n++] = {XPy_mod_exec, reinterpret_cast<void *>(def->m_exec)};
    // The interpreter rejects slot ids it does not know, so this one is added from 3.12 on. The
    // flag is a small number carried in the pointer itself, not the address of one.
    if (api.minor_version >= 12)
        slots[n++] = {XPy_mod_multiple_interpreters,
                      reinterpret_cast<void *>(static_cast<intptr_t>(def->m_multiple_interp_flag))};
    // The interpreter finds the end of the list by the id 0. The memory is zero already, but the
    // write keeps this true whatever the array was allocated with.
    slots[n] = {0, nullptr};
    if (!put("m_slots", slots)) {
        free(block);
        free(slots);
        return nullptr;
    }
    return block;
}

// For modules set up in several steps: it returns the prepared definition, and the interpreter
// creates the module later. PyModuleDef_Init may be absent, in which case empty is returned before
// any memory is taken.
PyObject *XPyModuleDef_Init(const XPyModuleDef *def) noexcept {
    if (XPy_Initialize() != 0) return nullptr;
    if (!api.PyModuleDef_Init) return nullptr;
    void *py_def = CreatePy3ModuleDef(def);
    if (!py_def) return nullptr;
    return api.PyModuleDef_Init(py_def);
}

// ---------------------------------------------------------------------------
// Queries and small operations.

int XPy_GetMajorVersion() noexcept {
    return api.major_version;
}

int XPy_GetMinorVersion() noexcept {
    return api.minor_version;
}

// Searches the library that was bound, quietly, and returns empty on a miss. It does not start the
// binding, so the initialiser has to run first.
void *XPy_LookupPythonFunction(const char *symbol) noexcept {
    return lookup_symbol(api.dll_ptr, symbol);
}

// PyObject_Type returns a new reference, which is given back at once. The result stays valid
// because the object itself holds its type, so it must not be used after the object may have gone.
PyTypeObject *XPy_BorrowType(PyObject *obj) noexcept {
    PyObject *type = api.PyObject_Type(obj);
    if (type) api.Py_DecRef(type);
    return type;
}

// Returns 1 for equal, 0 for unequal and -1 with an exception pending, whichever comparison
// function is bound.
int XPy_PyObjectsEqual(PyObject *a, PyObject *b) noexcept {
    if (api.PyObject_RichCompareBool) return api.PyObject_RichCompareBool(a, b, XPy_EQ);
    int result = api.PyObject_Compare(a, b);
    // The older function returns -1 both for "less than" and for an error, so the pending
    // exception decides. Comparing 1 with 2 gives -1 without an exception, which ends as 0,
    // unequal.
    if (result == -1 && api.PyErr_Occurred()) return -1;
    return result == 0 ? 1 : 0;
}

// Returns a new reference, or empty for the outermost frame. The field is read directly where the
// function is not exported; from 3.11 on that offset is -1, so the function is needed there.
PyFrameObject *XPyFrame_GetBack(PyFrameObject *frame) noexcept {
    if (api.PyFrame_GetBack) return api.PyFrame_GetBack(frame);
    return get_object_field_new_ref(frame, api.frame_offsets.back);
}

// Reads the function pointer straight from the interpreter state, since 3.6 to 3.8 have no
// function for it. On other versions the offset is -1 and the result is empty.
XPyFrameEvalFunction XPy_GetEvalFrameFunctionNoThreadState() noexcept {
    if (api.interpreter_state_offsets.eval_frame == -1) return nullptr;
    PyInterpreterState *interp = current_interp();
    if (!interp) return nullptr;
    return *reinterpret_cast<XPyFrameEvalFunction *>(
        field_ptr(interp, api.interpreter_state_offsets.eval_frame));
}

// Writes the pointer in place and returns 0, or -1 when the version or the thread state does not
// allow it. The type of `func` is not checked: it must take the arguments that 3.6 to 3.8 pass,
// which do not include a thread state.
int XPy_SetEvalFrameFunctionNoThreadState(XPyFrameEvalFunction func) noexcept {
    if (api.interpreter_state_offsets.eval_frame == -1) return -1;
    PyInterpreterState *interp = current_interp();
    if (!interp) return -1;
    *reinterpret_cast<XPyFrameEvalFunction *>(
        field_ptr(interp, api.interpreter_state_offsets.eval_frame)) = func;
    return 0;
}

namespace {
// Both bounds are included, so (9, 10) covers 3.9 and 3.10. The version is tested as well as the
// symbol, because the same accessor functions exist in 3.11 while the evaluation function there
// takes another kind of frame.
bool eval_frame_api_applies(int min_minor, int max_minor) {
    return api.major_version == 3 && api.minor_version >= min_minor &&
           api.minor_version <= max_minor;
}
}  // namespace

// For 3.9 and 3.10, where the evaluation function receives the thread state and a frame object.
// Empty means wrong version, missing accessor or no thread state.
XPyFrameEvalFunction XPy_GetEvalFrameFunctionWithThreadState() noexcept {
    if (!eval_frame_api_applies(9, 10) || !api._PyInterpreterState_GetEvalFrameFunc) return nullptr;
    PyInterpreterState *interp = current_interp();
    return interp ? api._PyInterpreterState_GetEvalFrameFunc(interp) : nullptr;
}

int XPy_SetEvalFrameFunctionWithThreadState(XPyFrameEvalFunction func) noexcept {
    if (!eval_frame_api_applies(9, 10) || !api._PyInterpreterState_SetEvalFrameFunc) return -1;
    PyInterpreterState *interp = current_interp();
    if (!interp) return -1;
    // The interpreter's own setter is used, so no offset into the interpreter state is needed from
    // 3.9 on.
    api._PyInterpreterState_SetEvalFrameFunc(interp, func);
    return 0;
}

// For 3.11 alone, where the evaluation function is given the internal frame record instead of a
// frame object. On 3.12 none of the three pairs applies, so all getters return empty and all
// setters -1.
XPyFrameEvalFunction XPy_GetEvalFrameFunctionPyInterpreterFrame() noexcept {
    if (!eval_frame_api_applies(11, 11) || !api._PyInterpreterState_GetEvalFrameFunc)
        return nullptr;
    PyInterpreterState *interp = current_interp();
    return interp ? api._PyInterpreterState_GetEvalFrameFunc(interp) : nullptr;
}

int XPy_SetEvalFrameFunctionPyInterpreterFrame(XPyFrameEvalFunction func) noexcept {
    if (!eval_frame_api_applies(11, 11) || !api._PyInterpreterState_SetEvalFrameFunc) return -1;
    PyInterpreterState *interp = current_interp();
    if (!interp) return -1;
    api._PyInterpreterState_SetEvalFrameFunc(interp, func);
    return 0;
}

// Installs the current trace function and object again, unchanged, so that the interpreter
// recomputes what it derives from them. PyEval_SetTrace works on the calling thread, so `tstate`
// has to be that thread's state.
void AfterTracingValueChange(PyThreadState *tstate) noexcept {
    Py_tracefunc func =
        *reinterpret_cast<Py_tracefunc *>(field_ptr(tstate, api.tstate_offsets.c_tracefunc));
    PyObject *obj =
        *reinterpret_cast<PyObject **>(field_ptr(tstate, api.tstate_offsets.c_traceobj));
    // PyEval_SetTrace releases the reference held by the thread state, and that can be the last
    // one. Without this extra reference the object could be freed while it is being installed
    // again.
    XPy_XINCREF(obj);
    api.PyEval_SetTrace(func, obj);
    XPy_XDECREF(obj);
}

// Returns the type that Python code calls str: bytes in Python 2 and Unicode text in Python 3.
// Names for attributes and modules have to be of that type.
PyObject *XPy_NativeStr_FromString(const char *text) noexcept {
    return XPy_IsPy2() ? api.PyString_FromString(text) : api.PyUnicode_FromString(text);
}

// Prefers the Python 2 int type where it is bound, so that small numbers do not come out as long
// there; otherwise the long function is used.
PyObject *XPy_Int_FromSsize_t(Py_ssize_t value) noexcept {
    return api.PyInt_FromSsize_t ? api.PyInt_FromSsize_t(value) : api.PyLong_FromSsize_t(value);
}

// Returns -1 both for that value and for a failed conversion, so callers test for a pending
// exception, as GetItemAsInt does.
Py_ssize_t XPy_Int_AsSsize_t(PyObject *obj) noexcept {
    return api.PyInt_AsSsize_t ? api.PyInt_AsSsize_t(obj) : api.PyLong_AsSsize_t(obj);
}

// ---------------------------------------------------------------------------
// Fallbacks.

int Backup__Py_IsFinalizing(void) noexcept {
    return 0;
}

// Like the other capsule fallbacks, it raises RuntimeError as well as printing, so that the empty
// result follows the usual rule that a failure leaves an exception.
void *Backup_PyCapsule_GetPointer(PyObject *, const char *) noexcept {
    report("PyCapsule not available");
    return nullptr;
}

PyObject *Backup_PyCapsule_New(void *, const char *, PyCapsule_Destructor) noexcept {
    report("PyCapsule not available");
    return nullptr;
}

int Backup_PyCapsule_SetDestructor(PyObject *, PyCapsule_Destructor) noexcept {
    report("PyCapsule not available");
    return -1;
}

// Returns -1 and leaves the output pointer as it was, so the caller must not read that pointer
// after a failure.
int Backup_PyUnstable_Code_GetExtra(PyObject *, Py_ssize_t, void **) noexcept {
    report("_PyCode_GetExtra not available");
    return -1;
}

int Backup_PyUnstable_Code_SetExtra(PyObject *, Py_ssize_t, void *) noexcept {
    report("_PyCode_SetExtra not available");
    return -1;
}

// A real index is zero or more, so -1 cannot be mistaken for one. It must not be passed on to the
// get and set functions.
Py_ssize_t Backup_PyUnstable_Eval_RequestCodeExtraIndex(freefunc) noexcept {
    report("_PyEval_RequestCodeExtraIndex not available");
    return -1;
}

// Prints but raises nothing. Empty is also the normal answer for "no exception", so a caller that
// goes by the result alone carries on as if none were being handled.
PyObject *Backup_PyErr_GetHandledException(void) noexcept {
    fputs("PyErr_GetHandledException not available", stderr);
    return nullptr;
}

PyObject *Backup_PyErr_GetRaisedException(void) noexcept {
    fputs("PyErr_GetRaisedException not available", stderr);
    return nullptr;
}

void Backup_PyErr_SetHandledException(PyObject *) noexcept {
    fputs("PyErr_SetHandledException not available", stderr);
}

void Backup_PyErr_SetRaisedException(PyObject *) noexcept {
    fputs("PyErr_SetRaisedException not available", stderr);
}

// Fails with -1 and sets no exception and prints nothing, so the caller itself has to report that
// tracing could not be installed.
int Backup__PyEval_SetTrace(PyThreadState *, Py_tracefunc, PyObject *) noexcept {
    return -1;
}

// Gives a new reference like the real function. It depends on the frame tables and returns empty
// where they end, from 3.11 on.
PyObject *Backup_PyFrame_GetCode(PyFrameObject *frame) noexcept {
    return get_object_field_new_ref(frame, api.frame_offsets.code);
}

// Reads the member as it stands and does not ask the interpreter to refresh it. A function's frame
// whose locals dictionary has not been built yet therefore gives None, not a dictionary.
PyObject *Backup_PyFrame_GetLocals(PyFrameObject *frame) noexcept {
    return get_frame_dict_field(frame, api.frame_offsets.locals);
}

PyObject *Backup_PyFrame_GetGlobals(PyFrameObject *frame) noexcept {
    return get_frame_dict_field(frame, api.frame_offsets.globals);
}

PyObject *Backup_PyFrame_GetBuiltins(PyFrameObject *frame) noexcept {
    return get_frame_dict_field(frame, api.frame_offsets.builtins);
}

// Empty also means that a frame belongs to no generator, so this fallback says so for each frame,
// without a message.
PyObject *Backup_PyFrame_GetGenerator(PyFrameObject *) noexcept {
    return nullptr;
}

int Backup_PyFrame_GetLineNumber(PyFrameObject *frame) noexcept {
    // The attribute is used rather than the f_lineno member, because the interpreter keeps that
    // member current only while the frame is traced and otherwise works the line out from the
    // instruction position.
    PyObject *value = api.PyObject_GetAttrString(frame, "f_lineno");
    if (!value) {
        api.PyErr_Clear();
        return -1;
    }
    Py_ssize_t lineno = XPy_Int_AsSsize_t(value);
    XPy_DECREF(value);
    // The attribute can be None in newer versions, which fails the conversion. The exception is
    // cleared in both failure paths, so -1 means "no line known" and nothing is left pending.
    if (lineno == -1 && api.PyErr_Occurred()) {
        api.PyErr_Clear();
        return -1;
    }
    return static_cast<int>(lineno);
}

// A new reference, or empty when no Python code is running in that thread. The member exists up to
// 3.10; later versions have an offset of -1 and give empty too.
PyFrameObject *Backup_PyThreadState_GetFrame(PyThreadState *tstate) noexcept {
    return get_object_field_new_ref(tstate, api.tstate_offsets.frame);
}

PyObject *Backup_PyThreadState_GetDict(void) noexcept {
    fputs("Backup_PyThreadState_GetDict called\n", stderr);
    return nullptr;
}

// Before 3.11 the thread state is passed to the interpreter's own set-up function, whose slot must
// be bound for this to work. From 3.11 on the call does nothing.
void Backup__PyThreadState_SetCurrent(PyThreadState *tstate) noexcept {
    if (!XPy_Py3AtLeast(11)) api._PyThreadState_Init(tstate);
}

namespace {
// Moves the tracing depth by one on interpreters before 3.11; on 3.10 a move
// across zero makes the interpreter recompute its use-tracing flag.
void move_tracing(PyThreadState *tstate, int delta) {
    // 3.11 and later are left alone, and so is a version whose offset is not known. Both public
    // functions then do nothing and do not report it.
    if (XPy_Py3AtLeast(11) || api.tstate_offsets.tracing == -1) return;
    int *tracing = reinterpret_cast<int *>(field_ptr(tstate, api.tstate_offsets.tracing));
    int before = *tracing;
    *tracing = before + delta;
    // A step crosses zero when it starts or ends there. Going up, 0 to 1 and -1 to 0 count; going
    // down, 1 to 0 and 0 to -1. A nested step such as 1 to 2 does not, which spares the costly
    // re-installation. The new depth is stored before this, so the interpreter sees it.
    bool crossed = delta > 0 ? (before == 0 || before == -1) : (before == 1 || before == 0);
    if (api.major_version == 3 && api.minor_version == 10 && crossed)
        AfterTracingValueChange(tstate);
}
}  // namespace

// Must be paired with the function below, or the depth does not return to its old value and the
// thread stays untraced.
void Backup_PyThreadState_EnterTracing(PyThreadState *tstate) noexcept {
    move_tracing(tstate, 1);
}

void Backup_PyThreadState_LeaveTracing(PyThreadState *tstate) noexcept {
    move_tracing(tstate, -1);
}

// Where long long and Py_ssize_t have the same width, as on 64-bit platforms, no value is lost. A
// failed conversion passes through as -1 with its exception.
Py_ssize_t Backup_PyLong_AsSsize_t(PyObject *obj) noexcept {
    return static_cast<Py_ssize_t>(api.PyLong_AsLongLong(obj));
}

// Makes a Python 2 int instead of a long, so it depends on PyInt_FromLong being bound. On 64-bit
// Linux a long is as wide as Py_ssize_t and the cast keeps the value.
PyObject *Backup_PyLong_FromSsize_t(Py_ssize_t value) noexcept {
    return api.PyInt_FromLong(static_cast<long>(value));
}

// Prints and returns empty without raising. Empty is also what a module without state gives, so
// the caller has to test the result before using it.
void *Backup_PyModule_GetState(PyObject *) noexcept {
    fputs("PyModule_GetState() not available before 3.9", stderr);
    return nullptr;
}

PyObject *Backup_PyObject_VectorcallDict(PyObject *, PyObject *const *, size_t,
                                         PyObject *) noexcept {
    fputs("Backup_PyObject_VectorcallDict called\n", stderr);
    return nullptr;
}

// The thread-storage functions have been part of the API since 3.7. This one raises, so that a
// caller stops at the allocation and does not go on with an empty key.
Py_tss_t *Backup_PyThread_tss_alloc(void) noexcept {
    report("PyThread_tss_alloc not available");
    return nullptr;
}

// An empty result normally means that nothing is stored for the thread; here an exception is
// pending as well, and that is what tells the two apart.
void *Backup_PyThread_tss_get(Py_tss_t *) noexcept {
    report("PyThread_tss_get not available");
    return nullptr;
}

int Backup_PyThread_tss_create(Py_tss_t *) noexcept {
    report("PyThread_tss_create not available");
    return -1;
}

int Backup_PyThread_tss_set(Py_tss_t *, void *) noexcept {
    report("PyThread_tss_set not available");
    return -1;
}

// Has no result to signal failure with, so it prints. No key can have come from the allocation
// fallback, which returns empty.
void Backup_PyThread_tss_free(Py_tss_t *) noexcept {
    fputs("PyThread_tss_free not available", stderr);
}

void Backup_PyThread_tss_delete(Py_tss_t *) noexcept {
    fputs("PyThread_tss_delete not available", stderr);
}

// 0 is the value for a lock that was not obtained. The caller must treat it so and not release the
// lock.
int Backup_PyThread_acquire_lock_timed(PyThread_type_lock, long long, int) noexcept {
    fputs("Backup_PyThread_acquire_lock_timed() called\n", stderr);
    return 0;
}

PyObject *Backup_PyType_FromModuleAndSpec(PyObject *, XPyType_Spec *, PyObject *) noexcept {
    fputs("PyType_FromModuleAndSpec() not available before 3.9", stderr);
    return nullptr;
}

PyObject *Backup_PyType_GetModule(PyTypeObject *) noexcept {
    fputs("PyType_GetModule() not available before 3.9", stderr);
    return nullptr;
}

void *Backup_PyType_GetModuleState(PyTypeObject *) noexcept {
    fputs("PyType_GetModuleState() not available before 3.9", stderr);
    return nullptr;
}

// Raises, since an empty result alone could also mean that the type does not fill the slot.
void *Backup_PyType_GetSlot(PyTypeObject *, int) noexcept {
    report("PyType_GetSlot not available");
    return nullptr;
}

// Gets the text through the argument parser, which converts a Unicode object for the "s" format.
// Other types are refused first with an internal-call error, because "s" would also accept a
// Python 2 byte string.
const char *Backup_PyUnicode_AsString(PyObject *obj) noexcept {
    if (!XPy_TypeCheck(obj, api.PyUnicode_Type_ptr)) {
        api._PyErr_BadInternalCall(__FILE__, __LINE__);
        return nullptr;
    }
    PyObject *tuple = api.PyTuple_New(1);
    if (!tuple) return nullptr;
    // PyTuple_SetItem takes over the reference it is given, so a new one is made. Without it,
    // releasing the tuple below would take away the caller's reference.
    api.PyTuple_SetItem(tuple, 0, XPy_NewRef(obj));
    const char *text = nullptr;
    if (!api.PyArg_ParseTuple(tuple, "s", &text)) text = nullptr;
    // The text belongs to the string object and not to the tuple, so it outlives this release. It
    // must not be freed, and is valid as long as `obj` is.
    XPy_DECREF(tuple);
    return text;
}

// The size is not written, so after the empty result the caller must not read it.
const char *Backup_PyUnicode_AsUTF8AndSize(PyObject *, Py_ssize_t *) noexcept {
    report("PyUnicode_AsUTF8AndSize not available");
    return nullptr;
}
