// The module component's side of the L-791 ADC and DAC wiring, as test doubles: error sink,
// lock, status word with its mirror, the read-data notice; and the DAC with its fields opened.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "L791ADCProperty.h"
#include "L791DACProperty.h"

namespace l791test {

/// A field of a packed driver record by value: a check must not bind a reference to it.
template <class T>
T Val(T v)
{
    return v;
}

/// Wires an ADC sub-object as the board component would and records what comes back.
struct TAdcSide {
    std::vector<int> Errors;
    int LockDepth = 0;
    int Locks = 0;
    uint16_t Status = 0;
    int ReadData = 0;
    /// Runs inside OnReadData (the application's handler).
    std::function<void()> OnReadData;

    explicit TAdcSide(vexa::TADCProperty& adc) : Adc(adc)
    {
        adc.SetErrorProcedure([this](int code) { Errors.push_back(code); });
        adc.SetLockProcedures(
            [this] {
                ++LockDepth;
                ++Locks;
            },
            [this] { --LockDepth; });
        adc.SetStatusVexaProcedure([this](uint16_t value) {
            if (value == Status) return;
            Status = value;
            Adc.SetStatusVexaMirror(value);
        });
        adc.SetReadADCDataProcedure([this] {
            ++ReadData;
            if (OnReadData) OnReadData();
        });
    }

    /// Hands over an open device and marks the connection, as a connect does.
    void Open(IDaqLDevice* dev, IDaqLDevice2* devEx)
    {
        Adc.SetLDev(dev, devEx);
        Adc.SetConnectMirror(true);
        Adc.SetModifySizeBuffer(true);
    }

    /// The supervision step's share of the ADC work.
    void Step()
    {
        if ((Status & vexa::StatusADCRunning) == 0) return;
        if (Adc.ADCMeasuringCount() == 0 && !Adc.FlagReStoreMeasureFromFile()) return;
        ++LockDepth;
        Adc.ScanADCData();
        --LockDepth;
    }

    vexa::TADCProperty& Adc;
};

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
