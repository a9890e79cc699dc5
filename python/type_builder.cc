/*
 * Joins the given method tables into one null-ended PyMethodDef array, refusing any name seen
 * twice, then copies the spec's slots, appends a Py_tp_methods slot pointing at that array and
 * creates the type with PyType_FromSpec.
 */
#include "type_builder.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/internal_error.h"

namespace orvala::py {

PyTypeObject* build_type(const PyType_Spec& spec, std::initializer_list<MethodTable> tables) {
    auto methods = std::make_unique<std::vector<PyMethodDef>>();
    for (MethodTable table : tables) {
        for (const PyMethodDef* m = table; m->ml_name != nullptr; ++m) {
            // Each new name is compared with every name joined so far, across all earlier tables,
            // so a clash between two tables is caught as well as one within a table.
            for (const PyMethodDef& seen : *methods) {
                if (std::strcmp(seen.ml_name, m->ml_name) == 0) {
                    throw InternalError(std::string("method defined twice: ") + m->ml_name);
                }
            }
            methods->push_back(*m);
        }
    }
    methods->push_back({nullptr, nullptr, 0, nullptr});

    std::vector<PyType_Slot> slots;
    for (const PyType_Slot* s = spec.slots; s->slot != 0; ++s) {
        if (s->slot == Py_tp_methods) throw InternalError("build_type: methods come from the tables");
        slots.push_back(*s);
    }
    slots.push_back({Py_tp_methods, methods->data()});
    slots.push_back({0, nullptr});
    PyType_Spec joined = spec;
    joined.slots = slots.data();
    PyObject* type = PyType_FromSpec(&joined);
    if (type == nullptr) return nullptr;
    // If PyType_FromSpec fails, the unique_ptr still owns the array and frees it on return; it is
    // released only after success.
    methods.release();  // the type points into it from now on
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace orvala::py
