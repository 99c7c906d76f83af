/*
 * Binds the E14-140 module to the shared component base. The constructor attaches the ADC and DAC
 * sub-objects and starts supervision, and the descriptor hooks read and copy the module record
 * during a search. Each supervision step times a connection probe, scans the ADC, counts DAC
 * steps, retries the search after a loss and reads the digital lines.
 */
#include "VexaE140.h"

#include <algorithm>

#include "DateTime.h"
#include "Published.h"

namespace vexa {

TVexaE140::TVexaE140(TComponent* AOwner) : TVexaLComp(AOwner)
{
    AttachSubObjects(std::make_unique<TE140ADCProperty>(), std::make_unique<TE140DACProperty>());
    // Wired after AttachSubObjects, which creates the DAC object; its step notices become
    // OnDACStepSwapping.
    FDACProperty->FStepSwapping = [this](uint32_t step) { DACStepSwapping(step); };
    StartSupervision([this](TObject* sender) { CtrlVexa(sender); });
}

TVexaE140::~TVexaE140() { DestroySubObjects(); }

const TPropList& TVexaE140::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TVexa::PublishedProperties(),
        {PublishedSubObject<TVexaE140>("ADC", [](TVexaE140& c) -> TPersistent* { return c.FADCProperty.get(); }),
         PublishedSubObject<TVexaE140>("DAC", [](TVexaE140& c) -> TPersistent* { return c.FDACProperty.get(); })});
    return props;
}

bool TVexaE140::ReadDescriptor()
{
    FPlataDescr = PLATA_DESCR_E140{};
    return FpLDev->ReadPlataDescr(&FPlataDescr) == 0;
}

std::string TVexaE140::DescriptorSerNum() const { return AnsiCharToString(FPlataDescr.SerNum); }

void TVexaE140::StoreDescrParam()
{
    TE140ADCProperty& adc = *ADC();
    TE140DACProperty& dac = *DAC();
    FBrdName = AnsiCharToString(FPlataDescr.BrdName);
    FSerNum = AnsiCharToString(FPlataDescr.SerNum);
    FRev = AnsiCharToString(std::span<const char>(&FPlataDescr.Rev, 1));
    dac.FRev = FRev;
    // Revision "A" gives a DAC range of 2047, any other revision 32767.
    dac.FRangeDAC = FRev == "A" ? 2047 : 32767;
    FDspType = AnsiCharToString(FPlataDescr.DspType);
    FIsDacPresent = FPlataDescr.IsDacPresent != 0;
    dac.FIsDacPresent = FIsDacPresent;
    FQuartz = FPlataDescr.Quartz;
    adc.SetKoefADCCount(8);
    for (int i = 0; i < 8; ++i) adc.SetKoefADC(i, FPlataDescr.KoefADC[i]);
    dac.FKoefDAC.resize(4);
    for (int i = 0; i < 4; ++i) dac.SetKoefDAC(i, FPlataDescr.KoefDAC[i]);
    adc.FModifySizeBuffer = true;
    dac.FModifySizeBuffer = true;
}

void TVexaE140::ForgetDACStream()
{
    DAC()->FData = nullptr;
    DAC()->FSync = nullptr;
}

void TVexaE140::DACStepSwapping(uint32_t NumStepSwapping)
{
    if (FOnStepSwapping) FOnStepSwapping(this, NumStepSwapping);
}

bool TVexaE140::ConnectionCheck()
{
    const TDateTime now = Now();
    // The ADC may stay silent for 100 page periods but never less than 500: a PageSize of 1024 and
    // a MeasurementPeriod of 0.01 give 1024, above that floor.
    const double adcLimit = std::max(500.0, static_cast<double>(ADC()->FADCParam.Head.PageSize) *
                                                ADC()->MeasurementPeriod() * 100.0);
    const double dacLimit = DAC()->ControlConnectLimitMs();
    const auto adcElapsed = static_cast<double>(MilliSecondsBetween(FADCProperty->FTimeControlConnect, now));
    const auto dacElapsed = static_cast<double>(MilliSecondsBetween(FDACProperty->FTimeControlConnect, now));
    // The probe waits until both the ADC and the DAC have been quiet past their limits and the ADC
    // is not waiting for a sync; until then the step goes on to scanning.
    if (adcElapsed <= adcLimit || dacElapsed <= dacLimit || (FStatusVexa & StatusADCWaitSync) != 0) return false;
    // Rereading the descriptor is the probe; a failed read disconnects, which closes the device.
    const uint32_t result = FpLDev->ReadPlataDescr(&FPlataDescr);
    SetConnect(result == 0);
    FADCProperty->FTimeControlConnect = now;
    FDACProperty->FTimeControlConnect = now;
    return true;
}

void TVexaE140::CtrlVexa(TObject* /*Sender*/)
{
    if (!FADCProperty || !FDACProperty || StepsHeld()) return;
    const THoldSteps hold(*this);
    TLockGuard lock(*this);
    if (!FFindDll) return;

    // A step that made the probe skips the scan and the step count.
    if (FConnect && FpLDev != nullptr && !ConnectionCheck()) {
        if ((FStatusVexa & StatusADCRunning) != 0 &&
            (FADCProperty->FADCMeasuringCount != 0 || FADCProperty->FFlagReStoreMeasureFromFile))
            FADCProperty->ScanADCData();
        // Needs status bit 1, the position counter and a page size other than 0.
        DAC()->CountStepSwapping();
    }
    // Runs on every step while disconnected with a serial kept, so after a failed probe the search
    // over all slots starts again in the same step.
    if (!FConnect && !FSerNum.empty()) SetSerNum(FSerNum);
    if (FConnect && FOnAlgoritm) FOnAlgoritm(this);
    if (FConnect) ReadDigInput();
}

}  // namespace vexa
