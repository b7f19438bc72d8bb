// The `steptracer` extension module: its method table and entry points.
#ifndef TARV_DEBUG_DBGTRACERMODULE_H
#define TARV_DEBUG_DBGTRACERMODULE_H

#include "xpy_c_api.h"

extern "C" {
__attribute__((visibility("default"))) PyObject *PyInit_steptracer() noexcept;
__attribute__((visibility("default"))) void initsteptracer() noexcept;
}

#endif
