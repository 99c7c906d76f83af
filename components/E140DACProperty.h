// DAC of the E14-140: 16-bit ring buffer with interleaved channels, 200 kHz divided down, immediate outputs.
#pragma once

#include <cstdint>

#include "DACProperty.h"
#include "ioctl.h"

namespace vexa {

/// DAC sub-object of TVexaE140 (published there as DAC).
class TE140DACProperty : public TDACProperty {
    friend class TVexaE140;
    friend class TVexaL791;

public:
    TE140DACProperty();
    ~TE140DACProperty() override;

    std::string ClassName() const override { return "TE140DACProperty"; }
    const TPropList& PublishedProperties() const override;

    /// Divider of the 200 kHz output rate: 0 gives 1, above 8 gives 8; marks the parameters modified.
    uint16_t FrequencyDiv() const { return FFrequencyDiv; }
    void SetFrequencyDiv(uint16_t Value);

    /// On a revision "B" module an offset (Index below half the array) is stored × 16.
    void SetKoefDAC(int Index, float Value) override;
    /// Immediate output of channel 0 or 1; other indexes do nothing.
    void SetDACASyncData(int Index, double Value) override;
    /// Sample `Index` of channel `DACNumber` into word 2×Index+DACNumber of the ring buffer; runs the
    /// set-up first when it is due (SetUpBeforeWrite). Channel outside 0..1, index outside the buffer or no
    /// buffer: nothing is written. The code is saturated to the 16-bit word range.
    void SetDACData(int DACNumber, int Index, double Value) override;
    /// Stream set-up: buffer request when needed, DAC_PAR_0, stream parameters, init. Refused steps
    /// (and a page size of 0) report erInitParam and keep the parameters marked modified.
    void DACParamInit() override;
    /// Both channels in one request (channel selection 2).
    void DACASync2Channels(double DAC0, double DAC1) override;

    /// For the module's supervision step: while the stream runs, announces the step the driver plays
    /// (position counter div PageSize) through SetNumStepSwapping.
    void CountStepSwapping();
    /// For the module's connection check: milliseconds without a step change after which the DAC
    /// counts as silent, max(500, PageSize × one sample's period × 100).
    double ControlConnectLimitMs() const;
    /// Words per step of the last set-up (0 before the first).
    uint32_t PageSize() const { return FDACParam.Head.PageSize; }

protected:
    void SelectAsyncChannels(ASYNC_PAR& Par, int Index) const override;

    DAC_PAR_0 FDACParam{};
    uint16_t FFrequencyDiv = 0;
    PData16 FData = nullptr;
    uint32_t* FSync = nullptr;
};

}  // namespace vexa
