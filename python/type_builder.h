// Building the classes of the module from their parts: the slots of the
// type, and the methods of every file that contributes some (one method
// table per file, each a PyMethodDef array ended by a null entry).
#pragma once

#include "pyref.h"

#include <initializer_list>

namespace orvala::py {

using MethodTable = const PyMethodDef*;

// The type of `spec` with the methods of `tables` joined in order. `spec`'s
// slots must not set Py_tp_methods. The type and its joined method table
// live as long as the process. A method name defined twice is a broken
// invariant (the first would silently win). A new reference, or nullptr
// with the error set.
PyTypeObject* build_type(const PyType_Spec& spec, std::initializer_list<MethodTable> tables);

}  // namespace orvala::py
