/*
 * Turns merged blocks into CSV text. Begin keeps the description, derives the leader's nominal
 * frame rate, takes over the output and writes the header. Each Block formats all its rows into
 * one reused buffer and writes them in a single call. End closes the output. Begin has to come
 * first, because Block reads the stored description and the nominal rate.
 */
#include "InstrumentCsvSink.h"

#include <cmath>

#include "CsvWriter.h"
#include "TableText.h"

namespace vexa::session {

std::string InstrumentCsvHeader(const TInstrumentDescription& Description, bool Timestamps)
{
    // Without timestamps the text starts empty, so the first channel column gets no leading comma;
    // each later column does.
    std::string text = Timestamps ? "frame,t" : "";
    for (const TInstrumentModuleInfo& m : Description.Modules) {
        for (uint32_t word : m.Table)
            text += (text.empty() ? "" : ",") + m.Serial + " " + ColumnTitle(word, TFormatData::V, m.Family);
        text += "," + m.Serial + " present";
    }
    return text + '\n';
}

TInstrumentCsvSink::TInstrumentCsvSink(std::unique_ptr<TSinkOutput> Output, bool Timestamps)
    : FOutput(std::move(Output)), FTimestamps(Timestamps)
{
}

void TInstrumentCsvSink::Begin(const TInstrumentDescription& Description)
{
    FDescription = Description;
    const TInstrumentModuleInfo& leader = Description.Modules.at(Description.Leader);
    // Frames per second are the sample rate divided by the table length: 100 kHz over a 4-entry
    // table gives 25000 Hz.
    FNominalFrameRateHz = leader.RateKHz * 1000.0 / static_cast<double>(leader.Table.size());
    FOutput->TakeOver();
    FOutput->Write(InstrumentCsvHeader(Description, FTimestamps));
}

void TInstrumentCsvSink::Block(const TMergedBlock& Block)
{
    FText.clear();
    const size_t modules = FDescription.Modules.size();
    for (size_t r = 0; r < Block.Frames; ++r) {
        const uint64_t frame = Block.FirstFrame + r;
        if (FTimestamps) {
            AppendNumber(FText, static_cast<double>(frame));
            FText += ',';
            // The measured period wins when it is valid: frame 1000 at DtNs 40000 gives 0.04 s.
            // Otherwise the nominal rate is used, and 0 when neither is known.
            const double t = Block.TimeValid && Block.DtNs > 0.0 ? static_cast<double>(frame) * Block.DtNs / 1e9
                             : FNominalFrameRateHz > 0.0      ? static_cast<double>(frame) / FNominalFrameRateHz
                                                              : 0.0;
            AppendNumber(FText, t);
        }
        size_t column = 0;
        for (size_t m = 0; m < modules; ++m) {
            for (size_t c = 0; c < FDescription.Modules[m].Table.size(); ++c, ++column) {
                // A comma goes before each value unless the row has just begun, which happens only
                // at a line start without timestamps.
                if (!FText.empty() && FText.back() != '\n') FText += ',';
                // Values are row-major with Block.Channels per row, and column runs across every
                // module's channels in description order.
                const double v = Block.Values[r * Block.Channels + column];
                if (std::isnan(v))
                    FText += "nan";
                else
                    AppendNumber(FText, v);
            }
            // Present holds one flag per module per row, so it is indexed by the module count
            // rather than the channel count.
            FText += Block.Present[r * modules + m] != 0 ? ",1" : ",0";
        }
        FText += '\n';
    }
    FOutput->Write(FText);
}

void TInstrumentCsvSink::End(const TInstrumentResult&) { FOutput->Close(); }

}  // namespace vexa::session
