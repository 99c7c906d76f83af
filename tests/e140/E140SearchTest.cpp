// Finding, verifying and releasing modules: the search by serial number and by slot, devices of
// another board type, refused driver calls at every step of an open, and the references held.
#include <cstring>

#include "E140TestSupport.h"

using namespace vexa;
using namespace e140test;

namespace {

// One row of the serial-number search table: the modules plugged in for the row, the serial number
// given to SetSerNum, and what Connect, Slot and SerNum must read afterwards. Slot is checked only
// when Connected is true.
struct SearchCase {
    const char* Name;
    std::vector<lcompsim_device> Devices;  // plugged in place of the default set
    std::string Request;
    bool Connected;
    int32_t Slot;        // when connected
    std::string SerNum;  // SerNum afterwards
};

class E140Search : public E140Test, public testing::WithParamInterface<SearchCase> {};

// The rows cover several rules. The text requested is upper-cased before the comparison. Slots are
// searched in slot order, so in the duplicate row the module in slot 4 wins over the one in slot
// 9, though slot 9 was plugged first. A nine-character serial still matches in slot 127. When
// nothing matches, SerNum keeps the request unchanged, as "ab12" does.
std::vector<SearchCase> SearchCases()
{
    return {
        {"LowerCaseRequestFindsTheModule", {E140Device(0, "1D356895")}, "1d356895", true, 0, "1D356895"},
        {"SecondModuleFoundInItsSlot",
         {E140Device(0, "1D356895"), E140Device(7, "2C000017")},
         "2c000017",
         true,
         7,
         "2C000017"},
        {"FirstOfTwoEqualSerialsWins", {E140Device(9, "AB"), E140Device(4, "AB")}, "AB", true, 4, "AB"},
        {"NineCharacterSerialWithoutTerminator", {E140Device(127, "123456789")}, "123456789", true, 127, "123456789"},
        {"AbsentSerialKeptWithoutConnection", {E140Device(0, "1D356895")}, "FFFFFFFF", false, 0, "FFFFFFFF"},
        // The request is upper-cased, the descriptor compared exactly.
        {"LowerCaseDescriptorNeverMatches", {E140Device(3, "ab12")}, "ab12", false, 0, "ab12"},
        {"NoModuleAtAll", {}, "1D356895", false, 0, "1D356895"},
    };
}

}  // namespace

TEST_P(E140Search, SerNumSearchesEverySlotAndKeepsWhatTheDescriptorSays)
{
    const SearchCase& c = GetParam();
    // The default module in slot 0 is removed first, so only the row's devices exist, and the last
    // row has no module at all.
    lcompsim_unplug(0);
    for (const auto& d : c.Devices) Plug(d);
    Vexa->SetSerNum(c.Request);

    // SerNum takes the descriptor's spelling on success ("1d356895" becomes "1D356895") and keeps
    // the request otherwise.
    EXPECT_EQ(Vexa->Connect(), c.Connected);
    EXPECT_EQ(Vexa->SerNum(), c.SerNum);
    EXPECT_TRUE(Errors.empty());
    if (c.Connected) {
        EXPECT_EQ(Vexa->Slot(), c.Slot);
        EXPECT_EQ(Log, std::vector<std::string>{"OnConnect"});
        EXPECT_EQ(Counters(static_cast<uint32_t>(c.Slot)).live_references, 2u);
    } else {
        EXPECT_TRUE(Log.empty());
        // Each plugged module was opened once, rejected and closed.
        for (const auto& d : c.Devices) {
            // A rejected module must not stay open: exactly one open and one close for each
            // plugged slot.
            const lcompsim_counters n = Counters(d.slot);
            EXPECT_EQ(n.opens, 1u) << "slot " << d.slot;
            EXPECT_EQ(n.closes, 1u) << "slot " << d.slot;
        }
        ExpectAllSlotsBalanced();
    }
}

// Each row is named after its Name field, so a failure points at the row.
INSTANTIATE_TEST_SUITE_P(Cases, E140Search, testing::ValuesIn(SearchCases()),
                         [](const testing::TestParamInfo<SearchCase>& info) { return info.param.Name; });

// An empty serial number disconnects at once, raising OnDisConnect. It also stops the periodic
// search: five steps 600 ms apart create no driver object.
TEST_F(E140Test, EmptySerNumClosesAndSearchesNothing)
{
    ConnectDefault();
    Vexa->SetSerNum("");
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    ExpectSlotBalanced(0);
    // The counters are cleared so that objects_created counts only what the later steps do.
    lcompsim_reset_counters();
    for (int i = 0; i < 5; ++i) StepAfterMs(600);
    EXPECT_EQ(Counters(0).objects_created, 0u);
    EXPECT_EQ(Count("OnConnect"), 0);
}

// While disconnected with a serial number set, each step repeats the search. The module plugged
// into slot 12 is found by the next step, with no time advanced.
TEST_F(E140Test, AnAbsentModuleIsConnectedByALaterStepOncePluggedIn)
{
    lcompsim_unplug(0);
    Vexa->SetSerNum("2C000017");
    ASSERT_FALSE(Vexa->Connect());
    Step();
    EXPECT_FALSE(Vexa->Connect());
    Plug(E140Device(12, "2C000017"));
    Step();
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Vexa->Slot(), 12);
    EXPECT_EQ(Log, std::vector<std::string>{"OnConnect"});
    EXPECT_TRUE(Errors.empty());
}

TEST_F(E140Test, DescriptorFieldsReachThePropertiesAndBothSubObjects)
{
    // The DAC flag is cleared here, as IsDacPresent shows. Revision C leaves the coefficients
    // unscaled, so they are compared exactly.
    lcompsim_device d = E140Device(5, "1D356895", 'C', false);
    std::strcpy(d.name, "E14-140-M");
    std::strcpy(d.dsp_type, "ADSP2185");
    d.quartz = 24000000;
    const float koefAdc[8] = {1.5f, -2.0f, 3.25f, 0.0f, 1.01f, 0.99f, 1.002f, 0.998f};
    std::memcpy(d.koef_adc, koefAdc, sizeof koefAdc);
    const float koefDac[4] = {3.0f, -1.0f, 0.98f, 1.02f};
    std::memcpy(d.koef_dac, koefDac, sizeof koefDac);
    Plug(d);

    Vexa->SetSlot(5);
    ASSERT_TRUE(Vexa->Connect());
    EXPECT_EQ(Vexa->BrdName(), "E14-140-M");
    EXPECT_EQ(Vexa->SerNum(), "1D356895");
    EXPECT_EQ(Vexa->Rev(), "C");
    EXPECT_EQ(Vexa->DspType(), "ADSP2185");
    EXPECT_FALSE(Vexa->IsDacPresent());
    EXPECT_EQ(Vexa->Quartz(), 24000000u);
    ASSERT_EQ(Vexa->ADC()->KoefADCCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Vexa->ADC()->KoefADC(i), koefAdc[i]) << i;
    // Only revision B scales the offsets.
    ASSERT_EQ(Vexa->DAC()->KoefDACCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Vexa->DAC()->KoefDAC(i), koefDac[i]) << i;
    // The DAC knows there is no converter.
    Vexa->DAC()->SetDACASyncData(0, 1.0);
    EXPECT_EQ(Errors, std::vector<int>{erNotSupported});
}

// The first Connect fails, because "NOSUCH" matches nothing. A slot connects whatever module sits
// there and copies that module's serial number into SerNum.
TEST_F(E140Test, SlotConnectsAnyModuleThereAndTakesItsSerialNumber)
{
    Plug(E140Device(3, "3E000003"));
    Vexa->SetSerNum("NOSUCH");
    ASSERT_FALSE(Vexa->Connect());
    Vexa->SetSlot(3);
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Vexa->Slot(), 3);
    EXPECT_EQ(Vexa->SerNum(), "3E000003");
    EXPECT_EQ(Log, std::vector<std::string>{"OnConnect"});

    // Later reconnection looks for that module in every slot.
    lcompsim_unplug(3);
    Plug(E140Device(40, "3E000003"));
    // 600 ms is past the check interval, so this step notices the loss. It disconnects, then finds
    // the same serial in slot 40, giving the second OnConnect.
    StepAfterMs(600);
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Vexa->Slot(), 40);
    EXPECT_EQ(Log, (std::vector<std::string>{"OnConnect", "OnDisConnect", "OnConnect"}));
}

TEST_F(E140Test, SlotWithoutAModuleLeavesTheComponentDisconnected)
{
    ConnectDefault();
    // Slot 17 is empty and the other three values lie outside the range the search covered,
    // 0..127. Each attempt fails without an error, and Slot keeps the value given.
    for (int32_t slot : {17, -1, 128, 1000}) {
        Vexa->SetSlot(slot);
        EXPECT_FALSE(Vexa->Connect()) << slot;
        EXPECT_EQ(Vexa->Slot(), slot);
    }
    // Only the first failed attempt disconnects from the default module. The serial number of that
    // module stays set.
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    EXPECT_EQ(Vexa->SerNum(), "1D356895");
    EXPECT_TRUE(Errors.empty());
}

// CloseDevice, unlike SetConnect(false), empties SerNum. So later steps search nothing and never
// run OnAlgoritm, which leaves Algoritm at 0.
TEST_F(E140Test, CloseDeviceEmptiesSerNumAndNoStepReconnects)
{
    ConnectDefault();
    Vexa->CloseDevice();
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Vexa->SerNum(), "");
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    lcompsim_reset_counters();
    for (int i = 0; i < 5; ++i) StepAfterMs(1000);
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Counters(0).objects_created, 0u);
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    EXPECT_EQ(Algoritm, 0);
}

TEST_F(E140Test, DisconnectingThroughConnectKeepsSerNumAndTheNextStepReconnects)
{
    ConnectDefault();
    // Both references are dropped, but the serial number survives. That is why the next Step finds
    // the module again.
    Vexa->SetConnect(false);
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Vexa->SerNum(), "1D356895");
    EXPECT_EQ(Counters(0).live_references, 0u);
    Step();
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Log, (std::vector<std::string>{"OnDisConnect", "OnConnect"}));
}

// Setting the flag from outside raises OnConnect without creating any driver object. The following
// step still counts as connected and runs OnAlgoritm once.
TEST_F(E140Test, ConnectTrueFromOutsideOpensNothing)
{
    Vexa->SetConnect(true);
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Log, std::vector<std::string>{"OnConnect"});
    EXPECT_EQ(Counters(0).objects_created, 0u);
    Step();
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Algoritm, 1);
}

// The revision letter given to the simulated descriptor, and the DAC code expected for +5 V.
struct RevisionCase {
    char Revision;
    int32_t FullScale;
};

class E140Revision : public E140Test, public testing::WithParamInterface<RevisionCase> {};

TEST_P(E140Revision, DacFullScaleFollowsTheRevisionLetter)
{
    // +5 V goes to channel 0 and -5 V to channel 1. The simulator must report channel 0 at
    // +FullScale, and the last write request must carry -FullScale.
    Plug(E140Device(0, "1D356895", GetParam().Revision));
    ConnectDefault();
    EXPECT_EQ(Vexa->Rev(), std::string(1, GetParam().Revision));
    Vexa->DAC()->SetDACASyncData(0, 5.0);
    Vexa->DAC()->SetDACASyncData(1, -5.0);
    ASSERT_TRUE(Errors.empty());
    std::vector<char> request;
    ASSERT_TRUE(LastAsync(0, ASYNC_DAC_WRITE, request));
    EXPECT_EQ(static_cast<int32_t>(U32At(request.data(), 544)), -GetParam().FullScale);
    int32_t code0 = 0;
    double volts0 = 0;
    ASSERT_EQ(lcompsim_dac_output(0, 0, &code0, &volts0), LCOMPSIM_OK);
    EXPECT_EQ(code0, GetParam().FullScale);
    EXPECT_DOUBLE_EQ(volts0, 5.0);
}

// Only an upper-case 'A' selects the 2047 range. The lower-case 'a' row shows the letter is
// compared as given, so 'a' gets 32767 like B and C.
INSTANTIATE_TEST_SUITE_P(Revisions, E140Revision,
                         testing::Values(RevisionCase{'A', 2047}, RevisionCase{'B', 32767},
                                         RevisionCase{'C', 32767}, RevisionCase{'a', 32767}),
                         [](const testing::TestParamInfo<RevisionCase>& info) {
                             // The "_lower" suffix marks the lower-case row in the test name.
                             return std::string("Rev_") + info.param.Revision +
                                    (info.param.Revision == 'a' ? "_lower" : "");
                         });

TEST_F(E140Test, AnotherBoardTypeIsOpenedRejectedAndClosed)
{
    TOtherBoard other;
    // The factory returns the foreign board only for slot 2 and leaves the other slots to the
    // default.
    Hook = std::make_unique<TFactoryHook>([&](uint32_t slot) { return slot == 2 ? other.Create() : nullptr; });
    Plug(E140Device(6, "2C000017"));

    Vexa->SetSerNum("2C000017");
    // The search meets the foreign board in slot 2 before slot 6. It reads only its slot
    // parameters, never its descriptor, then closes it and releases every reference before going
    // on to find the module in slot 6.
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Vexa->Slot(), 6);
    EXPECT_EQ(other.Created, 1);
    EXPECT_EQ(other.Opens, 1);
    EXPECT_EQ(other.Closes, 1);
    EXPECT_EQ(other.SlotParamReads, 1);
    EXPECT_EQ(other.DescriptorReads, 0);
    EXPECT_EQ(other.Refs, 0);

    // By slot: the same refusal, and nothing is left held.
    Vexa->SetSlot(2);
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(other.Created, 2);
    EXPECT_EQ(other.Opens, 2);
    EXPECT_EQ(other.Closes, 2);
    EXPECT_EQ(other.Refs, 0);
    EXPECT_TRUE(Errors.empty());
}

struct FailureCase {
    const char* Name;
    const char* Operation;  // refused once on slot 0; "QueryInterface2": the IDaqLDevice2 query
    bool Opened;            // the device had been opened when the refusal came
};

class E140OpenFailure : public E140Test, public testing::WithParamInterface<FailureCase> {};

// Each row refuses one step of the open on slot 0, once. The failed Connect must raise nothing and
// report no error. It must also leave the slot balanced, with an open counted only for the steps
// after OpenLDevice succeeded.
TEST_P(E140OpenFailure, ARefusedStepLeavesNothingHeldAndTheNextStepConnects)
{
    const FailureCase& c = GetParam();
    if (std::string(c.Operation) == "QueryInterface2") {
        // The second interface query cannot be refused through lcompsim_fail_next, so the real
        // object is wrapped by TFailSecondQuery instead.
        Hook = std::make_unique<TFactoryHook>([](uint32_t slot) -> LUnknown* {
            LUnknown* real = TFactoryHook::Real()(slot);
            return real != nullptr ? new TFailSecondQuery(real, slot) : nullptr;
        });
    } else {
        ASSERT_EQ(lcompsim_fail_next(c.Operation, 0, -1), LCOMPSIM_OK);
    }
    Vexa->SetSerNum("1D356895");
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_TRUE(Log.empty());
    EXPECT_TRUE(Errors.empty());
    const lcompsim_counters n = Counters(0);
    EXPECT_EQ(n.opens, c.Opened ? 1u : 0u);
    ExpectSlotBalanced(0);

    // The hook is removed so that the next step opens the real object, which must then connect
    // normally with two references.
    Hook.reset();
    Step();
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Log, std::vector<std::string>{"OnConnect"});
    EXPECT_EQ(Counters(0).live_references, 2u);
}

INSTANTIATE_TEST_SUITE_P(Steps, E140OpenFailure,
                         testing::Values(FailureCase{"Factory", "CreateInstance", false},
                                         FailureCase{"QueryForIDaqLDevice", "QueryInterface", false},
                                         FailureCase{"Open", "OpenLDevice", false},
                                         FailureCase{"QueryForIDaqLDevice2", "QueryInterface2", true},
                                         FailureCase{"SlotParameters", "GetSlotParam", true},
                                         FailureCase{"Descriptor", "ReadPlataDescr", true}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.Name; });

// The previous module's descriptor must not be reused. When the new module's descriptor cannot be
// read, the old serial must not connect to it.
TEST_F(E140Test, AStaleDescriptorNeverPassesForAnotherModule)
{
    ConnectDefault();
    // Another module takes the slot; its descriptor cannot be read at the search.
    Plug(E140Device(0, "77777777"));
    ASSERT_EQ(lcompsim_fail_next("ReadPlataDescr", 0, -1), LCOMPSIM_OK);
    Vexa->SetSerNum("1D356895");
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Count("OnConnect"), 0);
}

// The refused slot-parameter read must not fall back on the board type of the module connected
// before. The foreign device is still closed as often as opened, and only the disconnect from slot
// 0 is raised.
TEST_F(E140Test, AStaleBoardTypeNeverPassesForAnotherDevice)
{
    ConnectDefault();
    TOtherBoard other;
    other.RefuseSlotParam = true;
    Hook = std::make_unique<TFactoryHook>([&](uint32_t slot) { return slot == 2 ? other.Create() : nullptr; });
    Vexa->SetSlot(2);
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(other.SlotParamReads, 1);
    EXPECT_EQ(other.DescriptorReads, 0);
    EXPECT_EQ(other.Opens, other.Closes);
    EXPECT_EQ(other.Refs, 0);
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
}

TEST_F(E140Test, DestructionClosesTheModuleWithBothStreamsRunning)
{
    ConnectDefault();
    Vexa->ADC()->SetADCControlCount(1);
    Vexa->ADC()->SetCycle(true);
    Vexa->ADC()->SetADCMeasuringCount(100);
    Vexa->DAC()->StartDACStream();
    ASSERT_TRUE(Errors.empty());
    // Both running bits are set. Destruction below must stop both simulator streams and close the
    // module.
    ASSERT_EQ(Vexa->StatusVexa(), StatusADCRunning | StatusDACRunning);
    Run(2000);
    ASSERT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_RUNNING);
    ASSERT_EQ(lcompsim_stream_state(0, DAC_STREAM), LCOMPSIM_STREAM_RUNNING);
    // Destroying the component raises one OnDisConnect. It leaves both streams idle and slot 0
    // balanced.
    Vexa.reset();
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    EXPECT_EQ(lcompsim_stream_state(0, ADC_STREAM), LCOMPSIM_STREAM_IDLE);
    EXPECT_EQ(lcompsim_stream_state(0, DAC_STREAM), LCOMPSIM_STREAM_IDLE);
    ExpectSlotBalanced(0);
}
