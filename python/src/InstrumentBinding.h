// vexa._vexa.Instrument: several modules measured as one instrument, for the Python package.
#pragma once

#include <pybind11/pybind11.h>

namespace vexa::python {

/// Adds the class Instrument to the extension module.
void BindInstrument(pybind11::module_& Module);

}  // namespace vexa::python
