/*
 * Drives the L-791 DAC through 32-bit ring words, with channel 0 in the low half and channel 1 in
 * the high half. It also limits the output rate, picks the channels of an immediate output with
 * two flags and sets up the stream. SetDACData first runs any set-up that is due, then replaces
 * only its own channel's half of one word, so the other channel's sample stays in place.
 */
#include "L791DACProperty.h"

#include <algorithm>
#include <atomic>

#include "Published.h"

namespace vexa {

uint16_t L791DACHalf(int32_t Code)
{
    const int32_t code = std::clamp<int32_t>(Code, -2048, 2047);
    // Example: code 100 gives 0x0064 | 0x1000 = 0x1064; code -1 gives 0xFFFF, whose bit 12 is
    // already set.
    return static_cast<uint16_t>((static_cast<uint32_t>(code) & 0xFFFFu) | 0x1000u);
}

TL791DACProperty::TL791DACProperty()
{
    FFrequency = 125.0;
}

TL791DACProperty::~TL791DACProperty() = default;

const TPropList& TL791DACProperty::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TDACProperty::PublishedProperties(),
        {
            PublishedProperty<double, TL791DACProperty>("Frequency", &TL791DACProperty::Frequency,
                                                        &TL791DACProperty::SetFrequency),
        });
    return props;
}

void TL791DACProperty::SetFrequency(double Value)
{
    FFrequency = (Value > 125.0 || Value == 0.0) ? 125.0 : Value;
    SetModifyDACParam(true);
}

void TL791DACProperty::SelectAsyncChannels(ASYNC_PAR& Par, int Index) const
{
    // Index 0 sets only flag 0, index 1 only flag 1, and index 2 (used by DACASync2Channels) sets
    // both.
    Par.Chn[0] = Index == 0 || Index == 2 ? 1u : 0u;
    Par.Chn[1] = Index == 1 || Index == 2 ? 1u : 0u;
}

void TL791DACProperty::SetDACASyncData(int Index, double Value)
{
    if (Index != 0 && Index != 1) return;
    AsyncOutput(Index, Value, 0.0);
}

void TL791DACProperty::DACASync2Channels(double DAC0, double DAC1)
{
    AsyncOutput(2, DAC0, DAC1);
}

void TL791DACProperty::DACParamInit()
{
    // With no device, no extended interface or no connection, the set-up is skipped without a
    // report.
    if (FpLDev == nullptr || FpLDevEx == nullptr || !FConnect) return;
    StreamSetup(FDACParam, FFrequency, FL791Data, FL791Sync);
}

void TL791DACProperty::SetDACData(int DACNumber, int Index, double Value)
{
    SetUpBeforeWrite();
    if (FL791Data == nullptr) return;
    if (DACNumber != 0 && DACNumber != 1) return;
    if (Index < 0 || static_cast<uint32_t>(Index) >= FSizeBuffer || static_cast<uint32_t>(Index) >= StreamWords())
        return;
    // Shift 0 places the sample in the low half (channel 0); shift 16 places it in the high half
    // (channel 1).
    const unsigned shift = 16u * static_cast<unsigned>(DACNumber);
    const uint32_t half = uint32_t{L791DACHalf(DACCode(DACNumber, Value))} << shift;
    // The driver's thread plays the buffer while it is written; only this thread writes it.
    std::atomic_ref<uint32_t> word(FL791Data[Index]);
    // Clears only this channel's 16 bits: for channel 1 the low half holding channel 0 is kept.
    const uint32_t kept = word.load(std::memory_order_relaxed) & ~(uint32_t{0xFFFFu} << shift);
    word.store(kept | half, std::memory_order_release);
}

}  // namespace vexa
