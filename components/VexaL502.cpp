/*
 * Drives an L-502 board through the x502 library. SetSerNum creates and opens a handle for the
 * serial asked for and reads the board description. SetConnect raises the events and releases the
 * handle on disconnection, and CloseVexaDevice closes and frees it.
 */
#include "VexaL502.h"

#include <span>

#include "l502api.h"

namespace vexa {

namespace {

// Leaves the component's lock on every path out of a scope.
class TLockScope {
public:
    explicit TLockScope(TVexa& v) : FVexa(v) { FVexa.Lock(); }
    ~TLockScope() { FVexa.UnLock(); }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

private:
    TVexa& FVexa;
};

}  // namespace

TVexaL502::TVexaL502(TComponent* AOwner) : TVexa(AOwner) {}

TVexaL502::~TVexaL502()
{
    CloseVexaDevice();
}

std::string TVexaL502::TextError(int CodError)
{
    return X502_GetErrorString(CodError);
}

void TVexaL502::SetSerNum(const std::string& Value)
{
    TLockScope lock(*this);
    // Any handle held is released first; the serial asked for is kept even when opening fails.
    CloseVexaDevice();
    FSerNum = Value;
    if (!Value.empty()) {
        FHandle = X502_Create();
        if (FHandle != nullptr) {
            const int32_t result = L502_Open(FHandle, Value);
            if (result == 0) {
                // Overwrites FSerNum with the serial the board reports.
                StoreDescrParam();
                SetConnect(true);
                return;
            }
            X502_Free(FHandle);
            FHandle = nullptr;
            // The code reported is the library's, which this class's TextError can turn into text.
            ErrorVexa(result);
        }
    }
    SetConnect(false);
}

void TVexaL502::SetConnect(bool Value)
{
    if (Value == FConnect) return;
    FConnect = Value;
    if (Value) {
        if (FOnConnect) FOnConnect(this);
    } else {
        if (FOnDisConnect) FOnDisConnect(this);
        // Released after OnDisConnect, so the handler still finds the handle open.
        CloseVexaDevice();
    }
}

void TVexaL502::CloseVexaDevice()
{
    if (FHandle == nullptr) return;
    // Cleared before the calls so that no path can release the same handle twice.
    const t_x502_hnd handle = FHandle;
    FHandle = nullptr;
    X502_Close(handle);
    X502_Free(handle);
}

void TVexaL502::StoreDescrParam()
{
    // Read into a copy: a failed read leaves the last good description in place.
    t_x502_info info{};
    const int32_t result = X502_GetDevInfo(FHandle, &info);
    if (result != 0) {
        ErrorVexa(result);
        return;
    }
    FPlataDescr = info;
    FBrdName = AnsiCharToString(std::span<const char>(FPlataDescr.name));
    FSerNum = AnsiCharToString(std::span<const char>(FPlataDescr.serial));
    FRev = std::to_string(static_cast<unsigned>(FPlataDescr.board_rev));
    const uint8_t flags = static_cast<uint8_t>(FPlataDescr.devflags & 0xFFu);
    FIsDacPresent = (flags & X502_DEVFLAGS_DAC_PRESENT) != 0;
    FIsGALPresent = (flags & X502_DEVFLAGS_GAL_PRESENT) != 0;
    FIsBFPresent = (flags & X502_DEVFLAGS_BF_PRESENT) != 0;
    // Suffixes mark the options in order P (BF), G (GAL), D (DAC), with -X for a missing P or G:
    // BF and DAC without GAL turn a name N into N-P-X-D.
    FBrdName += FIsBFPresent ? "-P" : "-X";
    FBrdName += FIsGALPresent ? "-G" : "-X";
    if (FIsDacPresent) FBrdName += "-D";
}

}  // namespace vexa
