#include "OpenModules.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace vexa::session {
namespace {

// Two objects on one device would start and stop each other's streams and read each other's
// data: the hardware refuses a second open, and so does this process.
struct TOpenModule {
    const TModuleSession* Session;
    TFamily Family;
    int32_t Slot;
    std::string Serial;
};

std::mutex gMutex;
std::vector<TOpenModule> gOpen;  // guarded by gMutex

bool SameSerial(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

void RefuseOpenTwice(const std::optional<std::string>& Serial, std::optional<int32_t> Slot)
{
    const std::lock_guard<std::mutex> lock(gMutex);
    for (const TOpenModule& m : gOpen) {
        if ((Serial && SameSerial(*Serial, m.Serial)) || (Slot && *Slot == m.Slot))
            throw TDeviceFailure(-1, std::string("the ") + (m.Family == TFamily::E140 ? "E14-140" : "L-791") + " №" +
                                         m.Serial + " at slot " + std::to_string(m.Slot) +
                                         " is open already in this process: use that object, or close it first");
    }
}

void RegisterOpen(const TModuleSession* Session, TFamily Family, int32_t Slot, const std::string& Serial)
{
    const std::lock_guard<std::mutex> lock(gMutex);
    gOpen.push_back({Session, Family, Slot, Serial});
}

void UnregisterOpen(const TModuleSession* Session)
{
    const std::lock_guard<std::mutex> lock(gMutex);
    std::erase_if(gOpen, [Session](const TOpenModule& m) { return m.Session == Session; });
}

}  // namespace vexa::session
