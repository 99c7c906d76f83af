// Shared fixture and helpers: open a slot as a component does, set up streams, read counters.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <internal/DriverBinding.h>
#include <ifc_ldev.h>
#include <ioctl.h>
#include <lcomp_sim.h>

namespace lcomptest {

/// A slot opened the way a component opens it: factory object, IDaqLDevice, open, IDaqLDevice2.
class OpenDevice {
public:
    explicit OpenDevice(uint32_t slot)
    {
        LUnknown* unknown = CreateInstance(slot);
        if (unknown == nullptr) return;
        void* ref = nullptr;
        const int32_t qi = unknown->QueryInterface(IID_ILDEV, &ref);
        unknown->Release();
        if (qi < 0) return;
        dev = static_cast<IDaqLDevice*>(ref);
        handle = dev->OpenLDevice();
        if (handle == INVALID_LDEV_HANDLE) {
            Close();
            return;
        }
        void* ref2 = nullptr;
        if (dev->QueryInterface(IID_ILDEV2, &ref2) < 0) {
            Close();
            return;
        }
        dev2 = static_cast<IDaqLDevice2*>(ref2);
    }
    ~OpenDevice() { Close(); }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    bool Ok() const { return dev != nullptr && dev2 != nullptr; }

    /// Closes and releases exactly once, IDaqLDevice2 first.
    void Close()
    {
        if (dev2 != nullptr) {
            dev2->StopLDeviceEx(ADC_STREAM);
            dev2->StopLDeviceEx(DAC_STREAM);
            dev2->Release();
            dev2 = nullptr;
        }
        if (dev != nullptr) {
            dev->CloseLDevice();
            dev->Release();
            dev = nullptr;
        }
    }

    IDaqLDevice* dev = nullptr;
    IDaqLDevice2* dev2 = nullptr;
    LDEV_HANDLE handle = INVALID_LDEV_HANDLE;
};

/// ADC stream parameters a test asks for.
struct AdcRequest {
    double rate = 200.0;
    uint32_t pageSize = 32;
    uint32_t pageCount = 2;
    std::vector<uint32_t> channels{0};
    uint32_t syncType = 0;
    uint32_t syncEdge = 0;
    uint32_t syncFalling = 0;
    uint32_t syncChannel = 0;
    int32_t threshold = 0;
};

/// An ADC stream as the driver handed it out.
struct AdcStream {
    ADC_PAR_0 par{};
    uint32_t used = 0;
    int16_t* data = nullptr;
    uint32_t* count = nullptr;

    uint32_t Count() const { return std::atomic_ref<uint32_t>(*count).load(std::memory_order_acquire); }
};

inline ADC_PAR_0 MakeAdcPar(const AdcRequest& r)
{
    ADC_PAR_0 p;
    std::memset(&p, 0, sizeof p);
    p.Head.ParamKind = 1;
    p.Head.PageSize = r.pageSize;
    p.Head.PageCount = r.pageCount;
    p.Cyclic = 1;
    p.Rate = r.rate;
    p.SyncType = r.syncType;
    p.SyncEdge = r.syncEdge;
    p.SyncFalling = r.syncFalling;
    p.SyncChannel = r.syncChannel;
    p.SyncThreshold = r.threshold;
    p.ChannelCount = static_cast<uint32_t>(r.channels.size());
    for (size_t i = 0; i < r.channels.size() && i < 128; ++i) p.Channels[i] = r.channels[i];
    p.Enable1 = 1;
    p.Enable2 = 1;
    return p;
}

/// Buffer, parameters, stream set-up and initialisation of stream 1, as the ADC setup does it.
inline ::testing::AssertionResult PrepareAdc(OpenDevice& d, const AdcRequest& r, AdcStream& s)
{
    uint32_t size = r.pageSize * r.pageCount;
    if (d.dev->RequestBufferStream(&size, ADC_STREAM) != 0) return ::testing::AssertionFailure() << "buffer";
    s.par = MakeAdcPar(r);
    if (d.dev->FillDAQparameters(&s.par.Head) != 0) return ::testing::AssertionFailure() << "fill";
    void* data = nullptr;
    void* sync = nullptr;
    if (d.dev->SetParametersStream(&s.par.Head, &s.used, &data, &sync, ADC_STREAM) != 0)
        return ::testing::AssertionFailure() << "set parameters";
    s.data = static_cast<int16_t*>(data);
    s.count = static_cast<uint32_t*>(sync);
    if (d.dev2->InitStartLDeviceEx(ADC_STREAM) != 0) return ::testing::AssertionFailure() << "init";
    return ::testing::AssertionSuccess();
}

/// A DAC stream as the driver handed it out.
struct DacStream {
    DAC_PAR_0 par{};
    uint32_t used = 0;
    int16_t* data = nullptr;
    uint32_t* position = nullptr;

    uint32_t Position() const { return std::atomic_ref<uint32_t>(*position).load(std::memory_order_acquire); }
};

/// Buffer, parameters, stream set-up and initialisation of stream 2, as the DAC setup does it.
inline ::testing::AssertionResult PrepareDac(OpenDevice& d, uint32_t sizeBuffer, uint32_t steps, double rate,
                                             DacStream& s)
{
    uint32_t size = sizeBuffer;
    if (d.dev->RequestBufferStream(&size, DAC_STREAM) != 0) return ::testing::AssertionFailure() << "buffer";
    std::memset(&s.par, 0, sizeof s.par);
    s.par.Head.ParamKind = 2;
    s.par.Head.PageSize = size / steps;
    s.par.Head.PageCount = size / s.par.Head.PageSize;
    s.par.Rate = rate;
    s.par.Enable1 = 1;
    s.par.Enable2 = 1;
    if (d.dev->FillDAQparameters(&s.par.Head) != 0) return ::testing::AssertionFailure() << "fill";
    void* data = nullptr;
    void* sync = nullptr;
    if (d.dev->SetParametersStream(&s.par.Head, &s.used, &data, &sync, DAC_STREAM) != 0)
        return ::testing::AssertionFailure() << "set parameters";
    s.data = static_cast<int16_t*>(data);
    s.position = static_cast<uint32_t*>(sync);
    if (d.dev2->InitStartLDeviceEx(DAC_STREAM) != 0) return ::testing::AssertionFailure() << "init";
    return ::testing::AssertionSuccess();
}

/// The counting pattern of the simulator's E14-140: the n-th sample of a counting input.
inline int16_t CountingCode(uint64_t n) { return static_cast<int16_t>(static_cast<int64_t>((n + 8000) % 16001) - 8000); }

/// An L-791 ADC stream as the driver handed it out: 32-bit ring words and the 1024-word position area.
struct L791AdcStream {
    ADC_PAR_1 par{};
    uint32_t used = 0;
    uint32_t* data = nullptr;
    uint32_t* sync = nullptr;

    /// Ring index the next word goes to (element 992), read as the component reads it.
    uint32_t WritePos() const
    {
        return std::atomic_ref<uint32_t>(sync[L791_SYNC_WRITE_POS]).load(std::memory_order_acquire);
    }
};

/// The fields of one L-791 ring word.
struct L791Word {
    int16_t data = 0;
    uint32_t position = 0;
    uint32_t count = 0;
};

inline L791Word SplitWord(uint32_t w)
{
    return {static_cast<int16_t>(w & 0xFFFF), (w >> 16) & 0xFF, w >> 24};
}

/// Buffer, parameters (HeaderAux 1, as the L-791 setup writes it), stream set-up and
/// initialisation of an L-791 ADC stream.
inline ::testing::AssertionResult PrepareL791Adc(OpenDevice& d, const AdcRequest& r, L791AdcStream& s)
{
    uint32_t size = r.pageSize * r.pageCount;
    if (d.dev->RequestBufferStream(&size, ADC_STREAM) != 0) return ::testing::AssertionFailure() << "buffer";
    s.par = MakeAdcPar(r);
    s.par.Head.HeaderAux = 1;
    if (d.dev->FillDAQparameters(&s.par.Head) != 0) return ::testing::AssertionFailure() << "fill";
    void* data = nullptr;
    void* sync = nullptr;
    if (d.dev->SetParametersStream(&s.par.Head, &s.used, &data, &sync, ADC_STREAM) != 0)
        return ::testing::AssertionFailure() << "set parameters";
    s.data = static_cast<uint32_t*>(data);
    s.sync = static_cast<uint32_t*>(sync);
    if (d.dev2->InitStartLDeviceEx(ADC_STREAM) != 0) return ::testing::AssertionFailure() << "init";
    return ::testing::AssertionSuccess();
}

/// Reads an L-791 ring as the component does: the words from `index` up to the write
/// position, index wrapping at the used size.
inline std::vector<uint32_t> ReadNewWords(const L791AdcStream& s, uint32_t& index)
{
    std::vector<uint32_t> words;
    const uint32_t end = s.WritePos();
    while (index != end) {
        words.push_back(s.data[index]);
        if (++index == s.used) index = 0;
    }
    return words;
}

/// An L-791 DAC stream: 32-bit words, both channels in each, and its 1024-word position area.
struct L791DacStream {
    DAC_PAR_1 par{};
    uint32_t used = 0;
    uint32_t* data = nullptr;
    uint32_t* sync = nullptr;

    uint32_t Position() const
    {
        return std::atomic_ref<uint32_t>(sync[L791_SYNC_WRITE_POS]).load(std::memory_order_acquire);
    }
};

/// Buffer, DAC_PAR_1, stream set-up and initialisation of an L-791 DAC stream.
inline ::testing::AssertionResult PrepareL791Dac(OpenDevice& d, uint32_t sizeBuffer, uint32_t steps, double rate,
                                                 L791DacStream& s)
{
    uint32_t size = sizeBuffer;
    if (d.dev->RequestBufferStream(&size, DAC_STREAM) != 0) return ::testing::AssertionFailure() << "buffer";
    std::memset(&s.par, 0, sizeof s.par);
    s.par.Head.ParamKind = 2;
    s.par.Head.PageSize = size / steps;
    s.par.Head.PageCount = size / s.par.Head.PageSize;
    s.par.Rate = rate;
    s.par.Enable1 = 1;
    s.par.Enable2 = 1;
    if (d.dev->FillDAQparameters(&s.par.Head) != 0) return ::testing::AssertionFailure() << "fill";
    void* data = nullptr;
    void* sync = nullptr;
    if (d.dev->SetParametersStream(&s.par.Head, &s.used, &data, &sync, DAC_STREAM) != 0)
        return ::testing::AssertionFailure() << "set parameters";
    s.data = static_cast<uint32_t*>(data);
    s.sync = static_cast<uint32_t*>(sync);
    if (d.dev2->InitStartLDeviceEx(DAC_STREAM) != 0) return ::testing::AssertionFailure() << "init";
    return ::testing::AssertionSuccess();
}

/// The counting pattern of the simulator's L-791: the k-th conversion of a counting entry.
inline int32_t L791CountingCode(uint64_t k) { return static_cast<int32_t>((k + 8191) % 16383) - 8191; }

/// Ranges of the L-791 in volts, by range code.
inline constexpr double kL791Ranges[8] = {10.0, 5.0, 2.5, 1.25, 0.625, 0.312, 0.156, 0.078};

/// One single request of a kind, everything else zero.
inline ASYNC_PAR MakeAsync(uint32_t kind)
{
    ASYNC_PAR a;
    std::memset(&a, 0, sizeof a);
    a.Head.ParamKind = kind;
    return a;
}

/// A field of a packed record as a value: checks must not bind references to unaligned fields.
template <class T>
T Load(T v)
{
    return v;
}

inline std::string Text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

/// Binds the library as a component does and starts every test from the default device set.
class LcompFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CallCreateInstance(u"lcomp.dll"));
        ASSERT_NE(CreateInstance, nullptr);
        ASSERT_EQ(lcompsim_reset(), LCOMPSIM_OK);
    }

    void TearDown() override { lcompsim_reset(); }

    static void Manual() { ASSERT_EQ(lcompsim_set_manual_clock(1), LCOMPSIM_OK); }
    static void Advance(uint64_t us) { ASSERT_EQ(lcompsim_advance_us(us), LCOMPSIM_OK); }

    static lcompsim_counters Counters(uint32_t slot)
    {
        lcompsim_counters c{};
        EXPECT_EQ(lcompsim_get_counters(slot, &c), LCOMPSIM_OK);
        return c;
    }
};

}  // namespace lcomptest
