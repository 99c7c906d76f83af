// Helpers of the device list tests: access to the refresh, and hand-made lcomp boards of the
// types the simulated driver does not model, on the shared fake driver object and factory hook.
#pragma once

#include <QTimer>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Create.h"
#include "FactoryHook.h"
#include "FakeLDeviceBase.h"
#include "SimulatorSlots.h"
#include "VexaDevicesList.h"
#include "ifc_ldev.h"
#include "ioctl.h"
#include "lcomp_sim.h"
#include "x502_sim.h"

namespace vexa {

/// Reaches the list's private refresh and per-item lists; a refresh here is exactly a timer tick.
class TVexaDevicesListTestAccess {
public:
    static void Refresh(TVexaDevicesList& l) { l.UpdateList(&l); }
    static QTimer* Timer(TVexaDevicesList& l) { return l.FTimer; }
    static bool FindDll(const TVexaDevicesList& l) { return l.FFindDll; }
    static size_t Records(const TVexaDevicesList& l) { return l.FDevrecList.size(); }
    static const std::vector<std::string>& ListSerNum(const TVexaDevicesList& l) { return l.FListSerNum; }
    static const std::vector<std::string>& ListBrdName(const TVexaDevicesList& l) { return l.FListBrdName; }
    static const std::vector<std::string>& ListSlot(const TVexaDevicesList& l) { return l.FListSlot; }
};

}  // namespace vexa

namespace devlisttest {

using Access = vexa::TVexaDevicesListTestAccess;

/// Item texts of a combo box as UTF-8.
inline std::vector<std::string> ItemTexts(const QComboBox& box)
{
    std::vector<std::string> out;
    for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
    return out;
}

/// A board at one slot as the driver would present it: board type, descriptor bytes, and
/// counts of references, opens and closes so that a test sees each released once. It offers
/// IDaqLDevice only; every entry the list does not use refuses.
class TFakeBoard final : public vexatest::TFakeLDeviceBase {
public:
    explicit TFakeBoard(uint32_t boardType) : TFakeLDeviceBase(1), BoardType(boardType) {}

    uint32_t BoardType;
    std::array<char, PLATA_DESCR_MAX> Descr{};
    bool RefuseInterface = false;
    bool OpenFails = false;
    bool DescrFails = false;

    /// Puts text into the descriptor at an offset (no terminator added).
    void Put(size_t offset, const std::string& text) { std::memcpy(Descr.data() + offset, text.data(), text.size()); }

    int32_t QueryInterface(const LGUID& iid, void** ppv) override
    {
        *ppv = nullptr;
        if (RefuseInterface || !(iid == IID_ILDEV)) return static_cast<int32_t>(0x80004002u);
        return TFakeLDeviceBase::QueryInterface(iid, ppv);
    }
    uint32_t GetSlotParam(SLOT_PAR* slPar) override
    {
        slPar->BoardType = BoardType;
        return 0;
    }
    LDEV_HANDLE OpenLDevice() override
    {
        if (OpenFails) return INVALID_LDEV_HANDLE;
        return TFakeLDeviceBase::OpenLDevice();
    }
    uint32_t ReadPlataDescr(void* descr) override
    {
        if (DescrFails) return 1;
        // The largest descriptor a board may write.
        std::memcpy(descr, Descr.data(), Descr.size());
        return 0;
    }
};

/// Hand-made boards at chosen slots in front of the simulated driver: the process-wide
/// factory answers with them there and with the simulated driver elsewhere.
class TFakeSlots {
public:
    TFakeSlots() = default;
    ~TFakeSlots() { Uninstall(); }
    TFakeSlots(const TFakeSlots&) = delete;
    TFakeSlots& operator=(const TFakeSlots&) = delete;

    TFakeBoard& Add(uint32_t slot, uint32_t boardType)
    {
        auto [it, fresh] = FBoards.try_emplace(slot, boardType);
        it->second.BoardType = boardType;
        return it->second;
    }

    /// Puts the fakes in front of the factory bound now (a list binds it when constructed).
    void Install()
    {
        if (FHook) return;
        FHook = std::make_unique<vexatest::TFactoryHook>([this](uint32_t slot) -> LUnknown* {
            auto it = FBoards.find(slot);
            if (it == FBoards.end()) return nullptr;
            it->second.AddRef();
            return static_cast<IDaqLDevice*>(&it->second);
        });
    }
    void Uninstall()
    {
        FHook.reset();
        FBoards.clear();
    }

    /// Every reference handed out was released and every open closed.
    bool Balanced() const
    {
        for (const auto& [slot, b] : FBoards)
            if (b.Refs != 0 || b.Opens != b.Closes) return false;
        return true;
    }

private:
    std::map<uint32_t, TFakeBoard> FBoards;
    std::unique_ptr<vexatest::TFactoryHook> FHook;
};

inline x502sim_counters X502Counters()
{
    x502sim_counters c{};
    x502sim_GetCounters(&c);
    return c;
}

using vexatest::Counters;

}  // namespace devlisttest
