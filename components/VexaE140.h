// Component of one E14-140 USB module: search, connection watch, supervision, digital lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "E140ADCProperty.h"
#include "E140DACProperty.h"
#include "VexaLComp.h"
#include "ifc_ldev.h"
#include "ioctl.h"

namespace vexa {

/// The E14-140 module component: owns its ADC and DAC sub-objects and watches the connection.
/// Search, connection state, status word and digital lines are those of TVexaLComp; a module
/// lost while connected is searched for again by the supervision step.
class TVexaE140 : public TVexaLComp {
public:
    explicit TVexaE140(TComponent* AOwner);
    ~TVexaE140() override;
    std::string ClassName() const override { return "TVexaE140"; }
    const TPropList& PublishedProperties() const override;

    TE140ADCProperty* ADC() const { return static_cast<TE140ADCProperty*>(FADCProperty.get()); }
    TE140DACProperty* DAC() const { return static_cast<TE140DACProperty*>(FDACProperty.get()); }

    const TVexaStepSwappingEvent& OnDACStepSwapping() const { return FOnStepSwapping; }
    void SetOnDACStepSwapping(TVexaStepSwappingEvent e) { FOnStepSwapping = std::move(e); }

    /// The supervision step; the thread runs it on the main thread about every millisecond. Skipped
    /// while another step or a connection change of this component is under way.
    void CtrlVexa(TObject* Sender);

protected:
    /// Board type 31.
    uint32_t BoardType() const override { return BOARD_TYPE_E140; }
    bool ReadDescriptor() override;
    std::string DescriptorSerNum() const override;
    /// Copies the descriptor into the properties and both sub-objects.
    void StoreDescrParam() override;
    void ForgetDACStream() override;
    /// Raises OnDACStepSwapping (the DAC's notice of a new buffer step).
    void DACStepSwapping(uint32_t NumStepSwapping);

private:
    /// The connection check of the supervision step; true when it was due and made.
    bool ConnectionCheck();

    PLATA_DESCR_E140 FPlataDescr{};
    TVexaStepSwappingEvent FOnStepSwapping;
};

}  // namespace vexa
