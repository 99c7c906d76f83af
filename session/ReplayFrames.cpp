/*
 * Reads a whole raw file into one TFrames. ReplayFrames builds an untimed description from the
 * caller's family, table, unit and calibration. ReplayRaw then feeds the file's blocks to a local
 * TFramesSink, which appends either the raw codes or the converted values to the result. After the
 * replay, any misplaced L-791 records are reported as TBadSetting.
 */
#include "ReplayFrames.h"

#include <optional>

#include "CodeValues.h"
#include "RawReplay.h"

namespace vexa::session {
namespace {

// Gathers every block into one result.
class TFramesSink : public TBlockSink {
public:
    explicit TFramesSink(TFrames& Result) : FResult(Result) {}

    void Begin(const TStreamDescription& Description) override
    {
        // A converter is built only when values are asked for; for Code the optional stays empty
        // and codes are copied as they are.
        if (Description.Unit != TFormatData::Code)
            FValues.emplace(Description.Table, Description.Unit, Description.Koef, Description.Family == TFamily::L791);
    }
    void Block(const TBlockInfo& Info, std::span<const int16_t> Codes) override
    {
        if (FValues)
            FValues->Append(Codes, FResult.Values);
        else
            FResult.Codes.insert(FResult.Codes.end(), Codes.begin(), Codes.end());
        // The frame count is kept both in the result and in its Info.
        FResult.Frames += static_cast<size_t>(Info.Frames);
        FResult.Info.Frames += Info.Frames;
    }
    void End(const TStreamSummary&) override {}

private:
    // A reference: the TFrames must outlive the sink, as f does in ReplayFrames.
    TFrames& FResult;
    std::optional<TCodeValues> FValues;
};

}  // namespace

TFrames ReplayFrames(const std::string& Path, TFamily Family, const std::vector<uint32_t>& Table, TFormatData Unit,
                     const std::vector<float>& Koef)
{
    TRawInput input = OpenRawInput(Path);
    TStreamDescription description;
    description.Family = Family;
    description.Table = Table;
    description.Unit = Unit;
    description.Koef = Koef;
    description.Timed = false;
    TFrames f;
    f.Unit = Unit;
    f.Channels = Table.size();
    TFramesSink sink(f);
    const TReplayResult r = ReplayRaw(input, description, sink);
    // Checked only after the whole file has been read; the gathered frames are then discarded with
    // the error.
    if (r.MisplacedRecords != 0)
        throw TBadSetting("table: " + std::to_string(r.MisplacedRecords) +
                          " records of the file name another table position than their place: it was recorded "
                          "with another table, or is no L-791 recording");
    return f;
}

}  // namespace vexa::session
