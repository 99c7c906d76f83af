// The L-791 sub-objects as the board component wires them: the ADC side from the shared support,
// and the DAC with its fields opened.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "AdcSide.h"
#include "L791ADCProperty.h"
#include "L791DACProperty.h"
#include "RecordValue.h"

namespace l791test {

using vexatest::TAdcSide;
using vexatest::Val;

/// The L-791 DAC with the fields the board component sets opened to the tests.
class TTestL791DAC : public vexa::TL791DACProperty {
public:
    using TL791DACProperty::FDACParam;
    using TL791DACProperty::FL791Data;
    using TL791DACProperty::FL791Sync;
    using TDACProperty::FConnect;
    using TDACProperty::FDiscretPeriod;
    using TDACProperty::FError;
    using TDACProperty::FIsDacPresent;
    using TDACProperty::FKoefDAC;
    using TDACProperty::FLock;
    using TDACProperty::FpLDev;
    using TDACProperty::FpLDevEx;
    using TDACProperty::FRangeDAC;
    using TDACProperty::FStatusVexa;
    using TDACProperty::FStatusVexaProcedure;
    using TDACProperty::FUnLock;

    /// Wires the DAC as the board component does, opened and connected on dev, with the board's
    /// range, unit coefficients and a DAC fitted.
    void Attach(IDaqLDevice* dev, IDaqLDevice2* devEx, std::vector<int>& errors)
    {
        FError = [&errors](int code) { errors.push_back(code); };
        FLock = [this] { ++Locks; };
        FUnLock = [] {};
        FStatusVexaProcedure = [this](uint16_t status) { FStatusVexa = status; };
        FpLDev = dev;
        FpLDevEx = devEx;
        FConnect = true;
        FIsDacPresent = true;
        FRangeDAC = 2047;
        FKoefDAC = {0.0f, 0.0f, 1.0f, 1.0f};
    }
    int Locks = 0;
};

}  // namespace l791test
