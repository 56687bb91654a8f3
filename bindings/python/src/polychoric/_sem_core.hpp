// The SEM statistics' part of the extension module (_sem_core.cpp).
#pragma once

#include <pybind11/pybind11.h>

// Adds run_sem to the module.
void register_sem(pybind11::module_& m);
