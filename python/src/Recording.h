// HDF5 recordings from Python: a measurement's blocks written through the session's THdf5Sink
// as they are handed to Python, and the reader THdf5Reading bound as vexa._vexa.Reading.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CodeValues.h"
#include "Hdf5Sink.h"
#include "ModuleSession.h"

namespace vexa::python {

/// One module's recording of a measurement. The module is read in codes (the file stores
/// codes); Values converts them into the unit the caller asked for.
class TRecording {
public:
    /// Creates the file now, so that a path that cannot be written fails before measuring (and a
    /// file created here is removed again when the measurement never begins).
    TRecording(const std::string& Path, const session::TAdcSettings& Settings);

    /// Settings to measure with: the same, in codes.
    session::TAdcSettings CodeSettings() const;
    /// Writes the module's identity and settings; RateKHz is what the module settled.
    void Begin(session::TModuleSession& Session, double RateKHz);
    /// Appends whole frames of codes and remembers the latest rate estimate for the time map.
    void Block(const TBlockInfo& Info, const std::vector<int16_t>& Codes);
    /// Writes the time map and closes the file; a second call does nothing.
    void End(uint64_t Frames, uint64_t LostSamples);
    /// The codes in the unit asked for (the components' own conversion).
    std::vector<double> Values(const std::vector<int16_t>& Codes) const;
    TFormatData Unit() const { return FSettings.Unit; }

private:
    session::TAdcSettings FSettings;
    std::unique_ptr<session::THdf5Sink> FSink;
    std::optional<session::TCodeValues> FValues;
    TRateEstimate FLastRate;
    bool FBegun = false;
};

/// Binds THdf5Reading as Reading in the extension.
void BindReading(pybind11::module_& m);

}  // namespace vexa::python
