// The module component's side of the ADC wiring, as a test double: error sink, lock, status word
// with its mirror, and the read-data notice.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ADCProperty.h"

namespace vexatest {

/// Wires an ADC sub-object (of either family) as a module component would and records what comes
/// back.
struct TAdcSide {
    std::vector<int> Errors;
    int LockDepth = 0;
    int Locks = 0;
    uint16_t Status = 0;
    std::vector<uint16_t> StatusReports;
    int ReadData = 0;
    /// Lock depth seen when OnReadData was raised.
    int LockDepthAtReadData = -1;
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
            StatusReports.push_back(value);
            if (value == Status) return;
            Status = value;
            Adc.SetStatusVexaMirror(value);
        });
        adc.SetReadADCDataProcedure([this] {
            ++ReadData;
            LockDepthAtReadData = LockDepth;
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

    /// The supervision step's condition for scanning.
    bool ScanDue() const
    {
        return (Status & vexa::StatusADCRunning) != 0 &&
               (Adc.ADCMeasuringCount() != 0 || Adc.FlagReStoreMeasureFromFile());
    }
    /// One supervision step's share of the ADC work.
    void Step()
    {
        if (!ScanDue()) return;
        ++LockDepth;
        Adc.ScanADCData();
        --LockDepth;
    }

    vexa::TADCProperty& Adc;
};

}  // namespace vexatest
