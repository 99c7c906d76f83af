#include "FrameWriter.h"

#include <algorithm>
#include <exception>

#include "Hdf5Sink.h"

namespace vexa::session {

TFrameWriter::TFrameWriter() = default;

TFrameWriter::~TFrameWriter() = default;

void TFrameWriter::OpenCsv(const std::string& Path, std::ostream& Stdout, int StdoutFd, bool Timestamps)
{
    auto output = std::make_unique<TSinkOutput>("--csv", Path, &Stdout, StdoutFd);
    FNamed.push_back(output->Named());
    FSinks.push_back(std::make_unique<TCsvSink>(std::move(output), Timestamps));
}

void TFrameWriter::OpenRaw(const std::string& Path)
{
    auto output = std::make_unique<TSinkOutput>("--raw", Path, nullptr, -1);
    FNamed.push_back(output->Named());
    FSinks.push_back(std::make_unique<TRawSink>(std::move(output)));
}

void TFrameWriter::OpenH5(const std::string& Path)
{
    // The acquisition hands over what every supervision step read; rows keep the fit each frame
    // was delivered with, so that replay --timestamps gives the CSV's times again.
    auto sink = std::make_unique<THdf5Sink>("--h5", Path, StepBlocksRowBytes);
    FNamed.push_back(sink->Named());
    FSinks.push_back(std::move(sink));
}

void TFrameWriter::AddSink(std::unique_ptr<TBlockSink> Sink) { FSinks.push_back(std::move(Sink)); }

std::vector<TNamedFile> TFrameWriter::Outputs() const
{
    return FNamed;
}

void TFrameWriter::Begin(const TStreamDescription& Description)
{
    if (FBegun) return;
    FBegun = true;
    FDescription = Description;
    FConverter.emplace(Description.Table, Description.Unit, Description.Koef, Description.Family);
    FStats.assign(Description.Table.size(), TRunningStats{});
    for (auto& sink : FSinks) sink->Begin(Description);
}

namespace {

/// The block info of a block's first Frames delivered frames: the gaps among them stay.
TBlockInfo HeadOf(const TBlockInfo& Info, uint64_t Frames)
{
    TBlockInfo head = Info;
    head.Frames = std::min<uint64_t>(Frames, Info.Frames);
    std::erase_if(head.Gaps, [&](const TBlockGap& gap) { return gap.Frame >= head.Frames; });
    return head;
}

}  // namespace

void TFrameWriter::Block(const TBlockInfo& Info, std::span<const int16_t> Codes)
{
    const size_t n = FDescription.Table.size();
    if (!FBegun || n == 0) return;
    // After an output fails part-way, the ones after it get just the frames it wrote whole, so
    // that what is counted has reached every output; the first failure is reported.
    size_t frames = Codes.size() / n;
    std::exception_ptr failure;
    TBlockInfo head;  // Info cut to the frames the failed output wrote whole
    for (auto& sink : FSinks) {
        if (frames == 0) break;
        try {
            sink->Block(failure ? head : Info, Codes.first(frames * n));
        } catch (...) {
            if (!failure) failure = std::current_exception();
            frames = std::min(frames, sink->FramesWrittenOfFailedBlock());
            head = HeadOf(Info, frames);
        }
    }
    Codes = Codes.first(frames * n);
    for (size_t i = 0; i < Codes.size(); i += n) {
        for (size_t c = 0; c < n; ++c) {
            const int16_t code = Codes[i + c];
            if (FConverter->BeyondFullScale(c, code)) ++FBeyondFullScale;
            FStats[c].Add(FConverter->Value(c, code));
        }
    }
    FFrames += frames;
    if (failure) std::rethrow_exception(failure);
}

void TFrameWriter::Idle()
{
    if (!FBegun) return;
    for (auto& sink : FSinks) sink->Idle();
}

void TFrameWriter::End(const TStreamSummary& Summary)
{
    // Before Begin the files were never taken over: their destructors put them back as they were.
    if (FEnded || !FBegun) return;
    FEnded = true;
    // Every output is closed, also when one of them reports a lost write; the first is reported.
    std::exception_ptr first;
    for (auto& sink : FSinks) {
        try {
            sink->End(Summary);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

std::vector<TChannelStats> TFrameWriter::Stats() const
{
    std::vector<TChannelStats> stats;
    for (const TRunningStats& s : FStats) stats.push_back(s.Result());
    return stats;
}

}  // namespace vexa::session
