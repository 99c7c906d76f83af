// Module component of the L-502 family: connect by serial number, read the board's description.
#pragma once

#include <string>

#include "Vexa.h"
#include "x502api.h"

namespace vexa {

/// L-502 board component: connects by serial number and reads name, serial, revision and
/// options. No data exchange and no supervision step; its error codes are the library's.
class TVexaL502 : public TVexa {
public:
    explicit TVexaL502(TComponent* AOwner);
    /// Closes and releases the library handle (no OnDisConnect).
    ~TVexaL502() override;
    std::string ClassName() const override { return "TVexaL502"; }

    /// Connected flag; true only sets the flag and raises OnConnect, false raises
    /// OnDisConnect and releases the handle.
    void SetConnect(bool Value) override;
    /// Connects to the L-502 with that serial number, or disconnects when it is empty.
    void SetSerNum(const std::string& Value) override;

    /// Library text of a library error code. Hides TVexa::TextError, which gives the
    /// component base's texts when called through a TVexa.
    static std::string TextError(int CodError);

    /// The board has the GAL option.
    bool IsGALPresent() const { return FIsGALPresent; }
    void SetIsGALPresent(bool v) { FIsGALPresent = v; }
    /// The board has the signal processor (BF) option.
    bool IsBFPresent() const { return FIsBFPresent; }
    void SetIsBFPresent(bool v) { FIsBFPresent = v; }

private:
    void CloseVexaDevice();
    void StoreDescrParam();

    t_x502_hnd FHandle = nullptr;
    t_x502_info FPlataDescr{};
    bool FIsGALPresent = false;
    bool FIsBFPresent = false;
};

}  // namespace vexa
