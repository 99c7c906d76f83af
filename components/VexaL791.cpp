/*
 * Binds the L-791 PCI board to the shared component base. The constructor attaches the ADC and DAC
 * sub-objects and starts supervision, and the descriptor hooks read the board record and copy it
 * into the properties. The supervision step only scans the ADC, raises OnAlgoritm and reads the
 * digital lines.
 */
#include "VexaL791.h"

#include "Published.h"

namespace vexa {

TVexaL791::TVexaL791(TComponent* AOwner) : TVexaLComp(AOwner)
{
    // The board raises no step notice: the DAC gets no step-swapping procedure.
    AttachSubObjects(std::make_unique<TL791ADCProperty>(), std::make_unique<TL791DACProperty>());
    StartSupervision([this](TObject* sender) { CtrlVexa(sender); });
}

TVexaL791::~TVexaL791() { DestroySubObjects(); }

const TPropList& TVexaL791::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TVexa::PublishedProperties(),
        {PublishedSubObject<TVexaL791>("ADC", [](TVexaL791& c) -> TPersistent* { return c.FADCProperty.get(); }),
         PublishedSubObject<TVexaL791>("DAC", [](TVexaL791& c) -> TPersistent* { return c.FDACProperty.get(); })});
    return props;
}

bool TVexaL791::ReadDescriptor()
{
    FPlataDescr = PLATA_DESCR_L791{};
    return FpLDev->ReadPlataDescr(&FPlataDescr) == 0;
}

std::string TVexaL791::DescriptorSerNum() const { return AnsiCharToString(FPlataDescr.SerNum); }

void TVexaL791::StoreDescrParam()
{
    TL791ADCProperty& adc = *ADC();
    TL791DACProperty& dac = *DAC();
    FBrdName = AnsiCharToString(FPlataDescr.BrdName);
    FSerNum = AnsiCharToString(FPlataDescr.SerNum);
    FRev = AnsiCharToString(std::span<const char>(&FPlataDescr.Rev, 1));
    dac.FRev = FRev;
    dac.FRangeDAC = 2047;
    FDspType = AnsiCharToString(FPlataDescr.DspType);
    // Only the low byte of the field says whether the DAC is fitted.
    const uint16_t dacField = FPlataDescr.IsDacPresent;
    // A field of 0x0100 therefore reads as no DAC.
    FIsDacPresent = (dacField & 0xFFu) != 0;
    dac.FIsDacPresent = FIsDacPresent;
    FQuartz = FPlataDescr.Quartz;
    // Sixteen ADC and four DAC calibration coefficients, against eight and four on the E14-140.
    adc.SetKoefADCCount(16);
    for (int i = 0; i < 16; ++i) adc.SetKoefADC(i, FPlataDescr.KoefADC[i]);
    dac.FKoefDAC.resize(4);
    for (int i = 0; i < 4; ++i) dac.SetKoefDAC(i, FPlataDescr.KoefDAC[i]);
    adc.FModifySizeBuffer = true;
    dac.FModifySizeBuffer = true;
}

void TVexaL791::ForgetDACStream()
{
    DAC()->FL791Data = nullptr;
    DAC()->FL791Sync = nullptr;
}

void TVexaL791::CtrlVexa(TObject* /*Sender*/)
{
    // A step that finds another step or a connection change holding the steps returns at once;
    // this one holds them until it ends and keeps the component's lock meanwhile.
    if (!FADCProperty || !FDACProperty || StepsHeld()) return;
    const THoldSteps hold(*this);
    TLockGuard lock(*this);
    if (!FFindDll) return;

    const bool adcRunning = (FStatusVexa & StatusADCRunning) != 0;
    // Scanning needs a connected, open board with the ADC running and either a measurement count
    // or a replay from file.
    if (FConnect && FpLDev != nullptr && adcRunning &&
        (FADCProperty->FADCMeasuringCount != 0 || FADCProperty->FFlagReStoreMeasureFromFile))
        FADCProperty->ScanADCData();
    if (FConnect && FOnAlgoritm) FOnAlgoritm(this);
    // A running stream with a digital-input entry reads the lines itself.
    if (FConnect && (!ADC()->FStreamReadDigInput || (FStatusVexa & StatusADCRunning) == 0)) ReadDigInput();
}

}  // namespace vexa
