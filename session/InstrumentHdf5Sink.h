// An instrument's run recorded in HDF5: every module's codes and blocks as that module delivered
// them, in one file with where each module lies on the leader's timeline.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "InstrumentSession.h"
#include "OutputFile.h"

namespace vexa {
class THdf5Recorder;
}

namespace vexa::session {

/// Writes a THdf5Recorder file with one group per module (named by its serial): its identity,
/// calibration, table, the instrument's sync mode, and its blocks of codes as delivered (not the
/// merged volts, which the codes, the scales and the alignment give again). Each module carries
/// an alignment naming the leader: the leader and the followers on its clock at offset 0 and
/// uncertainty 0; a follower of ttl-start or none NaN until the merger measures it, then updated
/// at every merged block and at the end. The conversion offset of channel k (k conversion
/// periods after channel 0) is not stored: it follows from the table and the rate.
/// Flushes at least once a second, as THdf5Sink does.
class TInstrumentHdf5Sink : public TInstrumentSink {
public:
    /// Opens the file as TOutputFile does (created when missing and removed again when the
    /// measurement never begins). Option names the output in messages ("--h5").
    /// TFileFailure "cannot create PATH: <OS error>".
    TInstrumentHdf5Sink(std::string Option, const std::string& Path);
    ~TInstrumentHdf5Sink() override;

    TNamedFile Named() const { return FNamed; }

    /// Replaces the file with the recording of every module. TFileFailure "cannot write PATH: ...".
    void Begin(const TInstrumentDescription& Description) override;
    /// Updates the alignments the block carries and flushes when a second has passed.
    void Block(const TMergedBlock& Block) override;
    /// Appends the module's block of codes.
    void ModuleBlock(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes) override;
    /// Writes every module's measured rate and final alignment, flushes and closes.
    void End(const TInstrumentResult& Result) override;

private:
    void SetAlignment(size_t Module, const TModuleAlignment& Alignment);

    std::string FPath;
    TNamedFile FNamed;
    std::unique_ptr<TOutputFile> FFile;
    std::unique_ptr<THdf5Recorder> FRecorder;
    TInstrumentDescription FDescription;
    std::vector<int32_t> FWide;
};

}  // namespace vexa::session
