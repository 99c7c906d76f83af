/*
 * Implements the E14-140 DAC on top of TDACProperty: divider, revision-B offset scaling, immediate
 * outputs chosen by a channel mode, stream set-up at 200 kHz divided by FrequencyDiv, and writes
 * into a ring of interleaved 16-bit words that the driver plays while they are written. The
 * supervision helpers read the driver's position counter and the page size of the last set-up.
 */
#include "E140DACProperty.h"

#include <algorithm>
#include <atomic>

#include "Published.h"

namespace vexa {

TE140DACProperty::TE140DACProperty()
{
    // Starts at 8, the published default, so the stream rate is 200 / 8 = 25 kHz until changed.
    FFrequencyDiv = 8;
}

TE140DACProperty::~TE140DACProperty() = default;

const TPropList& TE140DACProperty::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TDACProperty::PublishedProperties(),
        {
            PublishedProperty<uint16_t, TE140DACProperty>("FrequencyDiv", &TE140DACProperty::FrequencyDiv,
                                                          &TE140DACProperty::SetFrequencyDiv, uint16_t{8}),
        });
    return props;
}

void TE140DACProperty::SetFrequencyDiv(uint16_t Value)
{
    FFrequencyDiv = std::clamp<uint16_t>(Value, 1, 8);
    SetModifyDACParam(true);
}

void TE140DACProperty::SetKoefDAC(int Index, float Value)
{
    // The descriptor keeps offsets in 12-bit code units; revision B outputs 16-bit codes.
    if (FRev == "B" && Index >= 0 && static_cast<size_t>(Index) < FKoefDAC.size() / 2) {
        TDACProperty::SetKoefDAC(Index, Value * 16);
        return;
    }
    TDACProperty::SetKoefDAC(Index, Value);
}

void TE140DACProperty::SelectAsyncChannels(ASYNC_PAR& Par, int Index) const
{
    // Mode carries the channel selection: 0 or 1 for one channel, 2 for both at once.
    Par.Mode = static_cast<uint32_t>(Index);
}

void TE140DACProperty::SetDACASyncData(int Index, double Value)
{
    if (Index != 0 && Index != 1) return;
    AsyncOutput(Index, Value, 0.0);
}

void TE140DACProperty::DACASync2Channels(double DAC0, double DAC1)
{
    AsyncOutput(2, DAC0, DAC1);
}

void TE140DACProperty::DACParamInit()
{
    if (FpLDev == nullptr || FpLDevEx == nullptr || !FConnect) return;
    // Skipped silently without both device interfaces and a connection; a divider of 4 gives a
    // rate of 50.
    StreamSetup(FDACParam, 200.0 / FFrequencyDiv, FData, FSync);
}

void TE140DACProperty::SetDACData(int DACNumber, int Index, double Value)
{
    SetUpBeforeWrite();
    if (FData == nullptr) return;
    if (DACNumber != 0 && DACNumber != 1) return;
    if (Index < 0 || static_cast<uint32_t>(Index) >= FSizeBuffer / 2) return;
    // Example: channel 1, Index 5 goes to word 11; Index is bounded by half of FSizeBuffer because
    // each pair of words holds both channels.
    const size_t word = 2 * static_cast<size_t>(Index) + static_cast<size_t>(DACNumber);
    if (word >= StreamWords()) return;
    // The driver's thread plays the buffer while it is written.
    std::atomic_ref<int16_t>(FData[word]).store(DACCodeToWord16(DACCode(DACNumber, Value)), std::memory_order_release);
}

void TE140DACProperty::CountStepSwapping()
{
    const uint32_t pageSize = FDACParam.Head.PageSize;
    if ((FStatusVexa & StatusDACRunning) == 0 || FSync == nullptr || pageSize == 0) return;
    // Example: counter 3000 with PageSize 1024 announces step 2; the zero-page check above keeps
    // this division defined.
    const uint32_t position = std::atomic_ref<uint32_t>(*FSync).load(std::memory_order_acquire);
    SetNumStepSwapping(position / pageSize);
}

double TE140DACProperty::ControlConnectLimitMs() const
{
    return std::max(500.0, static_cast<double>(FDACParam.Head.PageSize) * FDiscretPeriod * 100.0);
}

}  // namespace vexa
