// The package's property editors: the control table of an E14-140 ADC edited in a dialog.
#pragma once

#include "DesignIntf.h"
#include "PackageExport.h"

namespace vexa {

/// Editor of the ControlTable property of TE140ADCProperty: the inspector shows a button and the
/// text cannot be typed; Edit builds the table word by word in TFormMakeControlTable.
class VEXA_PACKAGE_API TVexaMakeControlTableProperty : public TStringProperty {
public:
    using TStringProperty::TStringProperty;
    /// {paDialog, paReadOnly}: the value 68. Without paMultiSelect the property is not offered
    /// while several objects are selected.
    TPropertyAttributes GetAttributes() const override;
    /// Shows the dialog on the words of logical channels 0 to ADCControlCount - 1 (at most the
    /// table's 128); "Сохранить" writes them back and marks the designer modified, anything
    /// else writes nothing. Does nothing unless the first edited object is a TE140ADCProperty.
    /// The dialog is freed on every path; an exception passes on to the caller.
    void Edit() override;
};

namespace PropertyEditorsUnit {
/// Binds TVexaMakeControlTableProperty to the string property ControlTable of TE140ADCProperty.
VEXA_PACKAGE_API void Register();
}  // namespace PropertyEditorsUnit

}  // namespace vexa
