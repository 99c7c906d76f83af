// DAC of the L-791: 32-bit ring words holding both channels, rate set in kHz, immediate outputs
// that select their channels by two flags.
#pragma once

#include <cstdint>

#include "DACProperty.h"
#include "ioctl.h"

namespace vexa {

/// The 16-bit half of an L-791 DAC ring word for a code: the code limited to the board's 12-bit
/// range (-2048..2047, so that it cannot wrap to the opposite level), its low 16 bits, bit 12 set.
uint16_t L791DACHalf(int32_t Code);

/// DAC sub-object of TVexaL791 (published there as DAC).
class TL791DACProperty : public TDACProperty {
    friend class TVexaL791;

public:
    TL791DACProperty();
    ~TL791DACProperty() override;

    std::string ClassName() const override { return "TL791DACProperty"; }
    const TPropList& PublishedProperties() const override;

    /// Output rate in kHz asked of the driver: above 125 or exactly 0 becomes 125; any other value
    /// (a negative one too) is kept for the driver to judge. Marks the parameters modified.
    double Frequency() const { return FFrequency; }
    void SetFrequency(double Value);

    /// Immediate output of channel 0 or 1; other indexes do nothing.
    void SetDACASyncData(int Index, double Value) override;
    /// Sample `Index` of channel `DACNumber` into the channel's half of ring word Index (the other
    /// half kept); runs the set-up first when it is due (SetUpBeforeWrite). Channel outside 0..1, index
    /// outside the buffer or no buffer: nothing is written.
    void SetDACData(int DACNumber, int Index, double Value) override;
    /// Stream set-up: buffer request when needed, DAC_PAR_1 with Rate := Frequency, stream
    /// parameters, init. Refused steps report erInitParam and keep the parameters marked modified.
    void DACParamInit() override;
    /// Both channels in one request (both flags set).
    void DACASync2Channels(double DAC0, double DAC1) override;

    /// The parameter record as the last set-up and the driver left it.
    const DAC_PAR_1& DACParam() const { return FDACParam; }

protected:
    void SelectAsyncChannels(ASYNC_PAR& Par, int Index) const override;

    DAC_PAR_1 FDACParam{};
    double FFrequency = 0.0;
    PL791Sync FL791Sync = nullptr;
    PData32 FL791Data = nullptr;
};

}  // namespace vexa
