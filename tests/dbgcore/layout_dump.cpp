// Usage: xpy_layout_dump MAJOR MINOR [POINTER_SIZE [TRACE_REFS]]
// Prints "name offset" lines of the calculator's layouts for that target.
#include <stdio.h>
#include <stdlib.h>

#include "xpy_c_api.h"

// Computes the structure offsets for an interpreter version named on the command line and prints
// them one per line. The names match those printed by layout_probe.c, but the order differs, so
// the two outputs must be compared by name.
int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s MAJOR MINOR [POINTER_SIZE [TRACE_REFS]]\n", argv[0]);
        return 2;
    }
    // Leaving out the optional arguments means 8-byte pointers and no trace references. atoi turns
    // text that is not a number into 0.
    XPy_LayoutTarget t = {atoi(argv[1]), atoi(argv[2]), argc > 3 ? atoi(argv[3]) : 8,
                          argc > 4 ? atoi(argv[4]) : 0};
    XPy_Layouts l;
    XPy_ComputeLayouts(&t, &l, 0);
// The label is made from the same tokens as the member access, so name and value cannot drift
// apart.
#define SHOW(group, field) printf("%s.%s %zd\n", #group, #field, l.group.field)
    SHOW(pyobject_offsets, refcnt);
    SHOW(pyobject_offsets, type);
    SHOW(frame_offsets, lineno);
    SHOW(frame_offsets, code);
    SHOW(frame_offsets, builtins);
    SHOW(frame_offsets, trace);
    SHOW(frame_offsets, iblock);
    SHOW(frame_offsets, locals);
    SHOW(frame_offsets, globals);
    SHOW(frame_offsets, back);
    SHOW(frame_offsets, stacktop);
    SHOW(frame_offsets, state);
    SHOW(tstate_offsets, next);
    SHOW(tstate_offsets, interp);
    SHOW(tstate_offsets, frame);
    SHOW(tstate_offsets, c_tracefunc);
    SHOW(tstate_offsets, c_traceobj);
    SHOW(tstate_offsets, thread_id);
    SHOW(tstate_offsets, tracing);
    SHOW(tstate_offsets, use_tracing);
    SHOW(tstate_offsets, cframe);
    SHOW(tstate_offsets, overflowed);
    SHOW(tstate_offsets, async_exc);
    SHOW(tstate_offsets, recursion_remaining);
    SHOW(tstate_offsets, recursion_limit);
    SHOW(interpreter_state_offsets, eval_frame);
    SHOW(cframe_offsets, current_frame);
    return 0;
}
