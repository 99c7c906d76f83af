#include "Acquisition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "FrameColumns.h"

namespace vexa::session {
namespace {

uint64_t RoundUp32(uint64_t n) { return (n + 31) / 32 * 32; }

}  // namespace

TAcquisition::TAcquisition(TAcquisitionPlan Plan) : FPlan(std::move(Plan))
{
    const uint64_t samples = FPlan.ReserveFrames * FPlan.Table.size();
    if (!FPlan.Values)
        FCodes.reserve(static_cast<size_t>(samples));
    else
        FValues.reserve(static_cast<size_t>(samples));
    if (FPlan.RecordPath.empty()) return;
    try {
        FFile = std::make_unique<TFileStream>(FPlan.RecordPath, fmCreate);
    } catch (const Exception& e) {
        throw TFileFailure(e.what());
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
    if (FPlan.TimeMs != 0 && !FEnd && MilliSecondsBetween(FStart, Now()) >= static_cast<int64_t>(FPlan.TimeMs))
        FEnd = TimedEnd(Adc);
    uint64_t limit = std::numeric_limits<uint64_t>::max();
    if (FPlan.Frames != 0) limit = FPlan.Frames - FGot;
    if (FEnd) limit = *FEnd - FGot;
    FTaken.clear();
    const size_t frames = TakeFrameCodes(Adc, FPlan.Table, limit, FTaken);
    if (frames != 0) {
        if (FFile) {
            try {
                FFile->WriteBuffer(FTaken.data(), static_cast<int64_t>(FTaken.size() * sizeof(int16_t)));
            } catch (const Exception& e) {
                throw TFileFailure(e.what());
            }
        }
        if (FPlan.Values)
            FPlan.Values->Append(FTaken, FValues);
        else
            FCodes.insert(FCodes.end(), FTaken.begin(), FTaken.end());
        FGot += frames;
    }
    FComplete = FEnd ? FGot >= *FEnd : (FPlan.Frames != 0 && FGot >= FPlan.Frames);
    return FComplete;
}

TFrames TAcquisition::Finish(const TADCProperty& Adc)
{
    if (FFile) {
        try {
            FFile->Flush();
        } catch (const Exception& e) {
            throw TFileFailure(e.what());
        }
        FFile.reset();
    }
    TFrames f;
    f.Frames = static_cast<size_t>(FGot);
    f.Channels = FPlan.Table.size();
    f.LostSamples = Adc.LostSampleCount();
    f.RateKHz = Adc.MeasurementPeriod() > 0.0 ? 1.0 / Adc.MeasurementPeriod() : 0.0;
    f.Unit = FPlan.Unit;
    f.Codes = std::move(FCodes);
    f.Values = std::move(FValues);
    return f;
}

}  // namespace vexa::session
