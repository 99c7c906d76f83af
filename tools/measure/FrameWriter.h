// Where the frames of a measurement go, block by block in constant memory: the CSV (a file or
// the standard output), the raw measurement file and the statistics of every logical channel.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "CodeConversion.h"
#include "Statistics.h"
#include "VexaTypes.h"

namespace vexa::measure {

/// Takes whole frames of raw codes and writes them out as they come.
class TFrameWriter {
public:
    TFrameWriter(std::vector<uint32_t> Table, TFormatData Unit);
    ~TFrameWriter();
    TFrameWriter(const TFrameWriter&) = delete;
    TFrameWriter& operator=(const TFrameWriter&) = delete;

    /// Creates (replaces) the CSV file and writes its header; Path "-" writes to Stdout instead.
    /// TToolError naming the file and the OS error when it cannot be created.
    void OpenCsv(const std::string& Path, std::ostream& Stdout);
    /// Creates (replaces) the raw measurement file; TToolError as for the CSV.
    void OpenRaw(const std::string& Path);
    /// The module's calibration (offsets of the ranges, then their scales; empty: offsets 0 and
    /// scales 1). Needed before the first Write.
    void SetCalibration(std::span<const float> Koef);

    /// Writes whole frames (a trailing part of a frame is ignored). TToolError naming the file
    /// when a write fails.
    void Write(std::span<const int16_t> Codes);
    /// Flushes and closes the files; TToolError when the last writes did not land.
    void Close();

    const std::vector<uint32_t>& Table() const { return FTable; }
    TFormatData Unit() const { return FUnit; }
    uint64_t Frames() const { return FFrames; }
    /// Codes beyond the module's full scale (±8000) written so far.
    uint64_t BeyondFullScale() const { return FBeyondFullScale; }
    std::vector<TChannelStats> Stats() const;

private:
    struct TFile;
    static std::unique_ptr<TFile> CreateFile(const std::string& Path);
    void Flush(TFile& File, const std::string& Bytes);

    std::vector<uint32_t> FTable;
    TFormatData FUnit;
    std::optional<TCodeConverter> FConverter;
    std::vector<TRunningStats> FStats;
    std::unique_ptr<TFile> FCsv;
    std::unique_ptr<TFile> FRaw;
    std::string FText;
    uint64_t FFrames = 0;
    uint64_t FBeyondFullScale = 0;
};

}  // namespace vexa::measure
