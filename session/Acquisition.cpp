/*
 * Gathers one acquisition from an ADC: Started fixes the clock start, Take runs after each step to
 * move complete frames out of the ADC's lists into one reserved result, and BlockDelivered adopts
 * each delivered block's rate and accounts for frames the component skipped. Losses are tracked as
 * an offset of the first frame or as gaps between taken frames, and every harvest goes to the raw
 * file and the sink. Finish closes both and moves the result out.
 */
#include "Acquisition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "FrameColumns.h"
#include "HostClock.h"
#include "SinkOutput.h"

namespace vexa::session {
namespace {

// Rounds up to a multiple of 32: 0 stays 0, 32 stays 32, 33 becomes 64.
uint64_t RoundUp32(uint64_t n) { return (n + 31) / 32 * 32; }

}  // namespace

TAcquisition::TAcquisition(TAcquisitionPlan Plan) : FPlan(std::move(Plan))
{
    // Only the vector matching the result type is reserved: codes without a conversion, values
    // with one.
    const uint64_t samples = FPlan.ReserveFrames * FPlan.Table.size();
    if (!FPlan.Values)
        FCodes.reserve(static_cast<size_t>(samples));
    else
        FValues.reserve(static_cast<size_t>(samples));
    if (FPlan.RecordPath.empty()) return;
    // The raw file is begun at once with only the family and channel table.
    FRaw = std::make_unique<TRawSink>(std::make_unique<TSinkOutput>("record", FPlan.RecordPath, nullptr, -1));
    TStreamDescription description;
    description.Family = FPlan.Family;
    description.Table = FPlan.Table;
    FRaw->Begin(description);
}

uint64_t TAcquisition::EndIndex() const { return FInfo.EndFrame(); }

void TAcquisition::Lost(uint64_t Frames)
{
    if (Frames == 0) return;
    // Losses before any frame taken shift the first frame's index instead of making a gap.
    if (FGot == 0) {
        FInfo.FirstFrame += Frames;
    } else if (!FInfo.Gaps.empty() && FInfo.Gaps.back().Frame == FGot) {
        FInfo.Gaps.back().LostFrames += Frames;
    } else {
        FInfo.Gaps.push_back({FGot, Frames});
    }
}

void TAcquisition::Started() { FStart = Now(); }

uint64_t TAcquisition::TimedEnd(const TADCProperty& Adc) const
{
    const uint64_t channels = FPlan.Table.size();
    uint64_t covering = 0;
    const double period = Adc.MeasurementPeriod();  // ms per sample
    if (Adc.OwnSampleClock() && period > 0.0) {
        // Samples lost cover their time all the same.
        const double samples = std::ceil(FPlan.TimeMs / period) - static_cast<double>(Adc.LostSampleCount());
        if (samples > 0.0) covering = static_cast<uint64_t>(std::ceil(samples / static_cast<double>(channels)));
    }
    // Blocks of 32 frames that ended before the wall clock passed the time do not end it.
    return std::max(RoundUp32(covering), RoundUp32(FGot + 1));
}

bool TAcquisition::Take(TADCProperty& Adc)
{
    if (FComplete) return true;
    // The end is fixed once, at the first Take after the time has passed, and is never recomputed.
    if (FPlan.TimeMs != 0 && !FEnd && MilliSecondsBetween(FStart, Now()) >= static_cast<int64_t>(FPlan.TimeMs))
        FEnd = TimedEnd(Adc);
    uint64_t limit = std::numeric_limits<uint64_t>::max();
    if (FPlan.Frames != 0) limit = FPlan.Frames - FGot;
    // A fixed timed end overrides any frame count as the limit.
    if (FEnd) limit = *FEnd - FGot;
    // A loss jumps the index by the whole frames it covered, before the frames now held.
    const uint64_t lost = Adc.LostSampleCount();
    const uint64_t channels = FPlan.Table.size();
    // Lost samples are counted as the change since the last Take; those before the first frame
    // also go into LostSamplesBefore.
    if (FGot == 0) FInfo.LostSamplesBefore += lost - FLostSeen;
    FLostBeforeTake += lost - FLostSeen;
    // Partial frames count whole: 5 samples lost on 4 channels is 2 frames.
    Lost((lost - FLostSeen + channels - 1) / channels);
    FLostSeen = lost;
    FTaken.clear();
    const size_t frames = TakeFrameCodes(Adc, FPlan.Table, limit, FTaken);
    if (frames != 0) {
        const THostTime now = HostNow();
        TBlockInfo info;
        // The block's first index is taken before FGot grows, so it counts the first-frame offset
        // and all gaps.
        info.FirstFrame = EndIndex();
        info.Frames = frames;
        info.LostSamplesBefore = std::exchange(FLostBeforeTake, 0);
        info.HostTimeValid = true;
        info.HostMonotonicRawNs = now.MonotonicRawNs;
        info.HostRealtimeNs = now.RealtimeNs;
        info.Rate = FInfo.Rate;
        if (FRaw) FRaw->Block(info, FTaken);
        if (FPlan.Sink != nullptr) FPlan.Sink->Block(info, FTaken);
        FInfo.HostTimeValid = true;
        FInfo.HostMonotonicRawNs = now.MonotonicRawNs;
        FInfo.HostRealtimeNs = now.RealtimeNs;
        if (FPlan.Values)
            FPlan.Values->Append(FTaken, FValues);
        else
            FCodes.insert(FCodes.end(), FTaken.begin(), FTaken.end());
        FGot += frames;
        FInfo.Frames = FGot;
    }
    // A recording flushes on time also while no frames come.
    if (FPlan.Sink != nullptr) FPlan.Sink->Idle();
    // A timed acquisition completes at its fixed end; one by frames completes at its count; a
    // timed one whose end is not yet known stays incomplete.
    FComplete = FEnd ? FGot >= *FEnd : (FPlan.Frames != 0 && FGot >= FPlan.Frames);
    return FComplete;
}

void TAcquisition::BlockDelivered(const TBlockInfo& Info)
{
    FInfo.Rate = Info.Rate;
    // Whatever the lists still hold lies before the component's end: only with nothing left over
    // do both indexes name the same frame.
    if (!FComplete && Info.EndFrame() > EndIndex()) Lost(Info.EndFrame() - EndIndex());
}

TFrames TAcquisition::Finish(const TADCProperty& Adc)
{
    if (FRaw) {
        TStreamSummary summary;
        summary.Frames = FGot;
        summary.LostSamples = Adc.LostSampleCount();
        FRaw->End(summary);
        FRaw.reset();
    }
    if (FPlan.Sink != nullptr) {
        TStreamSummary summary;
        summary.Frames = FGot;
        summary.LostSamples = Adc.LostSampleCount();
        summary.Rate = FInfo.Rate;
        // Clearing the pointer as End is called means the sink is ended only once.
        std::exchange(FPlan.Sink, nullptr)->End(summary);
    }
    TFrames f;
    f.Frames = static_cast<size_t>(FGot);
    f.Channels = FPlan.Table.size();
    f.LostSamples = Adc.LostSampleCount();
    // A period in ms per sample inverts to kHz: 0.01 ms gives 100 kHz.
    f.RateKHz = Adc.MeasurementPeriod() > 0.0 ? 1.0 / Adc.MeasurementPeriod() : 0.0;
    f.Unit = FPlan.Unit;
    f.Codes = std::move(FCodes);
    f.Values = std::move(FValues);
    f.Info = std::move(FInfo);
    return f;
}

}  // namespace vexa::session
