/*
 * Writes the header at Begin, then turns each block's frames into text lines, optionally led by
 * frame index and time, and hands the whole block to the output in one write. Begin must come
 * first, since it sets the channel count and the converter that Block uses. When a write fails,
 * the sink records how many whole lines were accepted, then rethrows.
 */
#include "CsvSink.h"

#include <algorithm>

#include "CsvWriter.h"
#include "SessionErrors.h"

namespace vexa::session {

TCsvSink::TCsvSink(std::unique_ptr<TSinkOutput> Output, bool Timestamps)
    : FOutput(std::move(Output)), FTimestamps(Timestamps)
{
}

void TCsvSink::Begin(const TStreamDescription& Description)
{
    FChannels = Description.Table.size();
    FNominalFrameRateHz = Description.NominalFrameRateHz();
    FConverter.emplace(Description.Table, Description.Unit, Description.Koef, Description.Family);
    FOutput->TakeOver();
    FOutput->Write((FTimestamps ? "frame,t," : "") + CsvHeader(Description.Table, Description.Unit, Description.Family));
}

void TCsvSink::Block(const TBlockInfo& Info, std::span<const int16_t> Codes)
{
    // Reset on every block, so the count only ever describes the block being written now.
    FFramesWritten = 0;
    // With no channels, as before Begin, nothing is written and the empty converter is never used.
    if (FChannels == 0) return;
    FText.clear();
    if (!FTimestamps) {
        AppendCsvLines(FText, Codes, FChannels, *FConverter);
    } else {
        // A nominal rate of 0 or below means the frames have no module time, so t stays empty even
        // if an estimate exists. Otherwise a valid block estimate wins over the nominal rate:
        // index 1000 at 500 Hz gives t = 2.
        const double rateHz = FNominalFrameRateHz <= 0.0 ? 0.0 : Info.Rate.Valid ? Info.Rate.RateHz : FNominalFrameRateHz;
        const size_t frames = Codes.size() / FChannels;
        for (size_t f = 0; f < frames; ++f) {
            const uint64_t index = Info.FrameIndex(f);
            FText += std::to_string(index);
            FText += ',';
            if (rateHz > 0.0) AppendNumber(FText, static_cast<double>(index) / rateHz);
            FText += ',';
            AppendCsvLines(FText, Codes.subspan(f * FChannels, FChannels), FChannels, *FConverter);
        }
    }
    try {
        FOutput->Write(FText);
    } catch (const TWriteFailure& e) {
        // Lines the reader got whole count as written, one per frame; a line cut in two does not.
        const auto accepted = FText.begin() + static_cast<std::ptrdiff_t>(std::min(e.Accepted, FText.size()));
        // Whole lines are the newlines in the accepted prefix, so a cut inside the third line
        // counts 2 frames; min guards an Accepted past the text's end.
        FFramesWritten = static_cast<size_t>(std::count(FText.begin(), accepted, '\n'));
        throw;
    }
}

void TCsvSink::End(const TStreamSummary&)
{
    FOutput->Close();
}

}  // namespace vexa::session
