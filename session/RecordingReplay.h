// A recording (HDF5) read back without a device into a sink: one module's frames as they were
// measured, with the table, calibration and family the file names, and each block's times.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BlockSink.h"
#include "FileIdentity.h"
#include "RawReplay.h"

namespace vexa {
class THdf5Reading;
struct TRecordedModule;
}  // namespace vexa

namespace vexa::session {

/// True when the file starts with HDF5's signature: a recording rather than a raw file. False
/// for a file that cannot be read (its opening then says why).
bool IsHdf5File(const std::string& Path);

/// A recording open for reading.
struct TRecordingInput {
    std::string Path;
    std::unique_ptr<THdf5Reading> Reading;
    /// The input in the user's words and as a file, to compare it with the outputs.
    TNamedFile Named() const;

    TRecordingInput();
    ~TRecordingInput();
    TRecordingInput(TRecordingInput&&) noexcept;
};

/// Opens and checks the recording; TFileFailure "cannot read PATH: ..." naming what is wrong
/// when it cannot be read, is not a recording, is of another format version, or is damaged.
TRecordingInput OpenRecordingInput(const std::string& Path);

/// Index of the module with Serial (case as written), or the only module when Serial is empty;
/// TBadSetting naming the serials otherwise.
size_t ChooseModule(const THdf5Reading& Reading, const std::string& Serial);

/// The stream a module's frames make, in Unit: its family, table, calibration and nominal rate
/// (its frames have a time when the recording has a rate for them).
TStreamDescription RecordedStream(const TRecordedModule& Module, TFormatData Unit);

/// Reads the module's blocks into Sink in bounded memory: Sink is begun, gets the stored frames
/// in order with their block's first frame (losses counted), samples lost before it, host times
/// and rate as recorded, and is ended. StopRequested (may be empty) is polled between blocks.
/// TFileFailure when the file cannot be read, or holds a code an E14-140 or L-791 cannot give
/// (beyond 16 bits); a sink's failure passes.
TReplayResult ReplayRecording(const TRecordingInput& Input, size_t Module, const TStreamDescription& Description,
                              TBlockSink& Sink, const std::function<bool()>& StopRequested = {});

}  // namespace vexa::session
