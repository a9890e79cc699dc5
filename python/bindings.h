// The members that binding files contribute to the module tree. module.cc
// holds the one registration list that puts them in order.
#pragma once

#include "pyref.h"

namespace orvala::py {

// Type-name translations.
extern PyMethodDef numpy_dtype_def;
extern PyMethodDef casa_type_def;

// The table class and its factory.
PyObject* make_table_type();
extern PyMethodDef table_factory_def;

// TaQL.
extern PyMethodDef taql_def;

// Measurement Sets.
extern PyMethodDef default_ms_def;
extern PyMethodDef default_ms_subtable_def;
extern PyMethodDef required_ms_desc_def;
extern PyMethodDef complete_ms_desc_def;

// Description helpers.
extern PyMethodDef makescacoldesc_def;
extern PyMethodDef makearrcoldesc_def;
extern PyMethodDef makecoldesc_def;
extern PyMethodDef maketabdesc_def;
extern PyMethodDef makedminfo_def;

// Table file utilities.
extern PyMethodDef tableexists_def;
extern PyMethodDef tabledelete_def;
extern PyMethodDef tablecopy_def;

// ASCII import.
extern PyMethodDef tablefromascii_def;

}  // namespace orvala::py
