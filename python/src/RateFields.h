// The module's measured timeline as Python values: one set of keys for live blocks and
// recordings alike.
#pragma once

#include <pybind11/pybind11.h>

#include "RateEstimator.h"

namespace vexa::python {

/// Sets rate_hz, rate_ppm, rate_ppm_uncertainty, t0_monotonic_ns, t0_realtime_ns and
/// t0_uncertainty_ns in Fields; each is None while no rate was fitted.
void PutRateEstimate(pybind11::dict& Fields, const TRateEstimate& Rate);

}  // namespace vexa::python
