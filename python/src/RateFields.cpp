/*
 * Writes a rate estimate into a Python dict under six fixed keys, each holding its value when the
 * estimate is valid and None otherwise, so readers always find the same keys.
 */
#include "RateFields.h"

namespace py = pybind11;

namespace vexa::python {

void PutRateEstimate(py::dict& Fields, const TRateEstimate& Rate)
{
    const auto fitted = [&Rate](auto value) { return Rate.Valid ? py::object(py::cast(value)) : py::object(py::none()); };
    Fields["rate_hz"] = fitted(Rate.RateHz);
    Fields["rate_ppm"] = fitted(Rate.Ppm);
    Fields["rate_ppm_uncertainty"] = fitted(Rate.PpmUncertainty);
    Fields["t0_monotonic_ns"] = fitted(Rate.T0MonotonicNs);
    Fields["t0_realtime_ns"] = fitted(Rate.T0RealtimeNs);
    Fields["t0_uncertainty_ns"] = fitted(Rate.T0UncertaintyNs);
}

}  // namespace vexa::python
