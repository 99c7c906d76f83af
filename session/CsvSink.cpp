#include "CsvSink.h"

#include "CsvWriter.h"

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
    if (FChannels == 0) return;
    FText.clear();
    if (!FTimestamps) {
        AppendCsvLines(FText, Codes, FChannels, *FConverter);
    } else {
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
    FOutput->Write(FText);
}

void TCsvSink::End(const TStreamSummary&)
{
    FOutput->Close();
}

}  // namespace vexa::session
