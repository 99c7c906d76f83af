// The CSV sink: a header naming input, range and unit of every column, then one line per frame
// of values; with timestamps, each line starts with the frame's index and its time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BlockSink.h"
#include "CodeConversion.h"
#include "SinkOutput.h"

namespace vexa::session {

/// Writes the values of every block as they come, converted to the stream's unit.
class TCsvSink : public TBlockSink {
public:
    /// Timestamps adds the columns `frame` (the frame's index from the measurement's start, lost
    /// frames counted, so a loss shows as a jump) and `t` (seconds from frame 0 on the module's
    /// measured timeline: index / rate, with the rate estimate of the block being written, or
    /// the nominal frame rate while no estimate has formed; empty when the frames have no time on
    /// the module's clock: one frame per TTL pulse, or a replay).
    TCsvSink(std::unique_ptr<TSinkOutput> Output, bool Timestamps);

    const TSinkOutput& Output() const { return *FOutput; }

    /// Takes over the output and writes the header.
    void Begin(const TStreamDescription& Description) override;
    void Block(const TBlockInfo& Info, std::span<const int16_t> Codes) override;
    /// The frames whose lines the system accepted whole before the write failed.
    size_t FramesWrittenOfFailedBlock() const override { return FFramesWritten; }
    void End(const TStreamSummary& Summary) override;

private:
    std::unique_ptr<TSinkOutput> FOutput;
    bool FTimestamps;
    size_t FChannels = 0;
    double FNominalFrameRateHz = 0.0;
    std::optional<TCodeConverter> FConverter;
    std::string FText;
    size_t FFramesWritten = 0;
};

}  // namespace vexa::session
