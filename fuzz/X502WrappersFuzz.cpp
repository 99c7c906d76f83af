// The array and count checks of the L-502/E-502 wrappers. Each wrapper runs against a stand-in for
// its library function that reads or writes exactly as many elements as the counts it is given
// say, so AddressSanitizer sees any count that exceeds its array. A wrapper must answer -19
// without calling the library exactly when a count exceeds its array, and pass the library's
// result on otherwise; the serial and record lists must convert only what fits.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "internal/X502Detail.h"
#include "x502api.h"

using namespace x502detail;

namespace {

// What the stand-ins do and saw; set for each input.
struct TLibrary {
    int Calls = 0;
    int32_t Result = 0;
    uint32_t Channels = 0;       // logical channels X502_GetLChannelCount reports
    int32_t ChannelError = 0;    // its result
    uint32_t Shrink = 0;         // count variables are given back at most this much smaller
    std::vector<uint8_t> Bytes;  // content written into out arrays
};
TLibrary gLib;

uint8_t Byte(size_t i) { return gLib.Bytes.empty() ? 0 : gLib.Bytes[i % gLib.Bytes.size()]; }

template <class T>
void ReadAll(const T* p, uint64_t n)
{
    volatile uint8_t sink = 0;
    const auto* bytes = reinterpret_cast<const volatile uint8_t*>(p);
    for (uint64_t i = 0; i < n * sizeof(T); ++i) sink = sink + bytes[i];
}
template <class T>
void WriteAll(T* p, uint64_t n)
{
    auto* bytes = reinterpret_cast<uint8_t*>(p);
    for (uint64_t i = 0; i < n * sizeof(T); ++i) bytes[i] = Byte(i);
}
uint32_t Shrunk(uint32_t n) { return n - std::min(n, gLib.Shrink); }

int32_t X502_CC LibRecv(t_x502_hnd, uint32_t* buf, uint32_t size, uint32_t)
{
    ++gLib.Calls;
    WriteAll(buf, size);
    return gLib.Result;
}
int32_t X502_CC LibSend(t_x502_hnd, const uint32_t* buf, uint32_t size, uint32_t)
{
    ++gLib.Calls;
    ReadAll(buf, size);
    return gLib.Result;
}
int32_t X502_CC LibProcessAdc(t_x502_hnd, const uint32_t* src, double* dest, uint32_t* size, uint32_t)
{
    ++gLib.Calls;
    ReadAll(src, *size);
    WriteAll(dest, *size);
    *size = Shrunk(*size);
    return gLib.Result;
}
int32_t X502_CC LibProcessData(t_x502_hnd, const uint32_t* src, uint32_t size, uint32_t, double* adc, uint32_t* adcSize,
                               uint32_t* din, uint32_t* dinSize)
{
    ++gLib.Calls;
    ReadAll(src, size);
    WriteAll(adc, *adcSize);
    WriteAll(din, *dinSize);
    *adcSize = Shrunk(*adcSize);
    *dinSize = Shrunk(*dinSize);
    return gLib.Result;
}
int32_t X502_CC LibProcessDataUser(t_x502_hnd h, const uint32_t* src, uint32_t size, uint32_t flags, double* adc,
                                   uint32_t* adcSize, uint32_t* din, uint32_t* dinSize, uint32_t* usr,
                                   uint32_t* usrSize)
{
    LibProcessData(h, src, size, flags, adc, adcSize, din, dinSize);
    WriteAll(usr, *usrSize);
    *usrSize = Shrunk(*usrSize);
    return gLib.Result;
}
int32_t X502_CC LibPrepare(t_x502_hnd, const double* dac1, const double* dac2, const uint32_t* dout, uint32_t size,
                           int32_t, uint32_t* out)
{
    ++gLib.Calls;
    uint64_t sources = 0;
    for (const void* p : {static_cast<const void*>(dac1), static_cast<const void*>(dac2), static_cast<const void*>(dout)})
        sources += p != nullptr ? 1 : 0;
    if (dac1 != nullptr) ReadAll(dac1, size);
    if (dac2 != nullptr) ReadAll(dac2, size);
    if (dout != nullptr) ReadAll(dout, size);
    WriteAll(out, sources * size);
    return gLib.Result;
}
int32_t X502_CC LibBfMemRead(t_x502_hnd, uint32_t, uint32_t* regs, uint32_t size)
{
    ++gLib.Calls;
    WriteAll(regs, size);
    return gLib.Result;
}
int32_t X502_CC LibBfMemWrite(t_x502_hnd, uint32_t, const uint32_t* regs, uint32_t size)
{
    ++gLib.Calls;
    ReadAll(regs, size);
    return gLib.Result;
}
int32_t X502_CC LibBfExec(t_x502_hnd, uint16_t, uint32_t, const uint32_t* snd, uint32_t sndSize, uint32_t* rcv,
                          uint32_t rcvSize, uint32_t, uint32_t* received)
{
    ++gLib.Calls;
    ReadAll(snd, sndSize);
    WriteAll(rcv, rcvSize);
    *received = Shrunk(rcvSize);
    return gLib.Result;
}
int32_t X502_CC LibFlashRead(t_x502_hnd, uint32_t, uint8_t* data, uint32_t size)
{
    ++gLib.Calls;
    WriteAll(data, size);
    return gLib.Result;
}
int32_t X502_CC LibFlashWrite(t_x502_hnd, uint32_t, const uint8_t* data, uint32_t size)
{
    ++gLib.Calls;
    ReadAll(data, size);
    return gLib.Result;
}
int32_t X502_CC LibChannelCount(t_x502_hnd, uint32_t* count)
{
    *count = gLib.Channels;
    return gLib.ChannelError;
}
int32_t X502_CC LibAdcFrame(t_x502_hnd, uint32_t, uint32_t, double* data)
{
    ++gLib.Calls;
    WriteAll(data, gLib.Channels);
    return gLib.Result;
}
int32_t X502_CC LibSerialList(t_x502_serial_array* serials, uint32_t size, uint32_t, uint32_t* devcnt)
{
    ++gLib.Calls;
    if (serials == nullptr) FUZZ_CHECK(size == 0);
    WriteAll(serials, size);
    if (devcnt != nullptr) *devcnt = gLib.Channels;
    return gLib.Result;
}
int32_t X502_CC LibRecordList(t_x502_devrec* list, uint32_t size, uint32_t, uint32_t* devcnt)
{
    ++gLib.Calls;
    if (list == nullptr) FUZZ_CHECK(size == 0);
    WriteAll(list, size);
    if (devcnt != nullptr) *devcnt = gLib.Channels;
    return gLib.Result;
}

/// A length or a count: mostly small, sometimes anything.
uint32_t Amount(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 48) : in.ConsumeIntegral<uint32_t>();
}
size_t Length(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<size_t>(0, 48); }

/// -19 without a call exactly when a count exceeds its array; the library's result otherwise.
void CheckOutcome(int32_t result, bool tooShort)
{
    if (tooShort) {
        FUZZ_CHECK(result == X502_ERR_INSUFFICIENT_ARRAY_SIZE);
        FUZZ_CHECK(gLib.Calls == 0);
    } else {
        FUZZ_CHECK(result == gLib.Result);
        FUZZ_CHECK(gLib.Calls == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    gLib = TLibrary{};
    gLib.Result = in.ConsumeIntegral<int32_t>();
    gLib.Channels = Amount(in);
    gLib.ChannelError = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : 0;
    gLib.Shrink = in.ConsumeIntegralInRange<uint32_t>(0, 4);
    const int which = in.ConsumeIntegralInRange<int>(0, 13);
    const size_t la = Length(in), lb = Length(in), lc = Length(in), ld = Length(in);
    const uint32_t ca = Amount(in), cb = Amount(in), cc = Amount(in), cd = Amount(in);
    gLib.Bytes = in.ConsumeRemainingBytes<uint8_t>();
    // Arrays exactly as long as asked, so that one element too many is out of bounds.
    std::vector<uint32_t> wa(la), wb(lb), wc(lc);
    std::vector<double> da(la), db(lb);
    std::vector<uint8_t> ba(la);
    t_x502_hnd hnd = nullptr;

    switch (which) {
    case 0:
        CheckOutcome(Recv(LibRecv, hnd, wa, ca, 0), ca > la);
        break;
    case 1:
        CheckOutcome(Send(LibSend, hnd, wa, ca, 0), ca > la);
        break;
    case 2: {
        uint32_t n = ca;
        const bool tooShort = ca > la || ca > lb;
        CheckOutcome(ProcessAdcData(LibProcessAdc, hnd, wa, db, n, 0), tooShort);
        FUZZ_CHECK(n == (tooShort ? ca : ca - std::min(ca, gLib.Shrink)));
        break;
    }
    case 3: {
        uint32_t adcN = cb, dinN = cc;
        CheckOutcome(ProcessData(LibProcessData, hnd, wa, ca, 0, db, adcN, wc, dinN), ca > la || cb > lb || cc > lc);
        break;
    }
    case 4: {
        uint32_t adcN = cb, dinN = cc, usrN = cd;
        std::vector<uint32_t> usr(ld);
        CheckOutcome(ProcessDataWithUserExt(LibProcessDataUser, hnd, wa, ca, 0, db, adcN, wc, dinN, usr, usrN),
                     ca > la || cb > lb || cc > lc || cd > ld);
        break;
    }
    case 5: {
        // Empty sources are not given; every given source needs the count, the output all of them.
        std::vector<double> dac1(la), dac2(lb);
        std::vector<uint32_t> dout(lc), out(ld);
        uint64_t sources = 0;
        bool tooShort = false;
        for (size_t l : {la, lb, lc}) {
            if (l == 0) continue;
            ++sources;
            tooShort = tooShort || ca > l;
        }
        tooShort = tooShort || sources * ca > ld;
        CheckOutcome(PrepareData(LibPrepare, hnd, dac1, dac2, dout, ca, 0, out), tooShort);
        break;
    }
    case 6:
        CheckOutcome(BfMemRead(LibBfMemRead, hnd, 0, wa, ca), ca > la);
        break;
    case 7:
        CheckOutcome(BfMemWrite(LibBfMemWrite, hnd, 0, wa, ca), ca > la);
        break;
    case 8: {
        uint32_t received = 0xDEADBEEF;
        CheckOutcome(BfExecCmd(LibBfExec, hnd, 1, 2, wa, ca, wb, cb, 0, received), ca > la || cb > lb);
        break;
    }
    case 9:
        CheckOutcome(FlashRead(LibFlashRead, hnd, 0, ba, ca), ca > la);
        break;
    case 10:
        CheckOutcome(FlashWrite(LibFlashWrite, hnd, 0, ba, ca), ca > la);
        break;
    case 11: {
        const int32_t r = AsyncGetAdcFrame(LibChannelCount, LibAdcFrame, hnd, 0, 0, da);
        if (gLib.ChannelError != 0) {
            FUZZ_CHECK(r == gLib.ChannelError && gLib.Calls == 0);
        } else {
            CheckOutcome(r, gLib.Channels > la);
        }
        break;
    }
    case 12: {
        std::vector<std::string> serials(la, "stale");
        uint32_t devcnt = 0;
        const int32_t r = GetSerialList(LibSerialList, serials, 0, &devcnt);
        FUZZ_CHECK(r == gLib.Result && gLib.Calls == 1);
        // Slots beyond what the library filled and beyond the array stay empty; a filled slot
        // gives at most 32 characters, up to its first zero byte.
        const size_t filled = r < 0 ? 0 : std::min<size_t>(static_cast<uint32_t>(r), la);
        for (size_t i = 0; i < la; ++i) {
            if (i >= filled) {
                FUZZ_CHECK(serials[i].empty());
            } else {
                size_t zero = 0;
                while (zero < X502_SERIAL_SIZE && Byte(i * X502_SERIAL_SIZE + zero) != 0) ++zero;
                FUZZ_CHECK(serials[i].size() >= zero && serials[i].size() <= 3 * zero);
            }
        }
        break;
    }
    case 13: {
        std::vector<t_x502_devrec> list(la);
        uint32_t devcnt = 0;
        const int32_t r = GetDevRecordsList(LibRecordList, list, 0, &devcnt);
        FUZZ_CHECK(r == gLib.Result && gLib.Calls == 1 && devcnt == gLib.Channels);
        break;
    }
    }
    return 0;
}
