/*
 * Writes each block's codes in the family's raw measurement layout, with no header. E14-140 codes
 * go out as their own little-endian bytes; L-791 codes are each wrapped in a TL791MeasureRec that
 * carries the code and its table position. Begin must come first, since it keeps the family and
 * table length that Block depends on and takes over the output. End closes the output.
 */
#include "RawSink.h"

#include <bit>
#include <cstring>

#include "L791Scan.h"

namespace vexa::session {

static_assert(std::endian::native == std::endian::little, "raw files hold little-endian codes");

TRawSink::TRawSink(std::unique_ptr<TSinkOutput> Output) : FOutput(std::move(Output)) {}

void TRawSink::Begin(const TStreamDescription& Description)
{
    FFamily = Description.Family;
    FChannels = Description.Table.size();
    FOutput->TakeOver();
}

void TRawSink::Block(const TBlockInfo&, std::span<const int16_t> Codes)
{
    // With an empty table nothing is written, and the division below never sees zero.
    if (FChannels == 0) return;
    // Only whole frames go out: with 3 channels and 10 codes, 10 / 3 * 3 = 9 codes remain and the
    // last one is dropped.
    Codes = Codes.first(Codes.size() / FChannels * FChannels);
    if (FFamily == TFamily::E140) {
        FOutput->Write({reinterpret_cast<const char*>(Codes.data()), Codes.size_bytes()});
        return;
    }
    // The buffer is a member, so its capacity carries over from one block to the next.
    FBytes.resize(Codes.size() * sizeof(TL791MeasureRec));
    char* out = FBytes.data();
    for (size_t i = 0; i < Codes.size(); ++i) {
        // Value-initialised, so any byte the loop does not set is written as zero.
        TL791MeasureRec rec{};
        rec.Data = Codes[i];
        // The position is counted from the start of this block's codes, so each block is taken to
        // begin on a frame's first channel.
        rec.NumChannel = static_cast<uint8_t>(i % FChannels);
        std::memcpy(out + i * sizeof rec, &rec, sizeof rec);
    }
    FOutput->Write(FBytes);
}

void TRawSink::End(const TStreamSummary&)
{
    FOutput->Close();
}

}  // namespace vexa::session
