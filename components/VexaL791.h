// Component of one L-791 PCI board: search, opening, reduced supervision, digital lines.
#pragma once

#include <cstdint>
#include <string>

#include "L791ADCProperty.h"
#include "L791DACProperty.h"
#include "VexaLComp.h"
#include "ioctl.h"

namespace vexa {

/// The L-791 board component: owns its ADC and DAC sub-objects. Search, connection state, status
/// word and digital lines are those of TVexaLComp; its supervision step makes no connection check,
/// counts no DAC steps and never searches again: after a disconnection the application sets
/// SerNum or Slot anew.
class TVexaL791 : public TVexaLComp {
public:
    explicit TVexaL791(TComponent* AOwner);
    ~TVexaL791() override;
    std::string ClassName() const override { return "TVexaL791"; }
    const TPropList& PublishedProperties() const override;

    TL791ADCProperty* ADC() const { return static_cast<TL791ADCProperty*>(FADCProperty.get()); }
    TL791DACProperty* DAC() const { return static_cast<TL791DACProperty*>(FDACProperty.get()); }

    /// The supervision step: scans the ADC while a measurement or replay runs, raises OnAlgoritm,
    /// and reads the digital inputs unless the running ADC stream reads them itself. Skipped while
    /// another step or a connection change of this component is under way.
    void CtrlVexa(TObject* Sender);

protected:
    /// Board type 19.
    uint32_t BoardType() const override { return BOARD_TYPE_L791; }
    bool ReadDescriptor() override;
    std::string DescriptorSerNum() const override;
    /// Copies the descriptor into the properties and both sub-objects; the DAC range is 2047
    /// whatever the revision.
    void StoreDescrParam() override;
    void ForgetDACStream() override;

private:
    PLATA_DESCR_L791 FPlataDescr{};
};

}  // namespace vexa
