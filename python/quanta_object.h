// The Python `Quantity` object and the argument reads that the quanta
// bindings share.
#pragma once

#include "pyref.h"

#include <optional>

#include "args.h"
#include "quanta/quantity.h"

namespace orvala::py {

struct PyQuantity {
    PyObject_HEAD
    quanta::Quantity q;  // built in place by new_quantity_object
    bool busy;           // set while set_value or convert changes q
};

// The quantity held by `obj`, which must be a `Quantity`; nullptr with
// RuntimeError set while that object is being changed by another call.
const quanta::Quantity* held_quantity(PyObject* obj);

// Argument i of a call as a quantity: TypeError naming the parameter when
// it is not a `Quantity`.
const quanta::Quantity* quantity_arg(const Args& a, size_t i);

// Raises a core quanta error as RuntimeError with its message.
PyObject* raise_quanta(const quanta::QuantaError& error);

// A result quantity (or its error) as a new `Quantity` object.
PyObject* quantity_result(std::expected<quanta::Quantity, quanta::QuantaError> r);

}  // namespace orvala::py
