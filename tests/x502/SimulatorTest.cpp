// The simulated libraries as a device: handles that own state, opening and closing,
// injected failures, unplugging, data words and memories, concurrent use.
#include <thread>
#include <vector>

#include "X502TestSupport.h"

using namespace x502test;

namespace {

// The fixture's constructor resets the simulated libraries to the default pair of boards, and its
// destructor checks that every handle, record, config and service record a test obtained was
// released.
class ConnectionTest : public X502Test {};

TEST_F(ConnectionTest, OpenDescribeCloseFree)
{
    t_x502_hnd h = X502_Create();
    ASSERT_NE(h, nullptr);
    // The default L-502 serial is present after each reset, so the open succeeds and the
    // description below comes from the simulated default board.
    ASSERT_EQ(L502_Open(h, kDefaultL502), 0);

    t_x502_info info{};
    ASSERT_EQ(X502_GetDevInfo(h, &info), 0);
    EXPECT_EQ(vexa::AnsiFieldToUtf8(info.name, sizeof info.name), "L502");
    EXPECT_EQ(vexa::AnsiFieldToUtf8(info.serial, sizeof info.serial), kDefaultL502);
    // The default board is plugged with only X502_DEVFLAGS_DAC_PRESENT, so no other flag may
    // appear.
    EXPECT_EQ(info.devflags, X502_DEVFLAGS_DAC_PRESENT);
    EXPECT_EQ(info.board_rev, 1);
    EXPECT_EQ(info.cbr.adc[0].k, 1.0);

    EXPECT_EQ(X502_Close(h), 0);
    // Closing detaches the board but leaves the handle valid, so it still answers, with
    // NOT_OPENED, until X502_Free.
    EXPECT_EQ(X502_GetDevInfo(h, &info), X502SIM_ERR_DEVICE_NOT_OPENED);
    EXPECT_EQ(X502_Free(h), 0);

    // Each counter moves once for the one create/open/close/free sequence above.
    const x502sim_counters c = Counters();
    EXPECT_EQ(c.handles_created, 1u);
    EXPECT_EQ(c.handles_freed, 1u);
    EXPECT_EQ(c.opens, 1u);
    EXPECT_EQ(c.closes, 1u);
}

TEST_F(ConnectionTest, FreeClosesAnOpenConnection)
{
    t_x502_hnd h = X502_Create();
    ASSERT_EQ(E502_OpenUsb(h, kDefaultE502), 0);
    // Freeing an open handle counts as a close as well.
    EXPECT_EQ(X502_Free(h), 0);
    EXPECT_EQ(Counters().closes, 1u);

    // A fresh handle can open the same serial only because the free above released the board;
    // otherwise this would give DEVICE_BUSY.
    Handle again;  // the module is free again
    EXPECT_EQ(E502_OpenUsb(again, kDefaultE502), 0);
}

TEST_F(ConnectionTest, OpenRefusals)
{
    Handle a, b;
    // An unplugged serial, then each default serial through the open call of the other kind, are
    // all refused as not found.
    EXPECT_EQ(L502_Open(a, "5T999999"), X502SIM_ERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(L502_Open(a, kDefaultE502), X502SIM_ERR_DEVICE_NOT_FOUND);  // an E-502 is not an L-502
    EXPECT_EQ(E502_OpenUsb(a, kDefaultL502), X502SIM_ERR_DEVICE_NOT_FOUND);
    ASSERT_EQ(L502_Open(a, kDefaultL502), 0);
    // A second open on the same handle is refused even for the same board; a second handle on that
    // board is refused as busy. Neither is counted, so opens stays at 1.
    EXPECT_EQ(L502_Open(a, kDefaultL502), X502SIM_ERR_ALREADY_OPENED);
    EXPECT_EQ(L502_Open(b, kDefaultL502), X502SIM_ERR_DEVICE_BUSY);
    EXPECT_EQ(Counters().opens, 1u);
}

TEST_F(ConnectionTest, InjectedFailuresOfOpenAndDescription)
{
    Handle h;
    // x502sim_FailNext makes only the next call of the named function return the given code.
    x502sim_FailNext("L502_Open", -100);
    EXPECT_EQ(L502_Open(h, kDefaultL502), -100);
    // The failed open attached nothing: the handle reports NOT_OPENED before the null pointer is
    // even looked at.
    EXPECT_EQ(X502_GetDevInfo(h, nullptr), X502SIM_ERR_DEVICE_NOT_OPENED);  // nothing was attached

    ASSERT_EQ(L502_Open(h, kDefaultL502), 0);  // one failure only
    t_x502_info info{};
    // A sentinel shows that a failed GetDevInfo leaves the caller's structure untouched.
    info.board_rev = 77;
    x502sim_FailNext("X502_GetDevInfo", -101);
    EXPECT_EQ(X502_GetDevInfo(h, &info), -101);
    EXPECT_EQ(info.board_rev, 77);
    EXPECT_EQ(X502_GetDevInfo(h, &info), 0);

    // An injected failure of X502_Create yields a null handle instead of a code.
    x502sim_FailNext("X502_Create", -1);
    EXPECT_EQ(X502_Create(), nullptr);
}

TEST_F(ConnectionTest, UnknownHandlesAreRefusedWithoutBeingTouched)
{
    int notAHandle = 0;
    // The address of a local int was never returned by X502_Create, so every call must refuse it
    // as an invalid handle.
    auto* bogus = reinterpret_cast<t_x502_hnd>(&notAHandle);
    EXPECT_EQ(X502_Free(bogus), X502SIM_ERR_INVALID_HANDLE);
    EXPECT_EQ(X502_Close(nullptr), X502SIM_ERR_INVALID_HANDLE);
    EXPECT_EQ(L502_Open(bogus, kDefaultL502), X502SIM_ERR_INVALID_HANDLE);
    uint32_t n = 0;
    EXPECT_EQ(X502_GetLChannelCount(bogus, &n), X502SIM_ERR_INVALID_HANDLE);
}

TEST_F(ConnectionTest, UnplugWhileOpen)
{
    Handle h;
    ASSERT_EQ(L502_Open(h, kDefaultL502), 0);
    // Unplugging leaves the handle open but its board gone: calls report DISCONNECTED, and the
    // L-502 list shrinks to zero entries.
    ASSERT_EQ(x502sim_RemoveDevice(kDefaultL502), 0);
    t_x502_info info{};
    EXPECT_EQ(X502_GetDevInfo(h, &info), X502SIM_ERR_DEVICE_DISCONNECTED);
    std::vector<std::string> serials(1);
    // devcnt starts at 9 so the check proves the call overwrote it.
    uint32_t devcnt = 9;
    EXPECT_EQ(L502_GetSerialList(serials, 0, devcnt), 0);
    EXPECT_EQ(devcnt, 0u);
    // Closing a handle whose board was unplugged still succeeds and is counted.
    EXPECT_EQ(X502_Close(h), 0);
    EXPECT_EQ(Counters().closes, 1u);
}

TEST_F(ConnectionTest, AddDeviceValidatesItsInput)
{
    const std::string tooLong(33, 'S');
    // In order: a serial the reset already plugged, an empty serial, a 33-character serial, an
    // E-502 kind on the PCI interface, an unknown kind 7, and a null name.
    const x502sim_device cases[] = {
        {X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", kDefaultL502, 0, 1, nullptr},
        {X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", "", 0, 1, nullptr},
        {X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", tooLong.c_str(), 0, 1, nullptr},
        {X502SIM_KIND_E502, X502SIM_IFACE_PCI, "E502", "5E000001", 0, 1, nullptr},
        {7, X502SIM_IFACE_USB, "X", "5X000001", 0, 1, nullptr},
        {X502SIM_KIND_L502, X502SIM_IFACE_PCI, nullptr, "5T000001", 0, 1, nullptr},
    };
    const int32_t expected[] = {X502SIM_ERR_DUPLICATE_SERIAL, X502SIM_ERR_INVALID_ARGUMENT,
                                X502SIM_ERR_INVALID_ARGUMENT, X502SIM_ERR_INVALID_ARGUMENT,
                                X502SIM_ERR_INVALID_ARGUMENT, X502SIM_ERR_INVALID_POINTER};
    // Streaming i names the failing case in the message.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(x502sim_AddDevice(&cases[i]), expected[i]) << i;
}

// hnd_ is a member of the derived fixture, so it is destroyed before ~X502Test checks the
// counters, and its free is counted.
class DataTest : public X502Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(L502_Open(hnd_, kDefaultL502), 0);
    }
    Handle hnd_;
};

TEST_F(DataTest, ReceivedWordsCountOnAcrossCalls)
{
    std::vector<uint32_t> a(5), b(5);
    // The simulated stream is a running count shared by both receive calls on a handle: the second
    // call continues at 5.
    ASSERT_EQ(X502_Recv(hnd_, a, 5, 0), 5);
    ASSERT_EQ(L502_Recv(hnd_, b, 5, 0), 5);
    EXPECT_EQ(a, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(b, (std::vector<uint32_t>{5, 6, 7, 8, 9}));
}

TEST_F(DataTest, ProcessDataSplitsWordsByKind)
{
    // Negating the code and keeping the low 24 bits gives its two's-complement form; the -10.0
    // expected below shows the library reads it back as signed.
    const uint32_t minus10V = static_cast<uint32_t>(-X502SIM_ADC_CODE_10V) & 0x00FFFFFFu;
    const std::vector<uint32_t> src = {X502SIM_WORD_ADC | X502SIM_ADC_CODE_10V, X502SIM_WORD_DIN | 0x5,
                                       X502SIM_WORD_USER | 0x123, X502SIM_WORD_ADC | minus10V};
    std::vector<double> adc(4, 0.0);
    std::vector<uint32_t> din(4, 0), usr(4, 0);
    uint32_t adcSize = 4, dinSize = 4, usrSize = 4;
    // With the volts flag, ADC words become voltages, DIN words lose their kind bits, and user
    // words pass through whole; each size is rewritten to the count stored.
    ASSERT_EQ(X502_ProcessDataWithUserExt(hnd_, src, 4, X502SIM_PROC_FLAGS_VOLT, adc, adcSize, din, dinSize, usr,
                                          usrSize),
              0);
    EXPECT_EQ(adcSize, 2u);
    EXPECT_DOUBLE_EQ(adc[0], 10.0);
    EXPECT_DOUBLE_EQ(adc[1], -10.0);
    EXPECT_EQ(dinSize, 1u);
    EXPECT_EQ(din[0], 5u);
    EXPECT_EQ(usrSize, 1u);
    EXPECT_EQ(usr[0], X502SIM_WORD_USER | 0x123);

    // Room for fewer values than the words hold: the library fills what fits and says so.
    adcSize = 1;
    dinSize = 4;
    // There is room for one of the two ADC values. The call fills that one, leaves adcSize at 1
    // and reports INSUFFICIENT_ARRAY_SIZE.
    EXPECT_EQ(X502_ProcessData(hnd_, src, 4, 0, adc, adcSize, din, dinSize), X502SIM_ERR_INSUFFICIENT_ARRAY_SIZE);
    EXPECT_EQ(adcSize, 1u);
    // Without X502SIM_PROC_FLAGS_VOLT the value stays the raw ADC code.
    EXPECT_DOUBLE_EQ(adc[0], X502SIM_ADC_CODE_10V);

    uint32_t size = 4;
    // Only the two ADC words of the four are counted.
    ASSERT_EQ(L502_ProcessAdcData(hnd_, src, adc, size, X502SIM_PROC_FLAGS_VOLT), 0);
    EXPECT_EQ(size, 2u);
}

TEST_F(DataTest, FlashKeepsWhatIsWrittenWithinItsSize)
{
    const std::vector<uint8_t> data = {1, 2, 3, 4};
    std::vector<uint8_t> back(4);
    ASSERT_EQ(X502_FlashWrite(hnd_, 0x100, data, 4), 0);
    ASSERT_EQ(L502_FlashRead(hnd_, 0x100, back, 4), 0);
    EXPECT_EQ(back, data);
    // A read that starts two bytes before the end and asks for four is refused. So is an address
    // where adding the length overflows 32 bits.
    EXPECT_EQ(X502_FlashRead(hnd_, X502SIM_FLASH_SIZE - 2, back, 4), X502SIM_ERR_FLASH_ADDRESS);
    EXPECT_EQ(X502_FlashRead(hnd_, 0xFFFFFFFFu, back, 4), X502SIM_ERR_FLASH_ADDRESS);
}

TEST_F(DataTest, SignalProcessorNeedsTheOption)
{
    std::vector<uint32_t> regs(2);
    // Default boards lack the signal-processor flag, so both calls are refused. The firmware load
    // gives BF_NOT_PRESENT, not a file error, for a path that does not exist.
    EXPECT_EQ(X502_BfMemRead(hnd_, 0, regs, 2), X502SIM_ERR_BF_NOT_PRESENT);
    EXPECT_EQ(X502_BfLoadFirmware(hnd_, "/nonexistent"), X502SIM_ERR_BF_NOT_PRESENT);
}

TEST(X502Concurrency, ParallelClientsKeepTheRegistryConsistent)
{
    // A plain TEST has no X502Test fixture, so it resets by hand and checks the counters itself at
    // the end.
    x502sim_Reset();
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    for (int t = 0; t < kThreads; ++t) {
        // Serials "5T900000" to "5T900003", one board per thread.
        const std::string serial = "5T90000" + std::to_string(t);
        ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, "L502", serial), 0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string serial = "5T90000" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                t_x502_hnd h = X502_Create();
                // Each thread opens only its own serial, so no open should meet DEVICE_BUSY.
                if (L502_Open(h, serial) == 0) {
                    std::vector<uint32_t> buf(16);
                    X502_Recv(h, buf, 16, 0);
                }
                std::vector<t_x502_devrec> records(8);
                const int32_t n = L502_GetDevRecordsList(records, 0);
                // The list call returns the record count, or a code that is not positive. Only a
                // positive count is handed back for freeing.
                if (n > 0) X502_FreeDevRecordList(records, static_cast<uint32_t>(n));
                X502_Free(h);
            }
        });
    }
    for (auto& th : threads) th.join();

    const x502sim_counters c = Counters();
    // 4 threads × 200 rounds = 800 handles, and every one of them must have been opened, closed
    // and freed.
    EXPECT_EQ(c.handles_created, static_cast<uint64_t>(kThreads * kRounds));
    EXPECT_EQ(c.handles_freed, c.handles_created);
    EXPECT_EQ(c.opens, c.handles_created);  // each thread opens its own board
    EXPECT_EQ(c.closes, c.opens);
    EXPECT_EQ(c.records_freed, c.records_handed_out);
    EXPECT_EQ(c.records_rejected, 0u);
}

}  // namespace
