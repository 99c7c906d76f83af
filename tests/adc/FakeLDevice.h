// A hand-written driver object for the ADC tests: records what it is given, fails on request,
// and owns a ring buffer and a write count that the test advances.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FakeLDeviceBase.h"

namespace adctest {

/// Driver object with both interfaces; every entry not used by the ADC answers 0.
class TFakeLDevice final : public vexatest::TFakeLDeviceBase {
public:
    TFakeLDevice() : TFakeLDeviceBase(0) {}

    /// Operations that can be made to fail.
    enum TOp { opRequestBuffer, opFill, opSetParameters, opInitStart, opStart, opIoAsync, opCount };

    bool Fail[opCount] = {};
    /// Ring size handed out by SetParametersStream; 0 = the size asked for by RequestBufferStream.
    uint32_t UsedSizeOverride = 0;
    /// Period the parameter check writes back (ms).
    double PeriodToReport = 0.005;
    /// Sample IoAsync kind 6 returns.
    int32_t AsyncSample = 0;

    uint32_t RequestedSize = 0;
    int RequestCalls = 0;
    int FillCalls = 0;
    int SetParametersCalls = 0;
    int InitCalls = 0;
    int StartCalls = 0;
    int StopCalls = 0;
    alignas(8) ADC_PAR_0 LastFilled{};
    alignas(8) ASYNC_PAR LastAsync{};
    std::vector<int16_t> Ring;
    alignas(4) uint32_t Count = 0;

    /// Writes n samples after the current count (wrapping) and publishes the new count.
    void Produce(uint32_t n, const std::function<int16_t(uint32_t sampleNumber)>& value)
    {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = Count + i;
            Ring[k % Ring.size()] = value(k);
        }
        std::atomic_ref<uint32_t>(Count).store(Count + n, std::memory_order_release);
    }

    uint32_t SetParametersStream(DAQ_PAR* sp, uint32_t* usedSize, void** data, void** sync, uint32_t streamId) override
    {
        ++SetParametersCalls;
        if (Fail[opSetParameters] || streamId != ADC_STREAM) return 1;
        std::memcpy(&LastFilled, sp, sizeof LastFilled);
        const uint32_t used = UsedSizeOverride != 0 ? UsedSizeOverride : RequestedSize;
        Ring.assign(used, 0);
        Count = 0;
        *usedSize = used;
        *data = Ring.data();
        *sync = &Count;
        return 0;
    }
    uint32_t RequestBufferStream(uint32_t* size, uint32_t streamId) override
    {
        ++RequestCalls;
        if (Fail[opRequestBuffer] || streamId != ADC_STREAM) return 1;
        RequestedSize = *size;
        return 0;
    }
    uint32_t FillDAQparameters(DAQ_PAR* sp) override
    {
        ++FillCalls;
        if (Fail[opFill]) return 1;
        auto* par = reinterpret_cast<ADC_PAR_0*>(sp);
        par->Period = PeriodToReport;
        std::memcpy(&LastFilled, par, sizeof LastFilled);
        return 0;
    }
    uint32_t IoAsync(DAQ_PAR* sp) override
    {
        std::memcpy(&LastAsync, sp, sizeof LastAsync);
        if (Fail[opIoAsync]) return 1;
        if (sp->ParamKind == ASYNC_ADC_SAMPLE) reinterpret_cast<ASYNC_PAR*>(sp)->Data[0] = AsyncSample;
        return 0;
    }

    uint32_t InitStartLDeviceEx(uint32_t streamId) override
    {
        ++InitCalls;
        return Fail[opInitStart] || streamId != ADC_STREAM ? 1 : 0;
    }
    uint32_t StartLDeviceEx(uint32_t streamId) override
    {
        ++StartCalls;
        return Fail[opStart] || streamId != ADC_STREAM ? 1 : 0;
    }
    uint32_t StopLDeviceEx(uint32_t) override
    {
        ++StopCalls;
        return 0;
    }
};

}  // namespace adctest
