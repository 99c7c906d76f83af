// Length checks of the wrappers: an array shorter than its count gives -19 and the
// library is not called; an array of exactly the count reaches the library.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "X502TestSupport.h"

using namespace x502test;

namespace {

// The wrappers of one family (X502_ or L502_), picked by their signatures.
struct Family {
    // Joined to a case's function name, this gives the exported name whose library calls Calls()
    // counts, such as "L502_Recv".
    std::string prefix;
    // Each pointer holds one wrapper of the family, so a single table of cases drives both
    // families through the same signatures.
    int32_t (*Recv)(t_x502_hnd, std::span<uint32_t>, uint32_t, uint32_t);
    int32_t (*Send)(t_x502_hnd, std::span<const uint32_t>, uint32_t, uint32_t);
    int32_t (*ProcessAdcData)(t_x502_hnd, std::span<const uint32_t>, std::span<double>, uint32_t&, uint32_t);
    int32_t (*ProcessData)(t_x502_hnd, std::span<const uint32_t>, uint32_t, uint32_t, std::span<double>, uint32_t&,
                           std::span<uint32_t>, uint32_t&);
    int32_t (*ProcessDataWithUserExt)(t_x502_hnd, std::span<const uint32_t>, uint32_t, uint32_t, std::span<double>,
                                      uint32_t&, std::span<uint32_t>, uint32_t&, std::span<uint32_t>, uint32_t&);
    // Output needs one word per sample for each non-empty source. That is why the cases give
    // out_buf 3 * N words when all three sources hold N.
    int32_t (*PrepareData)(t_x502_hnd, std::span<const double>, std::span<const double>, std::span<const uint32_t>,
                           uint32_t, int32_t, std::span<uint32_t>);
    int32_t (*BfLoadFirmware)(t_x502_hnd, const std::string&);
    int32_t (*BfMemRead)(t_x502_hnd, uint32_t, std::span<uint32_t>, uint32_t);
    int32_t (*BfMemWrite)(t_x502_hnd, uint32_t, std::span<const uint32_t>, uint32_t);
    // Takes the send array with its count and the receive array with its count, and checks each
    // count against its array. The last reference receives how many words came back.
    int32_t (*BfExecCmd)(t_x502_hnd, uint16_t, uint32_t, std::span<const uint32_t>, uint32_t, std::span<uint32_t>,
                         uint32_t, uint32_t, uint32_t&);
    int32_t (*FlashRead)(t_x502_hnd, uint32_t, std::span<uint8_t>, uint32_t);
    int32_t (*FlashWrite)(t_x502_hnd, uint32_t, std::span<const uint8_t>, uint32_t);
    int32_t (*AsyncGetAdcFrame)(t_x502_hnd, uint32_t, uint32_t, std::span<double>);
};

// The X502_ wrappers, listed in the field order of Family.
const Family kX502{"X502_",
                   &X502_Recv,
                   &X502_Send,
                   &X502_ProcessAdcData,
                   &X502_ProcessData,
                   &X502_ProcessDataWithUserExt,
                   &X502_PrepareData,
                   &X502_BfLoadFirmware,
                   &X502_BfMemRead,
                   &X502_BfMemWrite,
                   &X502_BfExecCmd,
                   &X502_FlashRead,
                   &X502_FlashWrite,
                   &X502_AsyncGetAdcFrame};
// The L502_ wrappers in the same order, so every case runs unchanged for either family.
const Family kL502{"L502_",
                   &L502_Recv,
                   &L502_Send,
                   &L502_ProcessAdcData,
                   &L502_ProcessData,
                   &L502_ProcessDataWithUserExt,
                   &L502_PrepareData,
                   &L502_BfLoadFirmware,
                   &L502_BfMemRead,
                   &L502_BfMemWrite,
                   &L502_BfExecCmd,
                   &L502_FlashRead,
                   &L502_FlashWrite,
                   &L502_AsyncGetAdcFrame};

// One length check: `call` uses an array one element short of the count when `shortBy1`.
struct LengthCase {
    const char* function;  // without the family prefix
    // Names the array that the case shortens. It shows in the scoped trace to tell apart several
    // cases of one function.
    const char* array;
    // Builds its own arrays on each run, so the short call and the full call share no buffers.
    std::function<int32_t(const Family&, t_x502_hnd, bool shortBy1)> call;
};

// The count used by every case. SetUp gives the device N logical channels, so the frame read is
// sized by N as well.
constexpr uint32_t N = 10;

uint32_t Len(bool shortBy1)
{
    // 9 for the call that must be refused, 10 for the call that must reach the library.
    return shortBy1 ? N - 1 : N;
}

const std::vector<LengthCase>& LengthCases()
{
    // Built once on first use and shared by both tests and both families.
    static const std::vector<LengthCase> cases = {
        {"Recv", "buf",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> buf(Len(s));
             return f.Recv(h, buf, N, 0);
         }},
        {"Send", "buf",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> buf(Len(s));
             return f.Send(h, buf, N, 0);
         }},
        {"ProcessAdcData", "src",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(Len(s));
             std::vector<double> dest(N);
             uint32_t size = N;
             // The size reference starts at N, so only the length of src or dest decides the
             // check.
             return f.ProcessAdcData(h, src, dest, size, 0);
         }},
        {"ProcessAdcData", "dest",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(N);
             std::vector<double> dest(Len(s));
             uint32_t size = N;
             return f.ProcessAdcData(h, src, dest, size, 0);
         }},
        {"ProcessData", "src",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(Len(s)), din(N);
             std::vector<double> adc(N);
             uint32_t adcSize = N, dinSize = N;
             // N is the count of src words. adc and din stay N long in this case, so only src is
             // one short when s is set.
             return f.ProcessData(h, src, N, 0, adc, adcSize, din, dinSize);
         }},
        {"ProcessData", "adc",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(N), din(N);
             std::vector<double> adc(Len(s));
             uint32_t adcSize = N, dinSize = N;
             return f.ProcessData(h, src, N, 0, adc, adcSize, din, dinSize);
         }},
        {"ProcessData", "din",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(N), din(Len(s));
             std::vector<double> adc(N);
             uint32_t adcSize = N, dinSize = N;
             return f.ProcessData(h, src, N, 0, adc, adcSize, din, dinSize);
         }},
        {"ProcessDataWithUserExt", "src",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(Len(s)), din(N), usr(N);
             std::vector<double> adc(N);
             uint32_t adcSize = N, dinSize = N, usrSize = N;
             return f.ProcessDataWithUserExt(h, src, N, 0, adc, adcSize, din, dinSize, usr, usrSize);
         }},
        {"ProcessDataWithUserExt", "adc",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(N), din(N), usr(N);
             std::vector<double> adc(Len(s));
             uint32_t adcSize = N, dinSize = N, usrSize = N;
             return f.ProcessDataWithUserExt(h, src, N, 0, adc, adcSize, din, dinSize, usr, usrSize);
         }},
        {"ProcessDataWithUserExt", "din",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(N), din(Len(s)), usr(N);
             std::vector<double> adc(N);
             uint32_t adcSize = N, dinSize = N, usrSize = N;
             return f.ProcessDataWithUserExt(h, src, N, 0, adc, adcSize, din, dinSize, usr, usrSize);
         }},
        {"ProcessDataWithUserExt", "usr",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> src(N), din(N), usr(Len(s));
             std::vector<double> adc(N);
             uint32_t adcSize = N, dinSize = N, usrSize = N;
             return f.ProcessDataWithUserExt(h, src, N, 0, adc, adcSize, din, dinSize, usr, usrSize);
         }},
        {"PrepareData", "dac1",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<double> dac1(Len(s)), dac2(N);
             // Three sources of N samples need 3 * N output words. Only dac1 is one short when s
             // is set.
             std::vector<uint32_t> dout(N), out(3 * N);
             return f.PrepareData(h, dac1, dac2, dout, N, 0, out);
         }},
        {"PrepareData", "dac2",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<double> dac1(N), dac2(Len(s));
             std::vector<uint32_t> dout(N), out(3 * N);
             return f.PrepareData(h, dac1, dac2, dout, N, 0, out);
         }},
        {"PrepareData", "digout",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<double> dac1(N), dac2(N);
             std::vector<uint32_t> dout(Len(s)), out(3 * N);
             return f.PrepareData(h, dac1, dac2, dout, N, 0, out);
         }},
        {"PrepareData", "out_buf",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<double> dac1(N), dac2(N);
             // The output is the one array sized from the sources, so its short form is 3 * N - 1,
             // that is 29 words.
             std::vector<uint32_t> dout(N), out(s ? 3 * N - 1 : 3 * N);
             return f.PrepareData(h, dac1, dac2, dout, N, 0, out);
         }},
        {"BfMemRead", "regs",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> regs(Len(s));
             // Reads N registers from address 0, so regs must hold at least N words.
             return f.BfMemRead(h, 0, regs, N);
         }},
        {"BfMemWrite", "regs",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> regs(Len(s));
             return f.BfMemWrite(h, 0, regs, N);
         }},
        {"BfExecCmd", "snd_data",
         [](const Family& f, t_x502_hnd h, bool s) {
             // rcv holds N + 2 words and its count is N + 2, so only snd decides the result.
             std::vector<uint32_t> snd(Len(s)), rcv(N + 2);
             uint32_t recvd = 0;
             return f.BfExecCmd(h, 1, 0, snd, N, rcv, N + 2, 0, recvd);
         }},
        {"BfExecCmd", "rcv_data",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint32_t> snd(N), rcv(Len(s));
             uint32_t recvd = 0;
             // The receive count is N, so a rcv of 9 words is one short.
             return f.BfExecCmd(h, 1, 0, snd, N, rcv, N, 0, recvd);
         }},
        {"FlashRead", "data",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint8_t> data(Len(s));
             return f.FlashRead(h, 0, data, N);
         }},
        {"FlashWrite", "data",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<uint8_t> data(Len(s));
             return f.FlashWrite(h, 0, data, N);
         }},
        {"AsyncGetAdcFrame", "data",
         [](const Family& f, t_x502_hnd h, bool s) {
             std::vector<double> data(Len(s));
             // No count is passed. The needed length is the device's logical channel count, which
             // is N after SetUp.
             return f.AsyncGetAdcFrame(h, 0, 0, data);
         }},
    };
    return cases;
}

// An L-502 with every option, its signal processor loaded and N logical channels, so
// that every call of exactly the count succeeds.
class LengthCheckTest : public X502Test {
protected:
    void SetUp() override
    {
        // Adds an L-502 on PCI under its own serial with option mask 0x07, separate from the
        // fixture's default devices.
        ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", "5T000777", 0x07), 0);
        ASSERT_EQ(x502sim_SetLChannelCount("5T000777", N), 0);
        ASSERT_EQ(L502_Open(hnd_, "5T000777"), 0);
        // The process id in the name keeps concurrent test processes from writing one shared
        // firmware file.
        firmware_ = std::filesystem::temp_directory_path() / ("x502_bf_" + std::to_string(::getpid()) + ".ldr");
        std::ofstream(firmware_, std::ios::binary) << "\x01\x02\x03\x04\x05\x06\x07\x08";
        // The signal processor must be loaded before the Bf cases can succeed. The one handle then
        // serves the X502_ and L502_ cases alike.
        ASSERT_EQ(X502_BfLoadFirmware(hnd_, firmware_.string()), 0);
    }
    // Removes the firmware file written in SetUp.
    void TearDown() override { std::filesystem::remove(firmware_); }

    Handle hnd_;
    std::filesystem::path firmware_;
};

TEST_F(LengthCheckTest, ShortArrayGivesMinus19WithoutLibraryCall)
{
    // 22 cases times 2 families make 44 checks, each traced by function and array name.
    for (const Family* family : {&kX502, &kL502}) {
        for (const LengthCase& c : LengthCases()) {
            const std::string fn = family->prefix + c.function;
            SCOPED_TRACE(fn + " " + c.array);
            // Comparing the call count under the prefixed name before and after shows whether the
            // wrapper reached the library.
            const uint64_t before = Calls(fn);
            EXPECT_EQ(c.call(*family, hnd_, true), X502_ERR_INSUFFICIENT_ARRAY_SIZE);
            EXPECT_EQ(Calls(fn), before);
        }
    }
}

TEST_F(LengthCheckTest, ArrayOfExactlyTheCountReachesLibrary)
{
    for (const Family* family : {&kX502, &kL502}) {
        for (const LengthCase& c : LengthCases()) {
            const std::string fn = family->prefix + c.function;
            SCOPED_TRACE(fn + " " + c.array);
            const uint64_t before = Calls(fn);
            // Any non-negative result counts, since Recv returns the number of words received
            // rather than 0.
            EXPECT_GE(c.call(*family, hnd_, false), 0);
            EXPECT_EQ(Calls(fn), before + 1);
        }
    }
}

TEST_F(LengthCheckTest, RecvWithTenWordsAndCountsTenAndEleven)
{
    // A marker fill, so an untouched buffer can be told from one the library wrote.
    std::vector<uint32_t> buf(10, 0xDEADBEEF);
    // A count of 11 against 10 words is refused before the library, and the marker fill stays as
    // it was.
    EXPECT_EQ(X502_Recv(hnd_, buf, 11, 0), X502_ERR_INSUFFICIENT_ARRAY_SIZE);
    EXPECT_EQ(Calls("X502_Recv"), 0u);
    EXPECT_EQ(buf, std::vector<uint32_t>(10, 0xDEADBEEF));

    EXPECT_EQ(X502_Recv(hnd_, buf, 10, 0), 10);
    EXPECT_EQ(Calls("X502_Recv"), 1u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(buf[i], i) << i;  // the simulator's counting pattern
}

TEST_F(LengthCheckTest, CountIsComparedUnsigned)
{
    std::vector<uint32_t> buf(10);
    // Read as a signed 32-bit value, 0xFFFFFFFF would be -1, which is below 10. Compared unsigned
    // it exceeds 10 and is refused.
    EXPECT_EQ(X502_Recv(hnd_, buf, 0xFFFFFFFFu, 0), X502_ERR_INSUFFICIENT_ARRAY_SIZE);
    EXPECT_EQ(Calls("X502_Recv"), 0u);
}

TEST_F(LengthCheckTest, CortexCommandChecksBothArrays)
{
    Handle e502;
    // The Cortex command is an E502_ call, so it takes a handle opened on the default E-502.
    ASSERT_EQ(E502_OpenUsb(e502, kDefaultE502), 0);
    const std::vector<uint8_t> snd = {0xA1, 0xA2, 0xA3};
    std::vector<uint8_t> rcv(16, 0);
    uint32_t recvd = 99;

    // A send count of 4 against 3 bytes fails, and on the next line a receive count of 17 against
    // 16 bytes fails. Neither reaches the library, and recvd keeps 99.
    EXPECT_EQ(E502_CortexExecCmd(e502, 7, 9, snd, 4, rcv, 16, 0, recvd), X502_ERR_INSUFFICIENT_ARRAY_SIZE);
    EXPECT_EQ(E502_CortexExecCmd(e502, 7, 9, snd, 3, rcv, 17, 0, recvd), X502_ERR_INSUFFICIENT_ARRAY_SIZE);
    EXPECT_EQ(Calls("E502_CortexExecCmd"), 0u);
    EXPECT_EQ(recvd, 99u);

    // The reply lands in the caller's array: command and parameter (little-endian), then the bytes sent.
    EXPECT_EQ(E502_CortexExecCmd(e502, 7, 9, snd, 3, rcv, 16, 0, recvd), 0);
    // 4 bytes of command, 4 bytes of parameter and the 3 sent bytes make 11.
    EXPECT_EQ(recvd, 11u);
    EXPECT_EQ(std::vector<uint8_t>(rcv.begin(), rcv.begin() + 11),
              (std::vector<uint8_t>{7, 0, 0, 0, 9, 0, 0, 0, 0xA1, 0xA2, 0xA3}));
}

TEST_F(LengthCheckTest, BfCommandReplyLandsInCallersArray)
{
    const std::vector<uint32_t> snd = {11, 12, 13};
    std::vector<uint32_t> rcv(4, 0);
    uint32_t recvd = 0;
    EXPECT_EQ(L502_BfExecCmd(hnd_, 0x55, 66, snd, 3, rcv, 4, 100, recvd), 0);
    EXPECT_EQ(recvd, 4u);  // the reply of five words is cut to the room given
    // Command, parameter and the first two sent words fit, so the sent word 13 is the one dropped.
    EXPECT_EQ(rcv, (std::vector<uint32_t>{0x55, 66, 11, 12}));
}

class AsyncFrameTest : public X502Test {};

TEST_F(AsyncFrameTest, FailingChannelCountIsReturnedAndNoFrameRead)
{
    // A default Handle that was never opened, so the channel count query fails before any frame is
    // read.
    Handle notOpened;
    std::vector<double> frame(4, -1.0);
    EXPECT_EQ(X502_AsyncGetAdcFrame(notOpened, X502SIM_PROC_FLAGS_VOLT, 0, frame), X502SIM_ERR_DEVICE_NOT_OPENED);
    // The wrapper asks for the logical channel count first, to learn how many values the frame
    // needs.
    EXPECT_EQ(Calls("X502_GetLChannelCount"), 1u);
    EXPECT_EQ(Calls("X502_AsyncGetAdcFrame"), 0u);

    Handle opened;
    ASSERT_EQ(L502_Open(opened, kDefaultL502), 0);
    // The next channel count query fails with -77, and the wrapper must return that code
    // unchanged.
    x502sim_FailNext("L502_GetLChannelCount", -77);
    EXPECT_EQ(L502_AsyncGetAdcFrame(opened, X502SIM_PROC_FLAGS_VOLT, 0, frame), -77);
    EXPECT_EQ(Calls("L502_AsyncGetAdcFrame"), 0u);
    EXPECT_EQ(frame, std::vector<double>(4, -1.0));
}

TEST_F(AsyncFrameTest, FrameFillsOneValuePerChannel)
{
    // Three logical channels mean a frame needs at least 3 values.
    ASSERT_EQ(x502sim_SetLChannelCount(kDefaultL502, 3), 0);
    Handle h;
    ASSERT_EQ(L502_Open(h, kDefaultL502), 0);

    std::vector<double> shortFrame(2, -1.0);
    // 2 values for 3 channels is refused before the library is called.
    EXPECT_EQ(X502_AsyncGetAdcFrame(h, X502SIM_PROC_FLAGS_VOLT, 0, shortFrame), X502_ERR_INSUFFICIENT_ARRAY_SIZE);
    EXPECT_EQ(Calls("X502_AsyncGetAdcFrame"), 0u);

    std::vector<double> frame(5, -1.0);
    EXPECT_EQ(X502_AsyncGetAdcFrame(h, X502SIM_PROC_FLAGS_VOLT, 0, frame), 0);
    EXPECT_EQ(Calls("X502_AsyncGetAdcFrame"), 1u);
    // A longer array is accepted. Only values 0 to 2 are written, and positive voltages show they
    // came from the simulator.
    for (int i = 0; i < 3; ++i) EXPECT_GT(frame[i], 0.0) << i;
    EXPECT_EQ(frame[3], -1.0);
    EXPECT_EQ(frame[4], -1.0);
}

class PrepareDataTest : public X502Test {
protected:
    void SetUp() override
    {
        // Opens the default L-502, which accepts DAC output as the next tests show.
        ASSERT_EQ(L502_Open(hnd_, kDefaultL502), 0);
    }
    Handle hnd_;
};

TEST_F(PrepareDataTest, ShortArrayGivesMinus19)
{
    // dac1 and dout hold 2 samples but dac2 holds only 1, so the count of 2 fails on dac2.
    const std::vector<double> dac1 = {1.0, 2.0}, dac2 = {0.5};
    const std::vector<uint32_t> dout = {1, 2};
    std::vector<uint32_t> out(6, 0xAAAAAAAA);
    EXPECT_EQ(X502_PrepareData(hnd_, dac1, dac2, dout, 2, 0, out), X502_ERR_INSUFFICIENT_ARRAY_SIZE);
    EXPECT_EQ(Calls("X502_PrepareData"), 0u);
    EXPECT_EQ(out, std::vector<uint32_t>(6, 0xAAAAAAAA));
}

TEST_F(PrepareDataTest, EmptySourcesAreNotUsedAndOutputIsSizedForTheOthers)
{
    const std::vector<double> dac1 = {1.0, -1.0, 5.0};
    const std::vector<uint32_t> dout = {0x1, 0x2, 0x3};
    std::vector<uint32_t> out(6, 0);
    std::vector<uint32_t> tooSmall(5, 0);

    // With dac2 empty, two sources remain: 2 words per sample, so 6 words for 3 samples. 5 words
    // is one short.
    EXPECT_EQ(X502_PrepareData(hnd_, dac1, {}, dout, 3, X502SIM_DAC_FLAGS_VOLT, tooSmall),
              X502_ERR_INSUFFICIENT_ARRAY_SIZE);
    ASSERT_EQ(X502_PrepareData(hnd_, dac1, {}, dout, 3, X502SIM_DAC_FLAGS_VOLT, out), 0);
    // DAC_CODE_5V is the code for 5 V, so a fifth of it is 1 V. The code for -1 V is its 16-bit
    // two's complement, 0x10000 minus plus1V.
    const uint32_t plus1V = X502SIM_DAC_CODE_5V / 5;
    // Words interleave by sample: the DAC1 word, then the digital-output word, each tagged with
    // its source flag.
    EXPECT_EQ(out, (std::vector<uint32_t>{X502SIM_OUT_DAC1 | plus1V, X502SIM_OUT_DOUT | 1,
                                          X502SIM_OUT_DAC1 | ((0x10000u - plus1V) & 0xFFFF), X502SIM_OUT_DOUT | 2,
                                          X502SIM_OUT_DAC1 | X502SIM_DAC_CODE_5V, X502SIM_OUT_DOUT | 3}));
}

TEST_F(PrepareDataTest, DacOutputWithoutDacIsRefusedByLibrary)
{
    // Option mask 0 gives a second L-502 with no DAC.
    ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", "5T000001", 0), 0);
    Handle noDac;
    ASSERT_EQ(L502_Open(noDac, "5T000001"), 0);
    const std::vector<double> dac1 = {1.0};
    // One word for one sample from one source passes the length check, so the refusal comes from
    // the library.
    std::vector<uint32_t> out(1);
    EXPECT_EQ(L502_PrepareData(noDac, dac1, {}, {}, 1, 0, out), X502SIM_ERR_DAC_NOT_PRESENT);
}

}  // namespace
