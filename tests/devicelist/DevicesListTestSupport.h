// Helpers of the device list tests: access to the refresh, hand-made lcomp boards of the
// types the simulated driver does not model, and simulator counters.
#pragma once

#include <QTimer>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Create.h"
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

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

/// A board at one slot as the driver would present it: board type, descriptor bytes, and
/// counts of references, opens and closes so that a test sees each released once.
class TFakeBoard final : public IDaqLDevice {
public:
    explicit TFakeBoard(uint32_t boardType) : BoardType(boardType) {}

    uint32_t BoardType;
    std::array<char, PLATA_DESCR_MAX> Descr{};
    bool RefuseInterface = false;
    bool OpenFails = false;
    bool DescrFails = false;

    int References = 0;
    int Opens = 0;
    int Closes = 0;

    /// Puts text into the descriptor at an offset (no terminator added).
    void Put(size_t offset, const std::string& text) { std::memcpy(Descr.data() + offset, text.data(), text.size()); }

    int32_t QueryInterface(const LGUID& iid, void** ppv) override
    {
        *ppv = nullptr;
        if (RefuseInterface || !(iid == IID_ILDEV)) return static_cast<int32_t>(0x80004002u);
        ++References;
        *ppv = static_cast<IDaqLDevice*>(this);
        return 0;
    }
    uint32_t AddRef() override { return static_cast<uint32_t>(++References); }
    uint32_t Release() override { return static_cast<uint32_t>(--References); }

    uint32_t GetSlotParam(SLOT_PAR* slPar) override
    {
        slPar->BoardType = BoardType;
        return 0;
    }
    LDEV_HANDLE OpenLDevice() override
    {
        if (OpenFails) return INVALID_LDEV_HANDLE;
        ++Opens;
        return 1;
    }
    uint32_t CloseLDevice() override
    {
        ++Closes;
        return 0;
    }
    uint32_t ReadPlataDescr(void* descr) override
    {
        if (DescrFails) return 1;
        // The largest descriptor a board may write.
        std::memcpy(descr, Descr.data(), Descr.size());
        return 0;
    }

    uint32_t inbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t inword(uint32_t, uint16_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t indword(uint32_t, uint32_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t outbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t outword(uint32_t, uint16_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t outdword(uint32_t, uint32_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t inmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t inmword(uint32_t, uint16_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t inmdword(uint32_t, uint32_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t outmbyte(uint32_t, uint8_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t outmword(uint32_t, uint16_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t outmdword(uint32_t, uint32_t*, uint32_t, uint32_t) override { return 1; }
    uint32_t GetWord_DM(uint16_t, uint16_t*) override { return 1; }
    uint32_t PutWord_DM(uint16_t, uint16_t) override { return 1; }
    uint32_t PutWord_PM(uint16_t, uint32_t) override { return 1; }
    uint32_t GetWord_PM(uint16_t, uint32_t*) override { return 1; }
    uint32_t GetArray_DM(uint16_t, uint32_t, uint16_t*) override { return 1; }
    uint32_t PutArray_DM(uint16_t, uint32_t, uint16_t*) override { return 1; }
    uint32_t PutArray_PM(uint16_t, uint32_t, uint32_t*) override { return 1; }
    uint32_t GetArray_PM(uint16_t, uint32_t, uint32_t*) override { return 1; }
    uint32_t SendCommand(uint16_t) override { return 1; }
    uint32_t PlataTest() override { return 1; }
    uint32_t SetParametersStream(DAQ_PAR*, uint32_t*, void**, void**, uint32_t) override { return 1; }
    uint32_t RequestBufferStream(uint32_t*, uint32_t) override { return 1; }
    uint32_t FillDAQparameters(DAQ_PAR*) override { return 1; }
    uint32_t InitStartLDevice() override { return 1; }
    uint32_t StartLDevice() override { return 1; }
    uint32_t StopLDevice() override { return 1; }
    uint32_t LoadBios(const char*) override { return 1; }
    uint32_t IoAsync(DAQ_PAR*) override { return 1; }
    uint32_t WritePlataDescr(void*, uint16_t) override { return 1; }
    uint32_t ReadFlashWord(uint16_t, uint16_t*) override { return 1; }
    uint32_t WriteFlashWord(uint16_t, uint16_t) override { return 1; }
    uint32_t EnableFlashWrite(uint16_t) override { return 1; }
    uint32_t EnableCorrection(uint16_t) override { return 1; }
    uint32_t GetParameter(uint32_t, uint32_t*) override { return 1; }
    uint32_t SetParameter(uint32_t, uint32_t*) override { return 1; }
    uint32_t SetLDeviceEvent(void*, uint32_t) override { return 1; }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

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
        auto [it, fresh] = Boards().try_emplace(slot, boardType);
        it->second.BoardType = boardType;
        return it->second;
    }

    /// Puts the fakes in front of the factory bound now (a list binds it when constructed).
    void Install()
    {
        if (::CreateInstance != &Factory) Real() = ::CreateInstance;
        ::CreateInstance = &Factory;
    }
    void Uninstall()
    {
        if (::CreateInstance == &Factory) ::CreateInstance = Real();
        Boards().clear();
    }

    /// Every reference handed out was released and every open closed.
    static bool Balanced()
    {
        for (const auto& [slot, b] : Boards())
            if (b.References != 0 || b.Opens != b.Closes) return false;
        return true;
    }

private:
    static std::map<uint32_t, TFakeBoard>& Boards()
    {
        static std::map<uint32_t, TFakeBoard> boards;
        return boards;
    }
    static TCreateInstance& Real()
    {
        static TCreateInstance real = nullptr;
        return real;
    }
    static LUnknown* Factory(uint32_t slot)
    {
        auto it = Boards().find(slot);
        if (it != Boards().end()) {
            it->second.AddRef();
            return &it->second;
        }
        return Real() != nullptr ? Real()(slot) : nullptr;
    }
};

inline x502sim_counters X502Counters()
{
    x502sim_counters c{};
    x502sim_GetCounters(&c);
    return c;
}

inline lcompsim_counters LCompCounters(uint32_t slot)
{
    lcompsim_counters c{};
    lcompsim_get_counters(slot, &c);
    return c;
}

}  // namespace devlisttest
