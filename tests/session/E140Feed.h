// Feeds an HDF5 recording from the E14-140 component: every OnReadData block of a Cycle
// measurement in codes, with its block info, appended as the module delivered it.
#pragma once

#include <cstdint>
#include <vector>

#include "Hdf5Recorder.h"
#include "VexaE140.h"

namespace vexatest {

class TE140Feed {
public:
    /// The module's identity and settings as the component has them (codes of the logical
    /// channels in table order, its calibration, the frame rate its frequency promises).
    static vexa::TModuleIdentity Identity(const vexa::TVexaE140& vexa)
    {
        return {vexa::TModuleKind::E140, vexa.SerNum(), vexa.BrdName(), vexa.Rev()};
    }
    static vexa::TModuleSettings Settings(vexa::TVexaE140& vexa)
    {
        auto& adc = *vexa.ADC();
        vexa::TModuleSettings s;
        for (uint32_t i = 0; i < adc.ADCControlCount(); ++i) s.ControlWords.push_back(adc.ControlTableArray(static_cast<int>(i)));
        for (int i = 0; i < adc.KoefADCCount(); ++i) s.Calibration.push_back(adc.KoefADC(i));
        s.NominalRateHz = adc.Frequency() * 1000.0 / adc.ADCControlCount();
        return s;
    }

    TE140Feed(vexa::TVexaE140& vexa, vexa::THdf5Recorder& recorder, size_t module)
        : FVexa(vexa), FRecorder(recorder), FModule(module)
    {
        FVexa.SetOnReadData([this](vexa::TObject*) { OnReadData(); });
    }
    ~TE140Feed() { FVexa.SetOnReadData(nullptr); }
    TE140Feed(const TE140Feed&) = delete;
    TE140Feed& operator=(const TE140Feed&) = delete;

    uint64_t Blocks = 0;
    uint64_t Frames = 0;

private:
    void OnReadData()
    {
        auto& adc = *FVexa.ADC();
        const vexa::TBlockInfo& info = adc.BlockInfo();
        const uint32_t channels = adc.ADCControlCount();
        FCodes.resize(info.Frames * channels);
        // The lists of the table's physical channels, interleaved frame by frame.
        for (uint32_t c = 0; c < channels; ++c) {
            const std::vector<double>& list = adc.ADCSensors[adc.PhysicalChannel(static_cast<int>(c))];
            for (uint64_t f = 0; f < info.Frames && f < list.size(); ++f)
                FCodes[f * channels + c] = static_cast<int16_t>(list[f]);
        }
        FRecorder.Append(FModule, info, std::span<const int16_t>(FCodes));
        ++Blocks;
        Frames += info.Frames;
        adc.SetStopScanADCData(false);
    }

    vexa::TVexaE140& FVexa;
    vexa::THdf5Recorder& FRecorder;
    size_t FModule;
    std::vector<int16_t> FCodes;
};

}  // namespace vexatest
