/*
 * Simulates the X502 family libraries over a process-wide registry of virtual devices, connection
 * handles, Ethernet configs, service records and device records, all guarded by one mutex. Each
 * library entry point passes its function name to Run or Entry, which sets up the registry once,
 * holds the lock for the whole call, counts the call and returns any failure injected for that
 * name before the real work starts. A handle from Create must be opened with Open before device
 * calls work, and BfExecCmd also needs BfLoadFirmware on that handle first. The extern "C"
 * functions at the end let a test add and remove devices, inject failures and read the counters.
 */
#include "SimCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ErrorTexts.h"

namespace x502sim {

/// One simulated board or module.
struct Device {
    Kind kind = X502SIM_KIND_L502;
    // Used as an index into Registry::nextNumber; AddDeviceLocked forces PCI for an L502 and
    // accepts only USB or ETH for an E502.
    int32_t iface = X502SIM_IFACE_PCI;
    std::string name;          // 8-bit
    std::string serial;        // 8-bit
    std::string instanceName;  // UTF-8
    uint32_t devflags = 0;
    uint8_t boardRev = 0;
    // Counted from zero per interface after each reset; GetDevInfo also puts its low three bytes
    // into an E502's factory MAC.
    uint32_t number = 0;  // position among the devices of its interface, for the location text
    // x502sim_SetLChannelCount keeps it in 1..256; it is the number of values AsyncGetAdcFrame
    // writes.
    uint32_t lchCount = 1;
    // Cleared when the device leaves the registry; a handle that still holds the device then gets
    // DEVICE_DISCONNECTED from Attached.
    bool present = true;
    // The handle that opened the device. While it is set, Open from another handle returns
    // DEVICE_BUSY and lists filtered with ONLY_NOT_OPENED skip the device.
    st_x502* owner = nullptr;
    // Running total of the word counts accepted by Send.
    uint64_t wordsSent = 0;
    // Byte-addressed store for FlashRead and FlashWrite; every byte starts at 0xFF.
    std::vector<uint8_t> flash = std::vector<uint8_t>(X502SIM_FLASH_SIZE, 0xFF);
    // Word-addressed processor memory for BfMemRead and BfMemWrite; BfLoadFirmware writes the
    // image from word 0.
    std::vector<uint32_t> bfMem = std::vector<uint32_t>(X502SIM_BF_MEM_WORDS, 0);
};

}  // namespace x502sim

/// A connection handle: the device it is attached to, if any, and its stream position.
struct st_x502 {
    // Shared ownership keeps the Device alive after it leaves the registry, so the handle sees
    // present == false instead of a freed object.
    std::shared_ptr<x502sim::Device> device;
    // Source of the Recv counting pattern; Open resets it to zero, and only its low 24 bits reach
    // the words.
    uint32_t recvSeq = 0;
    // Belongs to the handle, not the device: set by BfLoadFirmware, cleared by Open and Detach,
    // and required by BfExecCmd.
    bool firmwareLoaded = false;
};

/// Library data of a device record.
struct st_x502_devrec_inptr {
    // Copied from the device when GetDevRecordsList hands out a record; FreeDevRecordList deletes
    // it.
    x502sim::Kind kind;
    std::string serial;
};

// State behind a config handle from EthConfigCreate; the instance-name and password setters fill
// it, and EthConfigFree deletes it.
struct st_e502_eth_config_state {
    std::string instanceName;  // UTF-8
    // At most kPasswordMax bytes; EthConfigSetNewPassword refuses longer input with TEXT_TOO_LONG.
    std::string password;      // 8-bit
};

// Made only by x502sim_MakeEthSvcRecord, as a copy of an Ethernet E502's instance name and serial
// taken at that moment.
struct st_e502_eth_svc_record {
    std::string instanceName;  // UTF-8
    std::string serial;        // 8-bit
};

namespace x502sim {
namespace {

// Written into the sign field of every record handed out; FreeDevRecordList looks up the internal
// key only when the sign matches.
constexpr uint32_t kDevrecSign = 0x52584556;
constexpr size_t kPasswordMax = 31;

// Addresses of live objects, kept disguised: an object the caller never frees is then
// unreachable for a leak checker and reported, while the set still validates handles
// without touching the memory they point to.
template <typename T>
class LiveSet {
public:
    void Add(const T* p) { set_.insert(Key(p)); }
    // Null is refused before the lookup, so a null handle always reads as unknown.
    bool Contains(const T* p) const { return p != nullptr && set_.count(Key(p)) != 0; }
    void Remove(const T* p) { set_.erase(Key(p)); }

private:
    // The complement is one-to-one, so distinct pointers never share a key and Remove erases
    // exactly the key that Add stored.
    static uintptr_t Key(const T* p) { return ~reinterpret_cast<uintptr_t>(p); }
    std::unordered_set<uintptr_t> set_;
};

struct Registry {
    std::mutex mutex;  // guards everything below
    // Devices leave this vector when removed, but they live on while a handle still holds them.
    std::vector<std::shared_ptr<Device>> devices;  // present devices, in plug order
    // Reset to zero by ResetLocked but not by RemoveAllLocked. After a reset the default L502 is
    // pcie:0 and the default E502 is usb:0, so a second USB E502 added next gets number 1.
    uint32_t nextNumber[4] = {};
    LiveSet<st_x502> handles;
    LiveSet<st_e502_eth_config_state> configs;
    LiveSet<st_e502_eth_svc_record> svcRecords;
    // Keys are the values placed in t_x502_devrec::internal; addresses are disguised in the same
    // way as in LiveSet.
    std::unordered_map<uint32_t, uintptr_t> recordData;  // key -> disguised address
    // Starts at 1 because an internal value of 0 marks a record the library never filled.
    uint32_t nextRecordKey = 1;
    x502sim_counters counters{};
    // The transparent comparator lets find take a string_view, so counting a repeated call builds
    // no std::string.
    std::map<std::string, uint64_t, std::less<>> calls;
    // One-shot codes: Entry erases an entry as soon as it uses it.
    std::map<std::string, int32_t, std::less<>> failures;
};

// Never destroyed: a client may still call in while static objects are torn down.
Registry& R()
{
    // Initialising a function-local static is thread-safe, so concurrent first calls all get the
    // same Registry.
    static Registry* registry = new Registry;
    return *registry;
}

// Reveal takes the complement again, which gives back the original address.
uintptr_t Disguise(const void* p) { return ~reinterpret_cast<uintptr_t>(p); }
template <typename T>
T* Reveal(uintptr_t v)
{
    return reinterpret_cast<T*>(~v);
}

// The caller must hold the registry mutex. Checks run in this order: kind, interface, pointers,
// lengths, then a duplicate serial among present devices only, so the serial of a removed device
// can be used again.
int32_t AddDeviceLocked(const x502sim_device& d)
{
    Registry& r = R();
    if (d.kind != X502SIM_KIND_L502 && d.kind != X502SIM_KIND_E502) return X502SIM_ERR_INVALID_ARGUMENT;
    if (d.kind == X502SIM_KIND_E502 && d.iface != X502SIM_IFACE_USB && d.iface != X502SIM_IFACE_ETH)
        return X502SIM_ERR_INVALID_ARGUMENT;
    if (d.name == nullptr || d.serial == nullptr) return X502SIM_ERR_INVALID_POINTER;
    const std::string_view name(d.name), serial(d.serial);
    // A null instance name is stored as an empty one.
    const std::string_view instance = d.instance_name != nullptr ? std::string_view(d.instance_name) : "";
    // The name may fill its field exactly and the serial may too, but it may not be empty. The
    // instance name must be shorter than its field, which leaves room for the terminator that the
    // getters rely on.
    if (name.size() > X502_DEVNAME_SIZE || serial.empty() || serial.size() > X502_SERIAL_SIZE ||
        instance.size() >= E502_INSTANCE_NAME_SIZE)
        return X502SIM_ERR_INVALID_ARGUMENT;
    for (const auto& dev : r.devices)
        if (dev->serial == serial) return X502SIM_ERR_DUPLICATE_SERIAL;

    auto dev = std::make_shared<Device>();
    dev->kind = d.kind;
    // An L502 is always PCI, whatever iface the caller gave.
    dev->iface = d.kind == X502SIM_KIND_L502 ? X502SIM_IFACE_PCI : d.iface;
    dev->name = name;
    dev->serial = serial;
    dev->instanceName = instance;
    dev->devflags = d.devflags;
    dev->boardRev = d.board_rev;
    dev->number = r.nextNumber[dev->iface]++;
    r.devices.push_back(std::move(dev));
    return X502SIM_ERR_OK;
}

// Clearing present before the vector is emptied is what makes handles opened on these devices
// report disconnection.
void RemoveAllLocked()
{
    for (auto& dev : R().devices) dev->present = false;
    R().devices.clear();
}

// Live handles, configs, service records and device records stay valid. A handle attached to an
// old device then reports DEVICE_DISCONNECTED, and its counts start again from zero.
void ResetLocked()
{
    Registry& r = R();
    RemoveAllLocked();
    std::fill(std::begin(r.nextNumber), std::end(r.nextNumber), 0u);
    r.counters = {};
    r.calls.clear();
    r.failures.clear();
    // Both default devices get number 0 on their interfaces because nextNumber was cleared just
    // above.
    AddDeviceLocked({X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", "5T123456", X502_DEVFLAGS_DAC_PRESENT, 1, nullptr});
    AddDeviceLocked({X502SIM_KIND_E502, X502SIM_IFACE_USB, "E502", "5E654321", X502_DEVFLAGS_DAC_PRESENT, 1, nullptr});
}

// Every public entry point goes through here, so the default devices exist before the first call
// is served, and the first reset holds the lock like any later one.
Registry& Initialised()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard lock(R().mutex);
        ResetLocked();
    });
    return R();
}

// Entry of every library function: takes the lock, counts the call and picks up a
// failure injected for it.
class Entry {
public:
    // The lock is taken in the member initialiser and released only when the Entry is destroyed,
    // so the whole operation run under it is serialised.
    explicit Entry(std::string_view fn) : lock_(Initialised().mutex)
    {
        Registry& r = R();
        auto c = r.calls.find(fn);
        // The name is copied into the map only on the first call of each function.
        if (c == r.calls.end()) c = r.calls.emplace(std::string(fn), 0).first;
        ++c->second;
        // One injection affects exactly one call. After FailNext("F", e), the next call named F
        // returns e and the call after it runs normally.
        if (auto f = r.failures.find(fn); f != r.failures.end()) {
            injected_ = f->second;
            r.failures.erase(f);
        }
    }

    std::optional<int32_t> Injected() const { return injected_; }

private:
    std::unique_lock<std::mutex> lock_;
    std::optional<int32_t> injected_;
};

// Runs an operation under Entry; an exception becomes a code.
template <typename Op>
int32_t Run(const char* fn, Op op)
{
    // An injected code is returned before op runs, so an injected failure changes no state. Entry
    // lives inside the try block, so the lock is released during unwinding, before either handler
    // runs.
    try {
        Entry entry(fn);
        if (auto code = entry.Injected()) return *code;
        return op();
    } catch (const std::bad_alloc&) {
        return X502SIM_ERR_MEMORY_ALLOC;
    } catch (...) {
        return X502SIM_ERR_INVALID_ARGUMENT;
    }
}

// The device a handle is attached to, or the reason there is none.
int32_t Attached(t_x502_hnd hnd, Device*& dev)
{
    // The order of these checks decides which code a caller sees: unknown handle, then never
    // opened or closed, then device removed.
    if (!R().handles.Contains(hnd)) return X502SIM_ERR_INVALID_HANDLE;
    if (!hnd->device) return X502SIM_ERR_DEVICE_NOT_OPENED;
    if (!hnd->device->present) return X502SIM_ERR_DEVICE_DISCONNECTED;
    dev = hnd->device.get();
    return X502SIM_ERR_OK;
}

void Detach(st_x502* hnd)
{
    // Returns early when nothing is attached, so closes counts only real detaches, and Close on an
    // unopened handle still returns OK.
    if (!hnd->device) return;
    // Ownership is cleared only when this handle holds it.
    if (hnd->device->owner == hnd) hnd->device->owner = nullptr;
    hnd->device.reset();
    hnd->firmwareLoaded = false;
    ++R().counters.closes;
}

// Devices a list of that family reports, in plug order.
std::vector<Device*> Listed(Kind kind, uint32_t flags)
{
    std::vector<Device*> out;
    for (const auto& dev : R().devices) {
        if (dev->kind != kind) continue;
        if (kind == X502SIM_KIND_E502 && dev->iface != X502SIM_IFACE_USB) continue;
        if ((flags & X502SIM_GETDEVS_FLAGS_ONLY_NOT_OPENED) != 0 && dev->owner != nullptr) continue;
        out.push_back(dev.get());
    }
    return out;
}

// Copies a text into a fixed field, zero-padded; a text that fills the field has no terminator.
void PutField(char* field, size_t size, std::string_view text)
{
    // The whole field is cleared first. With an 8-byte field, "E502" gives E,5,0,2 and four zeros,
    // while a 9-character text keeps only its first 8 bytes.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

bool InRange(uint32_t addr, uint32_t size, uint64_t limit)
{
    // The sum is widened to 64 bits so it cannot wrap: addr 0xFFFFFFFF with size 2 gives
    // 0x100000001, which is over the limit, instead of 1.
    return static_cast<uint64_t>(addr) + size <= limit;
}

// The signal of logical channel i: a fixed level per channel, in volts.
double ChannelLevel(uint32_t i)
{
    // The levels repeat every 16 channels: channel 0 gives 0.5 V, channel 15 gives 8.0 V and
    // channel 16 gives 0.5 V again.
    return 0.5 * static_cast<double>(i % 16 + 1);
}

double AdcValue(int32_t code, uint32_t flags)
{
    // Without the volt flag the raw code is returned as a double. With it, X502SIM_ADC_CODE_10V
    // maps to 10.0 V and half that code to 5.0 V.
    if ((flags & X502SIM_PROC_FLAGS_VOLT) == 0) return code;
    return static_cast<double>(code) * 10.0 / X502SIM_ADC_CODE_10V;
}

uint32_t DacCode(double value, int32_t flags)
{
    // With the volt flag, X502SIM_DAC_CODE_5V stands for 5 V; otherwise the value is already a
    // code. NaN becomes 0, and the value is rounded and clamped to the signed 16-bit range before
    // its low 16 bits are kept. For example, raw -1.0 gives 0xFFFF and 40000 gives 0x7FFF.
    double code = (flags & X502SIM_DAC_FLAGS_VOLT) != 0 ? value * X502SIM_DAC_CODE_5V / 5.0 : value;
    if (std::isnan(code)) code = 0;
    code = std::clamp(std::round(code), -32768.0, 32767.0);
    return static_cast<uint32_t>(static_cast<int32_t>(code)) & 0xFFFFu;
}

// The unique_ptr frees the object if set.Add throws. Ownership passes to the caller only after the
// address is registered, and the counter rises only on success.
template <typename T>
T* NewLive(LiveSet<T>& set, uint64_t& created)
{
    auto p = std::make_unique<T>();
    set.Add(p.get());
    ++created;
    return p.release();
}

}  // namespace

// Gives nullptr when a failure is injected, whatever its code, and on any exception, since a
// handle cannot carry an error code.
t_x502_hnd Create(const char* fn)
{
    try {
        Entry entry(fn);
        if (entry.Injected()) return nullptr;
        return NewLive(R().handles, R().counters.handles_created);
    } catch (...) {
        return nullptr;
    }
}

// The handle is detached before it is deleted, so the device's owner is released and the close is
// counted. A second Free of the same pointer returns INVALID_HANDLE because the address has left
// the set.
int32_t Free(const char* fn, t_x502_hnd hnd)
{
    return Run(fn, [&]() -> int32_t {
        Registry& r = R();
        if (!r.handles.Contains(hnd)) return X502SIM_ERR_INVALID_HANDLE;
        Detach(hnd);
        r.handles.Remove(hnd);
        delete hnd;
        ++r.counters.handles_freed;
        return X502SIM_ERR_OK;
    });
}

// Unlike Free, the handle stays registered and can be opened again.
int32_t Close(const char* fn, t_x502_hnd hnd)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().handles.Contains(hnd)) return X502SIM_ERR_INVALID_HANDLE;
        Detach(hnd);
        return X502SIM_ERR_OK;
    });
}

// The handle is checked before the info pointer. The memset leaves every field not set below as
// zero, and each calibration pair is set to {0.0, 1.0}.
int32_t GetDevInfo(const char* fn, t_x502_hnd hnd, t_x502_info* info)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if (info == nullptr) return X502SIM_ERR_INVALID_POINTER;
        std::memset(info, 0, sizeof *info);
        PutField(info->name, sizeof info->name, dev->name);
        PutField(info->serial, sizeof info->serial, dev->serial);
        info->devflags = dev->devflags;
        info->board_rev = dev->boardRev;
        if (dev->kind == X502SIM_KIND_L502) {
            info->fpga_ver = 0x0105;
            info->plda_ver = 2;
        } else {
            info->fpga_ver = 0x0203;
            info->mcu_firmware_ver = 0x01000400;
            // The last three bytes are the device number, high byte first: number 0x000102 ends
            // the MAC with 00 01 02.
            const uint8_t mac[6] = {0x02, 0x56, 0x58, static_cast<uint8_t>(dev->number >> 16),
                                    static_cast<uint8_t>(dev->number >> 8), static_cast<uint8_t>(dev->number)};
            std::memcpy(info->factory_mac, mac, sizeof mac);
        }
        for (auto& c : info->cbr.adc) c = {0.0, 1.0};
        for (auto& c : info->cbr.dac) c = {0.0, 1.0};
        return X502SIM_ERR_OK;
    });
}

// An Entry is made only to count the call and use up any injected failure; the injected code does
// not change the result. The lock is released at the end of the try block, before ErrorText runs,
// and exceptions are ignored so that a text is always returned.
const char* GetErrorString(const char* fn, int32_t err)
{
    try {
        Entry entry(fn);
    } catch (...) {
    }
    return ErrorText(err);
}

int32_t FreeDevRecordList(const char* fn, t_x502_devrec* list, uint32_t size)
{
    return Run(fn, [&]() -> int32_t {
        Registry& r = R();
        // A null list is accepted only with size 0.
        if (list == nullptr) return size == 0 ? X502SIM_ERR_OK : X502SIM_ERR_INVALID_POINTER;
        int32_t result = X502SIM_ERR_OK;
        for (uint32_t i = 0; i < size; ++i) {
            t_x502_devrec& rec = list[i];
            // Because a freed record gets internal 0, freeing the same list twice is harmless.
            if (rec.internal == 0) continue;  // a record the library never filled
            auto it = rec.sign == kDevrecSign ? r.recordData.find(rec.internal) : r.recordData.end();
            // A bad sign or an unknown key is counted and remembered in the result, but the loop
            // goes on. With three records and a forged middle one, the first and third are freed
            // and INVALID_DEVREC is returned.
            if (it == r.recordData.end()) {
                ++r.counters.records_rejected;
                result = X502SIM_ERR_INVALID_DEVREC;
                continue;
            }
            delete Reveal<st_x502_devrec_inptr>(it->second);
            r.recordData.erase(it);
            rec.internal = 0;
            ++r.counters.records_freed;
        }
        return result;
    });
}

int32_t GetLChannelCount(const char* fn, t_x502_hnd hnd, uint32_t* lch_cnt)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if (lch_cnt == nullptr) return X502SIM_ERR_INVALID_POINTER;
        *lch_cnt = dev->lchCount;
        return X502SIM_ERR_OK;
    });
}

// The caller's array must hold lchCount values; the timeout is not used. Without the volt flag,
// channel 0 yields round(0.5 * X502SIM_ADC_CODE_10V / 10).
int32_t AsyncGetAdcFrame(const char* fn, t_x502_hnd hnd, uint32_t flags, uint32_t, double* data)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if (data == nullptr) return X502SIM_ERR_INVALID_POINTER;
        for (uint32_t i = 0; i < dev->lchCount; ++i) {
            const double volts = ChannelLevel(i);
            data[i] = (flags & X502SIM_PROC_FLAGS_VOLT) != 0 ? volts : std::round(volts * X502SIM_ADC_CODE_10V / 10.0);
        }
        return X502SIM_ERR_OK;
    });
}

// The word count is returned as an int32, hence the INT32_MAX limit. After Open, a first Recv of 3
// words carries 0, 1, 2 and the next call continues from 3; the 24-bit field wraps while recvSeq
// keeps counting.
int32_t Recv(const char* fn, t_x502_hnd hnd, uint32_t* buf, uint32_t size, uint32_t)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if (buf == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        if (size > INT32_MAX) return X502SIM_ERR_INVALID_ARGUMENT;
        // A counting pattern of ADC words, so a reader can check for lost words.
        for (uint32_t i = 0; i < size; ++i) buf[i] = X502SIM_WORD_ADC | (hnd->recvSeq++ & 0x00FFFFFFu);
        return static_cast<int32_t>(size);
    });
}

// Nothing is stored except the running total on the device.
int32_t Send(const char* fn, t_x502_hnd hnd, const uint32_t* buf, uint32_t size, uint32_t)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if (buf == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        if (size > INT32_MAX) return X502SIM_ERR_INVALID_ARGUMENT;
        dev->wordsSent += size;
        return static_cast<int32_t>(size);
    });
}

// Needs only a registered handle, not an open device. *size is the input word count on entry and
// the number of ADC values written on return; dest needs room for every ADC word in src.
int32_t ProcessAdcData(const char* fn, t_x502_hnd hnd, const uint32_t* src, double* dest, uint32_t* size,
                       uint32_t flags)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().handles.Contains(hnd)) return X502SIM_ERR_INVALID_HANDLE;
        if (size == nullptr) return X502SIM_ERR_INVALID_POINTER;
        if ((src == nullptr || dest == nullptr) && *size != 0) return X502SIM_ERR_INVALID_POINTER;
        uint32_t n = 0;
        for (uint32_t i = 0; i < *size; ++i) {
            const uint32_t w = src[i];
            if ((w & X502SIM_WORD_KIND_MASK) != X502SIM_WORD_ADC) continue;
            // Shifting left by 8 and then arithmetic right by 8 sign-extends the 24-bit code: low
            // bits 0xFFFFFF give -1.
            const int32_t code = static_cast<int32_t>(w << 8) >> 8;
            dest[n++] = AdcValue(code, flags);
        }
        *size = n;
        return X502SIM_ERR_OK;
    });
}

// Each *_size holds the room on entry and the count written on return. A null array makes its kind
// of word ignored without overflow. Words past the room are dropped while processing goes on, so
// an ADC room of 2 with three ADC words stores 2 and returns INSUFFICIENT_ARRAY_SIZE.
int32_t ProcessData(const char* fn, t_x502_hnd hnd, const uint32_t* src, uint32_t size, uint32_t flags,
                    double* adc_data, uint32_t* adc_data_size, uint32_t* din_data, uint32_t* din_data_size,
                    uint32_t* usr_data, uint32_t* usr_data_size)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().handles.Contains(hnd)) return X502SIM_ERR_INVALID_HANDLE;
        if (src == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        // A nil array means those words are not wanted; its room is 0 then.
        const uint32_t adcRoom = adc_data != nullptr && adc_data_size != nullptr ? *adc_data_size : 0;
        const uint32_t dinRoom = din_data != nullptr && din_data_size != nullptr ? *din_data_size : 0;
        const uint32_t usrRoom = usr_data != nullptr && usr_data_size != nullptr ? *usr_data_size : 0;
        uint32_t adcN = 0, dinN = 0, usrN = 0;
        bool overflow = false;
        for (uint32_t i = 0; i < size; ++i) {
            const uint32_t w = src[i];
            switch (w & X502SIM_WORD_KIND_MASK) {
            case X502SIM_WORD_ADC:
                if (adc_data == nullptr) break;
                if (adcN < adcRoom) adc_data[adcN++] = AdcValue(static_cast<int32_t>(w << 8) >> 8, flags);
                else overflow = true;
                break;
            case X502SIM_WORD_DIN:
                if (din_data == nullptr) break;
                // Only the low 18 bits of a digital-input word are kept.
                if (dinN < dinRoom) din_data[dinN++] = w & 0x3FFFFu;
                else overflow = true;
                break;
            case X502SIM_WORD_USER:
                if (usr_data == nullptr) break;
                if (usrN < usrRoom) usr_data[usrN++] = w;
                else overflow = true;
                break;
            default:
                break;
            }
        }
        // Counts are written even on overflow, so the caller knows how much was filled.
        if (adc_data_size != nullptr) *adc_data_size = adcN;
        if (din_data_size != nullptr) *din_data_size = dinN;
        if (usr_data_size != nullptr) *usr_data_size = usrN;
        return overflow ? X502SIM_ERR_INSUFFICIENT_ARRAY_SIZE : X502SIM_ERR_OK;
    });
}

// Output is interleaved per sample as dac1, dac2, digout for whichever arrays are given, so
// out_buf needs size times the number of non-null arrays. With dac1 and digout and size 2, the
// order is D1[0], DO[0], D1[1], DO[1].
int32_t PrepareData(const char* fn, t_x502_hnd hnd, const double* dac1, const double* dac2, const uint32_t* digout,
                    uint32_t size, int32_t flags, uint32_t* out_buf)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        // DAC arrays are refused on a device without the DAC flag, even when size is 0.
        if ((dac1 != nullptr || dac2 != nullptr) && (dev->devflags & X502_DEVFLAGS_DAC_PRESENT) == 0)
            return X502SIM_ERR_DAC_NOT_PRESENT;
        const bool any = dac1 != nullptr || dac2 != nullptr || digout != nullptr;
        if (any && out_buf == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        uint32_t* out = out_buf;
        for (uint32_t i = 0; i < size; ++i) {
            if (dac1 != nullptr) *out++ = X502SIM_OUT_DAC1 | DacCode(dac1[i], flags);
            if (dac2 != nullptr) *out++ = X502SIM_OUT_DAC2 | DacCode(dac2[i], flags);
            if (digout != nullptr) *out++ = X502SIM_OUT_DOUT | (digout[i] & 0x3FFFFu);
        }
        return X502SIM_ERR_OK;
    });
}

int32_t BfLoadFirmware(const char* fn, t_x502_hnd hnd, const char* filename)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if ((dev->devflags & X502_DEVFLAGS_BF_PRESENT) == 0) return X502SIM_ERR_BF_NOT_PRESENT;
        if (filename == nullptr) return X502SIM_ERR_INVALID_POINTER;
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(filename, "rb"), &std::fclose);
        if (!file) return X502SIM_ERR_FIRMWARE_FILE;
        // The image goes to the start of the processor's memory, as many words as fit.
        std::vector<uint32_t> image(X502SIM_BF_MEM_WORDS, 0);
        const size_t words = std::fread(image.data(), sizeof(uint32_t), image.size(), file.get());
        if (words == 0) return X502SIM_ERR_FIRMWARE_FILE;
        std::copy_n(image.begin(), words, dev->bfMem.begin());
        hnd->firmwareLoaded = true;
        return X502SIM_ERR_OK;
    });
}

// Address and size are in words; no firmware needs to be loaded.
int32_t BfMemRead(const char* fn, t_x502_hnd hnd, uint32_t addr, uint32_t* regs, uint32_t size)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if ((dev->devflags & X502_DEVFLAGS_BF_PRESENT) == 0) return X502SIM_ERR_BF_NOT_PRESENT;
        if (regs == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        if (!InRange(addr, size, dev->bfMem.size())) return X502SIM_ERR_BF_ADDRESS;
        std::copy_n(dev->bfMem.begin() + addr, size, regs);
        return X502SIM_ERR_OK;
    });
}

int32_t BfMemWrite(const char* fn, t_x502_hnd hnd, uint32_t addr, const uint32_t* regs, uint32_t size)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if ((dev->devflags & X502_DEVFLAGS_BF_PRESENT) == 0) return X502SIM_ERR_BF_NOT_PRESENT;
        if (regs == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        if (!InRange(addr, size, dev->bfMem.size())) return X502SIM_ERR_BF_ADDRESS;
        std::copy_n(regs, size, dev->bfMem.begin() + addr);
        return X502SIM_ERR_OK;
    });
}

// The reply is cut to rcv_size, and recvd_size reports how much was kept: cmd 5, par 7 and sent
// {9} with rcv_size 2 give {5, 7} and 2.
int32_t BfExecCmd(const char* fn, t_x502_hnd hnd, uint16_t cmd_code, uint32_t par, const uint32_t* snd_data,
                  uint32_t snd_size, uint32_t* rcv_data, uint32_t rcv_size, uint32_t, uint32_t* recvd_size)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if ((dev->devflags & X502_DEVFLAGS_BF_PRESENT) == 0) return X502SIM_ERR_BF_NOT_PRESENT;
        if (!hnd->firmwareLoaded) return X502SIM_ERR_BF_NOT_LOADED;
        if (recvd_size == nullptr || (snd_data == nullptr && snd_size != 0) || (rcv_data == nullptr && rcv_size != 0))
            return X502SIM_ERR_INVALID_POINTER;
        // The firmware echoes: command code, parameter, then the words sent.
        std::vector<uint32_t> reply{cmd_code, par};
        reply.insert(reply.end(), snd_data, snd_data + snd_size);
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(reply.size(), rcv_size));
        std::copy_n(reply.begin(), n, rcv_data);
        *recvd_size = n;
        return X502SIM_ERR_OK;
    });
}

// Byte-addressed; reading 0 bytes at an address equal to the flash size is accepted.
int32_t FlashRead(const char* fn, t_x502_hnd hnd, uint32_t addr, uint8_t* data, uint32_t size)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if (data == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        if (!InRange(addr, size, dev->flash.size())) return X502SIM_ERR_FLASH_ADDRESS;
        std::copy_n(dev->flash.begin() + addr, size, data);
        return X502SIM_ERR_OK;
    });
}

int32_t FlashWrite(const char* fn, t_x502_hnd hnd, uint32_t addr, const uint8_t* data, uint32_t size)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if (data == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        if (!InRange(addr, size, dev->flash.size())) return X502SIM_ERR_FLASH_ADDRESS;
        std::copy_n(data, size, dev->flash.begin() + addr);
        return X502SIM_ERR_OK;
    });
}

// Returns how many serials were written, while devcnt gets the total. With three devices listed
// and size 2, it returns 2 and devcnt is 3; size 0 only counts.
int32_t GetSerialList(const char* fn, Kind kind, t_x502_serial_array* serials, uint32_t size, uint32_t flags,
                      uint32_t* devcnt)
{
    return Run(fn, [&]() -> int32_t {
        if (serials == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        const std::vector<Device*> listed = Listed(kind, flags);
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(listed.size(), size));
        for (uint32_t i = 0; i < n; ++i) PutField(serials[i], sizeof serials[i], listed[i]->serial);
        if (devcnt != nullptr) *devcnt = static_cast<uint32_t>(listed.size());
        return static_cast<int32_t>(n);
    });
}

// Each record written gets a fresh key and its own data, which must be released with
// FreeDevRecordList.
int32_t GetDevRecordsList(const char* fn, Kind kind, t_x502_devrec* list, uint32_t size, uint32_t flags,
                          uint32_t* devcnt)
{
    return Run(fn, [&]() -> int32_t {
        Registry& r = R();
        if (list == nullptr && size != 0) return X502SIM_ERR_INVALID_POINTER;
        const std::vector<Device*> listed = Listed(kind, flags);
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(listed.size(), size));
        for (uint32_t i = 0; i < n; ++i) {
            const Device& dev = *listed[i];
            auto data = std::make_unique<st_x502_devrec_inptr>(st_x502_devrec_inptr{dev.kind, dev.serial});
            uint32_t key = r.nextRecordKey;
            while (key == 0 || r.recordData.count(key) != 0) ++key;
            r.nextRecordKey = key + 1;

            t_x502_devrec& rec = list[i];
            std::memset(&rec, 0, sizeof rec);
            rec.sign = kDevrecSign;
            PutField(rec.devname, sizeof rec.devname, dev.name);
            PutField(rec.serial, sizeof rec.serial, dev.serial);
            // The text is pcie:N or usb:N; snprintf cuts it to fit the field.
            char location[sizeof rec.location];
            std::snprintf(location, sizeof location, "%s:%u", dev.iface == X502SIM_IFACE_PCI ? "pcie" : "usb",
                          static_cast<unsigned>(dev.number));
            PutField(rec.location, sizeof rec.location, location);
            rec.flags = dev.devflags;
            rec.iface = static_cast<uint8_t>(dev.iface);
            rec.location_type = 1;
            // internal is set only after the map holds the key, so if the insertion throws, data
            // is freed and the record keeps internal 0, which FreeDevRecordList skips.
            r.recordData.emplace(key, Disguise(data.get()));
            data.release();
            rec.internal = key;
            ++r.counters.records_handed_out;
        }
        if (devcnt != nullptr) *devcnt = static_cast<uint32_t>(listed.size());
        return static_cast<int32_t>(n);
    });
}

// Checks run in order: handle, serial pointer, already attached, then the search. Kind and serial
// must both match, and an Ethernet E502 is never matched, which gives DEVICE_NOT_FOUND.
int32_t Open(const char* fn, Kind kind, t_x502_hnd hnd, const char* serial)
{
    return Run(fn, [&]() -> int32_t {
        Registry& r = R();
        if (!r.handles.Contains(hnd)) return X502SIM_ERR_INVALID_HANDLE;
        if (serial == nullptr) return X502SIM_ERR_INVALID_POINTER;
        if (hnd->device) return X502SIM_ERR_ALREADY_OPENED;
        for (const auto& dev : r.devices) {
            if (dev->kind != kind || dev->serial != serial) continue;
            if (kind == X502SIM_KIND_E502 && dev->iface != X502SIM_IFACE_USB) continue;
            if (dev->owner != nullptr) return X502SIM_ERR_DEVICE_BUSY;
            dev->owner = hnd;
            hnd->device = dev;
            // Each opening starts a new word sequence and requires firmware to be loaded again.
            hnd->recvSeq = 0;
            hnd->firmwareLoaded = false;
            ++r.counters.opens;
            return X502SIM_ERR_OK;
        }
        return X502SIM_ERR_DEVICE_NOT_FOUND;
    });
}

// Behaves like Create: nullptr on an injected failure or any exception.
t_e502_eth_config_hnd EthConfigCreate(const char* fn)
{
    try {
        Entry entry(fn);
        if (entry.Injected()) return nullptr;
        return NewLive(R().configs, R().counters.configs_created);
    } catch (...) {
        return nullptr;
    }
}

int32_t EthConfigFree(const char* fn, t_e502_eth_config_hnd cfg)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().configs.Contains(cfg)) return X502SIM_ERR_INVALID_CONFIG_HANDLE;
        R().configs.Remove(cfg);
        delete cfg;
        ++R().counters.configs_freed;
        return X502SIM_ERR_OK;
    });
}

// The buffer must hold E502_INSTANCE_NAME_SIZE bytes. Stored names are always shorter than that,
// so the copy always ends with a terminator.
int32_t EthConfigGetInstanceName(const char* fn, t_e502_eth_config_hnd cfg, char* name)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().configs.Contains(cfg)) return X502SIM_ERR_INVALID_CONFIG_HANDLE;
        if (name == nullptr) return X502SIM_ERR_INVALID_POINTER;
        PutField(name, E502_INSTANCE_NAME_SIZE, cfg->instanceName);
        return X502SIM_ERR_OK;
    });
}

int32_t EthConfigSetInstanceName(const char* fn, t_e502_eth_config_hnd cfg, const char* name)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().configs.Contains(cfg)) return X502SIM_ERR_INVALID_CONFIG_HANDLE;
        if (name == nullptr) return X502SIM_ERR_INVALID_POINTER;
        const std::string_view text(name);
        // The length must stay below the field size, leaving room for the terminator.
        if (text.size() >= E502_INSTANCE_NAME_SIZE) return X502SIM_ERR_TEXT_TOO_LONG;
        cfg->instanceName = text;
        return X502SIM_ERR_OK;
    });
}

int32_t EthConfigSetNewPassword(const char* fn, t_e502_eth_config_hnd cfg, const char* passwd)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().configs.Contains(cfg)) return X502SIM_ERR_INVALID_CONFIG_HANDLE;
        if (passwd == nullptr) return X502SIM_ERR_INVALID_POINTER;
        const std::string_view text(passwd);
        if (text.size() > kPasswordMax) return X502SIM_ERR_TEXT_TOO_LONG;
        cfg->password = text;
        return X502SIM_ERR_OK;
    });
}

int32_t EthSvcRecordGetInstanceName(const char* fn, t_e502_eth_svc_record_hnd rec, char* name)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().svcRecords.Contains(rec)) return X502SIM_ERR_INVALID_SVC_RECORD_HANDLE;
        if (name == nullptr) return X502SIM_ERR_INVALID_POINTER;
        PutField(name, E502_INSTANCE_NAME_SIZE, rec->instanceName);
        return X502SIM_ERR_OK;
    });
}

// A serial may fill X502_SERIAL_SIZE exactly, in which case the copy has no terminator.
int32_t EthSvcRecordGetDevSerial(const char* fn, t_e502_eth_svc_record_hnd rec, char* serial)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().svcRecords.Contains(rec)) return X502SIM_ERR_INVALID_SVC_RECORD_HANDLE;
        if (serial == nullptr) return X502SIM_ERR_INVALID_POINTER;
        PutField(serial, X502_SERIAL_SIZE, rec->serial);
        return X502SIM_ERR_OK;
    });
}

int32_t EthSvcRecordFree(const char* fn, t_e502_eth_svc_record_hnd rec)
{
    return Run(fn, [&]() -> int32_t {
        if (!R().svcRecords.Contains(rec)) return X502SIM_ERR_INVALID_SVC_RECORD_HANDLE;
        R().svcRecords.Remove(rec);
        delete rec;
        ++R().counters.svc_records_freed;
        return X502SIM_ERR_OK;
    });
}

// Works only on an E502. The reply is cmd_code and par as four little-endian bytes each, then the
// bytes sent: cmd 0x0102 and par 1 give 02 01 00 00 01 00 00 00.
int32_t CortexExecCmd(const char* fn, t_x502_hnd hnd, uint32_t cmd_code, uint32_t par, const uint8_t* snd_data,
                      uint32_t snd_size, uint8_t* rcv_data, uint32_t rcv_size, uint32_t, uint32_t* recvd_size)
{
    return Run(fn, [&]() -> int32_t {
        Device* dev = nullptr;
        if (int32_t err = Attached(hnd, dev)) return err;
        if (dev->kind != X502SIM_KIND_E502) return X502SIM_ERR_UNSUPPORTED_DEVICE;
        if (recvd_size == nullptr || (snd_data == nullptr && snd_size != 0) || (rcv_data == nullptr && rcv_size != 0))
            return X502SIM_ERR_INVALID_POINTER;
        // The controller echoes: command code and parameter (little-endian), then the bytes sent.
        std::vector<uint8_t> reply;
        for (uint32_t v : {cmd_code, par})
            for (int shift = 0; shift < 32; shift += 8) reply.push_back(static_cast<uint8_t>(v >> shift));
        reply.insert(reply.end(), snd_data, snd_data + snd_size);
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(reply.size(), rcv_size));
        std::copy_n(reply.begin(), n, rcv_data);
        *recvd_size = n;
        return X502SIM_ERR_OK;
    });
}

}  // namespace x502sim

using namespace x502sim;

extern "C" {

void x502sim_Reset(void)
{
    // Calling Initialised first means the one-time reset has finished before this one runs under
    // the same lock.
    std::lock_guard lock(Initialised().mutex);
    ResetLocked();
}

void x502sim_RemoveAllDevices(void)
{
    std::lock_guard lock(Initialised().mutex);
    RemoveAllLocked();
}

// Any exception here, allocation or otherwise, is reported as MEMORY_ALLOC.
int32_t x502sim_AddDevice(const x502sim_device* dev)
{
    if (dev == nullptr) return X502SIM_ERR_INVALID_POINTER;
    try {
        std::lock_guard lock(Initialised().mutex);
        return AddDeviceLocked(*dev);
    } catch (...) {
        return X502SIM_ERR_MEMORY_ALLOC;
    }
}

int32_t x502sim_RemoveDevice(const char* serial)
{
    if (serial == nullptr) return X502SIM_ERR_INVALID_POINTER;
    std::lock_guard lock(Initialised().mutex);
    auto& devices = R().devices;
    auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d->serial == serial; });
    if (it == devices.end()) return X502SIM_ERR_DEVICE_NOT_FOUND;
    (*it)->present = false;
    devices.erase(it);
    return X502SIM_ERR_OK;
}

int32_t x502sim_SetLChannelCount(const char* serial, uint32_t count)
{
    if (serial == nullptr) return X502SIM_ERR_INVALID_POINTER;
    // Only present devices are searched; handles attached to the device see the new count at once
    // because they share the Device.
    if (count == 0 || count > 256) return X502SIM_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(Initialised().mutex);
    for (auto& dev : R().devices) {
        if (dev->serial != serial) continue;
        dev->lchCount = count;
        return X502SIM_ERR_OK;
    }
    return X502SIM_ERR_DEVICE_NOT_FOUND;
}

// A second call for the same name before it is used replaces the pending code. Any code, success
// included, is returned as is without the operation running, while Create-style functions give
// nullptr.
void x502sim_FailNext(const char* function, int32_t code)
{
    if (function == nullptr) return;
    try {
        std::lock_guard lock(Initialised().mutex);
        R().failures[function] = code;
    } catch (...) {
    }
}

// The count includes calls that failed by injection or by argument checks, since Entry counts
// before anything else.
uint64_t x502sim_CallCount(const char* function)
{
    if (function == nullptr) return 0;
    std::lock_guard lock(Initialised().mutex);
    auto it = R().calls.find(std::string_view(function));
    return it == R().calls.end() ? 0 : it->second;
}

void x502sim_GetCounters(x502sim_counters* counters)
{
    if (counters == nullptr) return;
    std::lock_guard lock(Initialised().mutex);
    *counters = R().counters;
}

// Only an Ethernet E502 with this serial yields a record, which is freed with EthSvcRecordFree;
// nullptr means no match or a failed allocation. The call skips Entry, so it is neither counted
// nor subject to FailNext.
st_e502_eth_svc_record* x502sim_MakeEthSvcRecord(const char* serial)
{
    if (serial == nullptr) return nullptr;
    try {
        std::lock_guard lock(Initialised().mutex);
        Registry& r = R();
        for (const auto& dev : r.devices) {
            if (dev->kind != X502SIM_KIND_E502 || dev->iface != X502SIM_IFACE_ETH || dev->serial != serial) continue;
            st_e502_eth_svc_record* rec = NewLive(r.svcRecords, r.counters.svc_records_created);
            rec->instanceName = dev->instanceName;
            rec->serial = dev->serial;
            return rec;
        }
    } catch (...) {
    }
    return nullptr;
}

}  // extern "C"
