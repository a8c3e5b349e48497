// The C-API layer shared by every Python-facing file of the module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
