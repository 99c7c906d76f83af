// The component side of the DAC sub-object for tests: the wiring a module component makes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "E140DACProperty.h"
#include "FakeLDevice.h"

/// A field of a packed driver record by value: a check must not bind a reference to it.
template <class T>
T Val(T v)
{
    return v;
}

/// The E14-140 DAC with its fields opened to the tests.
class TTestE140DAC : public vexa::TE140DACProperty {
public:
    using TE140DACProperty::FDACParam;
    using TE140DACProperty::FData;
    using TE140DACProperty::FFrequencyDiv;
    using TE140DACProperty::FSync;
    using TDACProperty::FConnect;
    using TDACProperty::FDiscretPeriod;
    using TDACProperty::FError;
    using TDACProperty::FIsDacPresent;
    using TDACProperty::FKoefDAC;
    using TDACProperty::FLock;
    using TDACProperty::FModifySizeBuffer;
    using TDACProperty::FpLDev;
    using TDACProperty::FpLDevEx;
    using TDACProperty::FRangeDAC;
    using TDACProperty::FRev;
    using TDACProperty::FStatusVexa;
    using TDACProperty::FStatusVexaProcedure;
    using TDACProperty::FStepCount;
    using TDACProperty::FStepSwapping;
    using TDACProperty::FTimeControlConnect;
    using TDACProperty::FUnLock;
    using TDACProperty::FUsedSize;
    using TDACProperty::StreamWords;
};

/// What a module component hands the DAC: error sink, lock counters, status word, step notices.
struct TComponentDouble {
    std::vector<int> Errors;
    int Locks = 0;
    int Unlocks = 0;
    int Depth = 0;
    std::vector<uint16_t> StatusWrites;
    std::vector<uint32_t> Steps;
    /// Error code that makes the error sink throw (to check the lock and format guards).
    int ThrowOn = -1;

    void Wire(TTestE140DAC& dac)
    {
        dac.FError = [this](int code) {
            Errors.push_back(code);
            if (code == ThrowOn) throw std::runtime_error("handler failed");
        };
        dac.FLock = [this] {
            ++Locks;
            ++Depth;
        };
        dac.FUnLock = [this] {
            ++Unlocks;
            --Depth;
        };
        // The component stores the word and mirrors it back into the sub-object.
        dac.FStatusVexaProcedure = [this, &dac](uint16_t status) {
            StatusWrites.push_back(status);
            dac.FStatusVexa = status;
        };
        dac.FStepSwapping = [this](uint32_t n) { Steps.push_back(n); };
    }
};

/// Hands a device to the DAC as StoreDescrParam and OpenVexaDevice do for a connected module.
inline void AttachConnected(TTestE140DAC& dac, TFakeLDevice& dev, const std::string& rev = "A",
                            std::vector<float> koef = {0, 0, 1, 1})
{
    dac.FpLDev = dev.Dev();
    dac.FpLDevEx = dev.DevEx();
    dac.FRev = rev;
    dac.FRangeDAC = rev == "A" ? 2047 : 32767;
    dac.FIsDacPresent = true;
    dac.FKoefDAC.assign(koef.size(), 0.0f);
    for (size_t i = 0; i < koef.size(); ++i) dac.SetKoefDAC(static_cast<int>(i), koef[i]);
    dac.FModifySizeBuffer = true;
    dac.FConnect = true;
}
