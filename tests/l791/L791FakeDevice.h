// A hand-written L-791 driver object: 32-bit ADC and DAC rings with their 1024-word position
// areas that the test fills and moves, records of what it was given, failures on request, a
// configurable board type and descriptor, and its own reference and open counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "FakeLDeviceBase.h"

namespace l791test {

/// Entries the board's components do not use refuse (1).
class TFakeL791Device final : public vexatest::TFakeLDeviceBase {
public:
    TFakeL791Device() : TFakeLDeviceBase(1) {}

    /// Operations that can be made to fail.
    enum TOp { opRequestBuffer, opFill, opSetParameters, opInitStart, opStart, opIoAsync, opDescriptor, opCount };

    bool Fail[opCount] = {};
    uint32_t BoardType = BOARD_TYPE_L791;
    PLATA_DESCR_L791 Descriptor{};
    /// Ring words handed out for the ADC; 0 = PageSize x PageCount of the record.
    uint32_t AdcUsedOverride = 0;
    /// Rate the parameter check writes back (kHz); 0 = keep the one asked for.
    double SettledRate = 0.0;
    /// Sample IoAsync kind 6 returns in Data[0].
    int32_t AsyncSample = 0;
    /// Word IoAsync kind 7 returns.
    uint16_t InputWord = 0;
    /// Write position the ADC stream's initialisation leaves in element 992.
    uint32_t InitPosition = 0;

    int SlotParamReads = 0;
    int DescriptorReads = 0;
    int AdcRequests = 0;
    int DacRequests = 0;
    int AdcFills = 0;
    int InitCalls = 0;
    int StartCalls = 0;
    std::vector<uint32_t> Stops;
    std::vector<ASYNC_PAR> Async;
    alignas(8) ADC_PAR_1 AdcReceived{};
    alignas(8) DAC_PAR_1 DacReceived{};

    uint32_t AdcRequested = 0;
    std::vector<uint32_t> AdcRing;
    std::vector<uint32_t> AdcSync = std::vector<uint32_t>(L791_SYNC_WORDS, 0);
    uint32_t DacRequested = 0;
    std::vector<uint32_t> DacRing;
    std::vector<uint32_t> DacSync = std::vector<uint32_t>(L791_SYNC_WORDS, 0);

    /// A ring word as the board writes it.
    static uint32_t Word(int16_t data, uint32_t position, uint32_t count = 0)
    {
        return static_cast<uint16_t>(data) | ((position & 0xFF) << 16) | ((count & 0xFF) << 24);
    }
    /// Writes words after the write position (wrapping) and publishes the new position.
    void Produce(const std::vector<uint32_t>& words)
    {
        uint32_t pos = std::atomic_ref<uint32_t>(AdcSync[L791_SYNC_WRITE_POS]).load(std::memory_order_relaxed);
        for (const uint32_t w : words) {
            AdcRing[pos] = w;
            pos = (pos + 1) % static_cast<uint32_t>(AdcRing.size());
        }
        std::atomic_ref<uint32_t>(AdcSync[L791_SYNC_WRITE_POS]).store(pos, std::memory_order_release);
    }
    uint32_t WritePos() const { return AdcSync[L791_SYNC_WRITE_POS]; }

    uint32_t GetSlotParam(SLOT_PAR* slPar) override
    {
        ++SlotParamReads;
        std::memset(slPar, 0, sizeof *slPar);
        slPar->BoardType = BoardType;
        return 0;
    }
    uint32_t ReadPlataDescr(void* descr) override
    {
        ++DescriptorReads;
        if (Fail[opDescriptor]) return 1;
        std::memcpy(descr, &Descriptor, sizeof Descriptor);
        return 0;
    }

    uint32_t RequestBufferStream(uint32_t* size, uint32_t streamId) override
    {
        if (Fail[opRequestBuffer]) return 1;
        if (streamId == ADC_STREAM) {
            ++AdcRequests;
            AdcRequested = *size;
        } else {
            ++DacRequests;
            DacRequested = *size;
        }
        return 0;
    }
    uint32_t FillDAQparameters(DAQ_PAR* sp) override
    {
        if (Fail[opFill]) return 1;
        if (sp->ParamKind == 1) {
            ++AdcFills;
            auto* par = reinterpret_cast<ADC_PAR_1*>(sp);
            if (SettledRate != 0.0) par->Rate = SettledRate;
            par->Period = 1.0 / par->Rate;
            std::memcpy(&AdcReceived, par, sizeof AdcReceived);
        } else {
            auto* par = reinterpret_cast<DAC_PAR_1*>(sp);
            if (SettledRate != 0.0) par->Rate = SettledRate;
            std::memcpy(&DacReceived, par, sizeof DacReceived);
        }
        return 0;
    }
    uint32_t SetParametersStream(DAQ_PAR* sp, uint32_t* usedSize, void** data, void** sync, uint32_t streamId) override
    {
        if (Fail[opSetParameters]) return 1;
        if (streamId == ADC_STREAM) {
            const uint32_t used = AdcUsedOverride != 0 ? AdcUsedOverride : sp->PageSize * sp->PageCount;
            AdcRing.assign(used, 0);
            AdcSync.assign(L791_SYNC_WORDS, 0);
            *usedSize = used;
            *data = AdcRing.data();
            *sync = AdcSync.data();
        } else {
            DacRing.assign(DacRequested, 0);
            DacSync.assign(L791_SYNC_WORDS, 0);
            *usedSize = sp->PageSize * sp->PageCount;
            *data = DacRing.data();
            *sync = DacSync.data();
        }
        return 0;
    }
    uint32_t IoAsync(DAQ_PAR* sp) override
    {
        auto* par = reinterpret_cast<ASYNC_PAR*>(sp);
        Async.push_back(*par);
        if (Fail[opIoAsync]) return 1;
        if (sp->ParamKind == ASYNC_ADC_SAMPLE) par->Data[0] = AsyncSample;
        if (sp->ParamKind == ASYNC_DIO_READ) par->Data[0] = InputWord;
        return 0;
    }
    uint32_t InitStartLDeviceEx(uint32_t streamId) override
    {
        ++InitCalls;
        if (Fail[opInitStart]) return 1;
        if (streamId == ADC_STREAM) AdcSync[L791_SYNC_WRITE_POS] = InitPosition;
        return 0;
    }
    uint32_t StartLDeviceEx(uint32_t) override
    {
        ++StartCalls;
        return Fail[opStart] ? 1 : 0;
    }
    uint32_t StopLDeviceEx(uint32_t streamId) override
    {
        Stops.push_back(streamId);
        return 0;
    }
};

}  // namespace l791test
