// The members of the `orvala.quanta` submodule: the class `Quantity`, the
// module functions and the three unit dictionaries. module.cc lists them in
// registration order.
#pragma once

#include "pyref.h"

#include "quanta/quantity.h"

namespace orvala::py {

// The class `Quantity`, created on first use (at module registration).
PyObject* make_quantity_type();  // a new reference, for the registration list
// A new `Quantity` object holding `q`.
PyObject* new_quantity_object(quanta::Quantity q);
bool is_quantity_object(PyObject* obj);

// The module functions, in registration order.
extern PyMethodDef quanta_quantity_def;
extern PyMethodDef quanta_is_quantity_def;
extern PyMethodDef quanta_near_def;
extern PyMethodDef quanta_nearabs_def;
extern PyMethodDef quanta_from_dict_def;
extern PyMethodDef quanta_pow_def;
extern PyMethodDef quanta_root_def;
extern PyMethodDef quanta_sqrt_def;
extern PyMethodDef quanta_abs_def;
extern PyMethodDef quanta_sin_def;
extern PyMethodDef quanta_cos_def;
extern PyMethodDef quanta_tan_def;
extern PyMethodDef quanta_asin_def;
extern PyMethodDef quanta_acos_def;
extern PyMethodDef quanta_atan_def;
extern PyMethodDef quanta_atan2_def;
extern PyMethodDef quanta_exp_def;
extern PyMethodDef quanta_log_def;
extern PyMethodDef quanta_log10_def;
extern PyMethodDef quanta_ceil_def;
extern PyMethodDef quanta_floor_def;

// The dictionaries `constants`, `prefixes` and `units` (new references).
PyObject* make_constants_dict();
PyObject* make_prefixes_dict();
PyObject* make_units_dict();

}  // namespace orvala::py
