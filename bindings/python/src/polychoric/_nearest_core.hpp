// The nearest correlation matrix's part of polychoric._core, registered by
// _core.cpp's module.
#pragma once

#include <pybind11/pybind11.h>

void register_nearest(pybind11::module_& m);
