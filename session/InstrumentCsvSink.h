// CSV of an instrument's merged measurement: one line per merged frame, the columns of every
// module's channels, missing values marked.
#pragma once

#include <memory>
#include <string>

#include "InstrumentSession.h"
#include "SinkOutput.h"

namespace vexa::session {

/// Header: (with Timestamps) `frame,t,` then, module after module, one column per channel titled
/// "SERIAL TITLE" (the single-module column title after the serial: "E1400001 X1 ±10V [V]") and a column
/// "SERIAL present". Each line: the leader's frame index and its time in seconds from the
/// leader's frame 0 (the measured rate once known, the nominal until then), the values in volts,
/// `nan` where the module's data is missing, and the module's present flag (1 data, 0 missing).
class TInstrumentCsvSink : public TInstrumentSink {
public:
    TInstrumentCsvSink(std::unique_ptr<TSinkOutput> Output, bool Timestamps);
    void Begin(const TInstrumentDescription& Description) override;
    void Block(const TMergedBlock& Block) override;
    void End(const TInstrumentResult& Result) override;

private:
    std::unique_ptr<TSinkOutput> FOutput;
    bool FTimestamps;
    TInstrumentDescription FDescription;
    double FNominalFrameRateHz = 0.0;
    std::string FText;
};

/// The header line (with its newline) of TInstrumentCsvSink.
std::string InstrumentCsvHeader(const TInstrumentDescription& Description, bool Timestamps);

}  // namespace vexa::session
