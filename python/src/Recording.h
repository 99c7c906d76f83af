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
#include "PublishSink.h"

namespace vexa::python {

/// One module's recording of a measurement, and/or its publication through a NATS JetStream
/// server. The module is read in codes (the file and the messages hold codes); Values converts
/// them into the unit the caller asked for.
class TRecording {
public:
    /// Creates the file now (none when Path is empty), so that a path that cannot be written
    /// fails before measuring (and a file created here is removed again when the measurement
    /// never begins).
    TRecording(const std::string& Path, const session::TAdcSettings& Settings);
    /// Publishes every block too: connects now (ConnectionError naming the server, or ValueError
    /// for bad access settings, before measuring).
    void Publish(const std::string& Url, const std::string& Subject, const std::string& NatsConfig, double BufferS);
    /// What the publisher did so far (all of it after End); none when not publishing.
    std::optional<session::TPublishReport> PublishReport() const;
    /// The subject the blocks go to (known from Begin on).
    std::string PublishSubject() const;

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
    std::unique_ptr<session::TPublishSink> FPublisher;
    std::optional<session::TCodeValues> FValues;
    TRateEstimate FLastRate;
    bool FBegun = false;
};

/// The publisher's report as a dict: messages, acknowledged, acknowledged_frames, duplicates,
/// resent, dropped and unacknowledged (lists of (first_sequence, last_sequence, first_frame,
/// frames)), dropped_frames, unacknowledged_frames, subject, last_error.
pybind11::dict PublishReportDict(const session::TPublishReport& Report, const std::string& Subject);

/// Binds THdf5Reading as Reading in the extension.
void BindReading(pybind11::module_& m);

}  // namespace vexa::python
