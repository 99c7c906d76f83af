// The L-791 board component on the simulated driver library: search by serial number and slot,
// descriptor fields, other board types, the reduced supervision step, digital-input polling
// around digital-input streams, and the references it releases.
#include <cstring>
#include <vector>

#include "L791FakeDevice.h"
#include "L791SubObjectSupport.h"
#include "L791TestSupport.h"

using namespace vexa;
using namespace l791test;

namespace {

// Drives the L-791 board component against the simulated driver library through the L791Test
// fixture. Each test plugs in or hooks up a board and connects by serial number or slot. It then
// checks the properties filled from the descriptor, the counts of opens, closes and live
// references, and the events recorded in Log. Steps are run by hand after advancing the fake clock
// or the simulation, which shows what the reduced supervision step notices and what it does not.
// Output is read back from the simulation's DAC outputs, digital lines and stream states.
constexpr uint32_t kDin = 1u << 24;
// Shifts the averaging exponent into place above the channel bits. Avg(3) asks for a mean over 2^3
// = 8 frames, which is why 96 frames below give 12 means.
constexpr uint32_t Avg(uint32_t n) { return n << 9; }

// The serial number is set in lower case yet matches the board's upper-case one, and SerNum then
// reports the board's spelling, so the search compares without regard to case.
TEST_F(L791Test, ASerialNumberInAnyCaseConnectsTheBoardAndItsDescriptorFillsTheProperties)
{
    // Revision 'B' with distinct coefficients, ADC 0.25 to 4.0 and DAC 1.5 to 4.5, so any
    // reordering or rescaling of the stored copies would show up.
    lcompsim_device d = L791Device(kBoardSlot, "6A2B40917C", 'B');
    for (int i = 0; i < 16; ++i) d.koef_adc[i] = 0.25f * static_cast<float>(i + 1);
    for (int i = 0; i < 4; ++i) d.koef_dac[i] = 1.5f + static_cast<float>(i);
    Plug(d);
    Vexa->SetSerNum("6a2b40917c");
    ASSERT_TRUE(Vexa->Connect());
    // Exactly one event: connecting raises OnConnect and neither an error nor a disconnection
    // notice.
    EXPECT_EQ(Log, std::vector<std::string>{"OnConnect"});
    EXPECT_EQ(Vexa->SerNum(), "6A2B40917C");
    EXPECT_EQ(Vexa->Slot(), static_cast<int32_t>(kBoardSlot));
    EXPECT_EQ(Vexa->BrdName(), "L791");
    EXPECT_EQ(Vexa->Rev(), "B");
    EXPECT_EQ(Vexa->DspType(), "DSP1");
    EXPECT_EQ(Vexa->Quartz(), 20000000u);
    EXPECT_TRUE(Vexa->IsDacPresent());
    ASSERT_EQ(Vexa->ADC()->KoefADCCount(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Vexa->ADC()->KoefADC(i), d.koef_adc[i]) << i;
    // Stored as the descriptor holds them, also on a revision "B" board.
    ASSERT_EQ(Vexa->DAC()->KoefDACCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Vexa->DAC()->KoefDAC(i), d.koef_dac[i]) << i;
    EXPECT_TRUE(Errors.empty());
}

// Sixteen characters, the longest serial number exercised here, must still match in full and be
// reported back unchanged.
TEST_F(L791Test, ASixteenCharacterSerialNumberIsMatched)
{
    Plug(L791Device(9, "ABCDEFGHIJKLMNOP"));
    Vexa->SetSerNum("ABCDEFGHIJKLMNOP");
    ASSERT_TRUE(Vexa->Connect());
    EXPECT_EQ(Vexa->Slot(), 9);
    EXPECT_EQ(Vexa->SerNum(), "ABCDEFGHIJKLMNOP");
}

class L791Revision : public L791Test, public ::testing::WithParamInterface<char> {};

// Every revision, including 'Z', scales 5.0 V to the full code 2047 and -2.5 V to -1023.5, so the
// scale does not depend on Rev.
TEST_P(L791Revision, TheDacRangeIs2047WhateverTheRevision)
{
    Plug(L791Device(kBoardSlot, kBoardSerial, GetParam()));
    // Connects by slot rather than by serial number.
    Vexa->SetSlot(static_cast<int32_t>(kBoardSlot));
    ASSERT_TRUE(Vexa->Connect());
    EXPECT_EQ(Vexa->Rev(), std::string(1, GetParam()));
    Vexa->DAC()->SetDACASyncData(0, 5.0);
    Vexa->DAC()->SetDACASyncData(1, -2.5);
    ASSERT_TRUE(Errors.empty());
    int32_t code = 0;
    double volts = 0;
    ASSERT_EQ(lcompsim_dac_output(kBoardSlot, 0, &code, &volts), LCOMPSIM_OK);
    EXPECT_EQ(code, 2047);
    ASSERT_EQ(lcompsim_dac_output(kBoardSlot, 1, &code, &volts), LCOMPSIM_OK);
    EXPECT_EQ(code, -1024);  // -1023.5 to even
}

INSTANTIATE_TEST_SUITE_P(Revisions, L791Revision, ::testing::Values('A', 'B', 'C', 'Z'));

// Both searches find the E140 at slot 0, open it, see that it is not an L-791 and close it. Opens
// and closes are therefore both 2, no reference stays live, and Log stays empty because neither
// attempt connects.
TEST_F(L791Test, AnE140IsOpenedRejectedAndClosedBySlotAndBySerialNumber)
{
    Vexa->SetSlot(0);
    EXPECT_FALSE(Vexa->Connect());
    Vexa->SetSerNum("1D356895");
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_TRUE(Log.empty());
    const lcompsim_counters c = Counters(0);
    EXPECT_EQ(c.opens, 2u);
    EXPECT_EQ(c.closes, 2u);
    EXPECT_EQ(c.live_references, 0u);
    // The search went on through every slot: the board at slot 1 was opened and rejected too.
    EXPECT_EQ(Counters(kBoardSlot).opens, 1u);
}

// One row of the board-type table: the type the fake reports in its slot parameters, and whether
// Connect should accept it.
struct TBoardTypeCase {
    uint32_t BoardType;
    bool Accepted;
};

class L791BoardTypes : public L791Test, public ::testing::WithParamInterface<TBoardTypeCase> {};

// DescriptorReads stays 0 for a rejected type, so the type from the slot parameters is checked
// before the descriptor is read. Either way the device is opened once, closed once and left with
// no references.
TEST_P(L791BoardTypes, OnlyBoardType19PassesAndEveryRejectedDeviceIsClosedAndReleased)
{
    TFakeL791Device board;
    board.BoardType = GetParam().BoardType;
    std::memcpy(board.Descriptor.SerNum, "FAKE791", 7);
    // The hook hands out the fake board only for slot 7, so every other slot looks empty.
    Hook = std::make_unique<TFactoryHook>([&](uint32_t slot) { return slot == 7 ? board.Create() : nullptr; });
    Vexa->SetSlot(7);
    EXPECT_EQ(Vexa->Connect(), GetParam().Accepted);
    EXPECT_EQ(board.Opens, 1);
    EXPECT_EQ(board.DescriptorReads, GetParam().Accepted ? 1 : 0);
    if (GetParam().Accepted) {
        EXPECT_EQ(Vexa->SerNum(), "FAKE791");
        // An accepted board stays open until CloseDevice, which is what brings Closes to 1 in that
        // case.
        Vexa->CloseDevice();
    }
    EXPECT_EQ(board.Closes, 1);
    EXPECT_EQ(board.Refs, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, L791BoardTypes,
                         ::testing::Values(TBoardTypeCase{19, true}, TBoardTypeCase{31, false},
                                           TBoardTypeCase{0, false}, TBoardTypeCase{20, false}));

// Only the low byte counts: 0x0180 has low byte 0x80 and is fitted, while 0x0100 and 0xFF00 have
// low byte 0 and are not. Without a DAC, SetDACASyncData reports an error, and that is how the
// loop checks fitted against Errors.
TEST_F(L791Test, OnlyTheLowByteOfTheDacFieldSaysADacIsFitted)
{
    TFakeL791Device board;
    Hook = std::make_unique<TFactoryHook>([&](uint32_t slot) { return slot == 7 ? board.Create() : nullptr; });
    for (const auto& [field, fitted] : std::vector<std::pair<uint16_t, bool>>{
             {0x0100, false}, {0x0001, true}, {0x0000, false}, {0xFF00, false}, {0x0180, true}}) {
        board.Descriptor.IsDacPresent = field;
        Vexa->SetSlot(7);
        // Connect is called on each pass without a close in between. The final Opens == Closes
        // check shows that no device from an earlier pass was left open.
        ASSERT_TRUE(Vexa->Connect());
        EXPECT_EQ(Vexa->IsDacPresent(), fitted) << field;
        Vexa->DAC()->SetDACASyncData(0, 1.0);
        EXPECT_EQ(Errors.empty(), fitted) << field;
        Errors.clear();
    }
    Vexa->CloseDevice();
    EXPECT_EQ(board.Refs, 0);
    EXPECT_EQ(board.Opens, board.Closes);
}

// After connecting, the descriptor read is made to fail, then 300 steps of 10 ms (3 s) run.
// DescriptorReads stays 1, Algoritm counts one call per step and no OnDisConnect is raised, so the
// step never probes the board.
TEST_F(L791Test, TheStepNeverRereadsTheDescriptorEvenLongAfterTheBoardStoppedAnswering)
{
    TFakeL791Device board;
    Hook = std::make_unique<TFactoryHook>([&](uint32_t slot) { return slot == 7 ? board.Create() : nullptr; });
    Vexa->SetSlot(7);
    ASSERT_TRUE(Vexa->Connect());
    board.Fail[TFakeL791Device::opDescriptor] = true;
    for (int i = 0; i < 300; ++i) {
        Clock->AdvanceMs(10);
        Step();
    }
    EXPECT_EQ(board.DescriptorReads, 1);
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Algoritm, 300);
    EXPECT_EQ(Count("OnDisConnect"), 0);
    Vexa->CloseDevice();
    EXPECT_EQ(board.Refs, 0);
}

// 100 steps of 20 ms (2 s) after the board is unplugged leave Connect true and Log empty, so the
// step does not detect the loss.
TEST_F(L791Test, AnUnpluggedBoardIsNotNoticedByTheStep)
{
    ConnectDefault();
    ASSERT_EQ(lcompsim_unplug(kBoardSlot), LCOMPSIM_OK);
    for (int i = 0; i < 100; ++i) {
        Clock->AdvanceMs(20);
        Step();
    }
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_TRUE(Log.empty());
}

// SetConnect(false) keeps SerNum, yet 50 steps create no driver objects and call no OnAlgoritm.
// The step therefore neither searches nor runs the algorithm while disconnected, and setting
// SerNum or the slot again starts a connection at once.
TEST_F(L791Test, AfterADisconnectionNoStepSearchesUntilSerNumOrSlotIsSetAgain)
{
    ConnectDefault();
    Vexa->SetConnect(false);
    // Log holds only this event, so ConnectDefault's own OnConnect is not in it, and the count of
    // 2 below is the two reconnections.
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
    EXPECT_EQ(Vexa->SerNum(), kBoardSerial);
    const uint32_t created = ObjectsCreated();
    for (int i = 0; i < 50; ++i) {
        Clock->AdvanceMs(20);
        Step();
    }
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(ObjectsCreated(), created);
    EXPECT_EQ(Algoritm, 0);
    // Assigning the unchanged value is enough to start the search.
    Vexa->SetSerNum(Vexa->SerNum());
    EXPECT_TRUE(Vexa->Connect());
    Vexa->SetConnect(false);
    Vexa->SetSlot(static_cast<int32_t>(kBoardSlot));
    EXPECT_TRUE(Vexa->Connect());
    EXPECT_EQ(Count("OnConnect"), 2);
}

// An ADC stream in Cycle mode and a DAC stream are both running. CloseDevice stops both, empties
// SerNum and clears StatusVexa, and the slot's opens, closes and references balance.
TEST_F(L791Test, CloseDeviceEmptiesSerNumAndLeavesNothingOpen)
{
    ConnectDefault();
    Vexa->ADC()->SetADCControlCount(1);
    Vexa->ADC()->SetCycle(true);
    Vexa->ADC()->SetADCMeasuringCount(100);
    Vexa->DAC()->StartDACStream();
    ASSERT_EQ(Vexa->StatusVexa(), StatusADCRunning | StatusDACRunning);
    Run(1000);
    Vexa->CloseDevice();
    EXPECT_EQ(Vexa->SerNum(), "");
    EXPECT_FALSE(Vexa->Connect());
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    EXPECT_EQ(lcompsim_stream_state(kBoardSlot, ADC_STREAM), LCOMPSIM_STREAM_IDLE);
    EXPECT_EQ(lcompsim_stream_state(kBoardSlot, DAC_STREAM), LCOMPSIM_STREAM_IDLE);
    ExpectSlotBalanced(kBoardSlot);
    // The buffers went with the board: writes and steps touch nothing.
    Vexa->DAC()->SetDACData(0, 0, 1.0);
    Step();
    // Only the disconnection event: the write and the step after the close raise no error and no
    // event.
    EXPECT_EQ(Log, std::vector<std::string>{"OnDisConnect"});
}

// At 100 kHz a 4096-word step lasts about 41 ms, so the 200 ms simulated here passes about 4.9 of
// them. NumStepSwapping still stays 0 and the status is unchanged, so the reduced step counts no
// DAC steps.
TEST_F(L791Test, TheStepCountsNoDacStepsAndRaisesNoNotice)
{
    ConnectDefault();
    Vexa->DAC()->SetFrequency(100);
    Vexa->DAC()->StartDACStream();
    ASSERT_TRUE(Errors.empty());
    ASSERT_EQ(lcompsim_stream_state(kBoardSlot, DAC_STREAM), LCOMPSIM_STREAM_RUNNING);
    for (int i = 0; i < 20; ++i) {
        Run(10000);  // a step of 4096 words at 100 kHz lasts about 41 ms
        Step();
    }
    EXPECT_EQ(Vexa->DAC()->NumStepSwapping(), 0u);
    EXPECT_EQ(Vexa->StatusVexa(), StatusDACRunning);
}

// Channel 0 is 5.0 V throughout, while channel 1 is -5.0 V in words 0..2047 and 0 V in words
// 2048..4095. After 12 samples both outputs come from the first half; 2500 more samples move the
// play position past word 2048, where channel 1 reads 0 and channel 0 still reads 2047.
TEST_F(L791Test, TheBoardPlaysBothChannelsFromOneRingWordPerSample)
{
    ConnectDefault();
    TL791DACProperty& dac = *Vexa->DAC();
    for (int i = 0; i < 4096; ++i) {
        dac.SetDACData(0, i, 5.0);
        dac.SetDACData(1, i, i < 2048 ? -5.0 : 0.0);
    }
    dac.StartDACStream();
    ASSERT_TRUE(Errors.empty());
    Run(100);  // 12 samples at 125 kHz
    int32_t code = 0;
    double volts = 0;
    ASSERT_EQ(lcompsim_dac_output(kBoardSlot, 0, &code, &volts), LCOMPSIM_OK);
    EXPECT_EQ(code, 2047);
    EXPECT_NEAR(volts, 5.0, 1e-9);
    ASSERT_EQ(lcompsim_dac_output(kBoardSlot, 1, &code, &volts), LCOMPSIM_OK);
    EXPECT_EQ(code, -2047);
    Run(20000);  // into the second half of the buffer
    ASSERT_EQ(lcompsim_dac_output(kBoardSlot, 1, &code, &volts), LCOMPSIM_OK);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(lcompsim_dac_output(kBoardSlot, 0, &code, &volts), LCOMPSIM_OK);
    EXPECT_EQ(code, 2047);
}

// Steps poll the input lines and raise OnDigInputChange on a change. While an ADC stream with a
// digital-input entry runs, the lines and the event stay frozen, and polling returns once the
// stream stops.
TEST_F(L791Test, DigitalInputsArePolledExceptWhileAStreamWithADigitalInputEntryRuns)
{
    ConnectDefault();
    ASSERT_EQ(lcompsim_set_dio_inputs(kBoardSlot, 0x00F0), LCOMPSIM_OK);
    Step();
    EXPECT_EQ(Count("OnDigInputChange"), 1);
    EXPECT_TRUE(Vexa->DIGInput(4));

    // A stream without a digital-input entry leaves the polling on.
    TL791ADCProperty& adc = *Vexa->ADC();
    adc.SetADCControlCount(1);
    adc.SetCycle(true);
    adc.SetADCMeasuringCount(1000);
    ASSERT_EQ(Vexa->StatusVexa(), StatusADCRunning);
    ASSERT_FALSE(adc.StreamReadDigInput());
    ASSERT_EQ(lcompsim_set_dio_inputs(kBoardSlot, 0x000F), LCOMPSIM_OK);
    Step();
    EXPECT_EQ(Count("OnDigInputChange"), 2);
    EXPECT_TRUE(Vexa->DIGInput(0));

    // With one, the lines and the event stay as they were.
    adc.SetControlTableArray(1, kDin);
    // Entry 1 is the digital-input entry. Raising the count to 2 and setting the measuring count
    // again runs the stream with that entry.
    adc.SetADCControlCount(2);
    adc.SetADCMeasuringCount(1000);
    ASSERT_EQ(Vexa->StatusVexa(), StatusADCRunning);
    ASSERT_TRUE(adc.StreamReadDigInput());
    ASSERT_EQ(lcompsim_set_dio_inputs(kBoardSlot, 0x0F00), LCOMPSIM_OK);
    // Ten rounds of 500 µs of simulated time plus a step, and the new word 0x0F00 is never taken
    // up.
    for (int i = 0; i < 10; ++i) {
        Run(500);
        Step();
    }
    EXPECT_EQ(Count("OnDigInputChange"), 2);
    EXPECT_TRUE(Vexa->DIGInput(0));
    EXPECT_FALSE(Vexa->DIGInput(8));

    // Polling resumes once the stream has stopped.
    adc.StopADCStream();
    ASSERT_EQ(Vexa->StatusVexa(), 0);
    Step();
    EXPECT_EQ(Count("OnDigInputChange"), 3);
    EXPECT_TRUE(Vexa->DIGInput(8));
    EXPECT_FALSE(Vexa->DIGInput(0));
}

TEST_F(L791Test, DigitalOutputsAreEnabledThenWrittenAndDisabledAtDisconnection)
{
    ConnectDefault();
    Vexa->SetDIGOutput(3, true);
    Vexa->SetDIGOutput(15, true);
    uint16_t word = 0;
    int32_t enabled = 0;
    ASSERT_EQ(lcompsim_dio_outputs(kBoardSlot, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(enabled, 0);
    Vexa->WriteDigOutput();
    ASSERT_EQ(lcompsim_dio_outputs(kBoardSlot, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(word, 0x8008);
    EXPECT_EQ(enabled, 1);
    EXPECT_TRUE(Vexa->DIGOutputEnable());
    // The enabled outputs drive the inputs, which the next step reads.
    Step();
    EXPECT_TRUE(Vexa->DIGInput(15));
    Vexa->SetConnect(false);
    EXPECT_FALSE(Vexa->DIGOutputEnable());
}

// 96 frames give 96 / 8 = 12 means and 96 / 2 = 48 digital-input words. After 1000 µs at 100 kHz
// only 50 frames are done, so no block is delivered yet. 1500 µs more brings the total to 125
// frames, past 96, so the block is delivered once and the stream stops with its measuring count
// back at 0.
TEST_F(L791Test, AnAveragedAndADigitalInputEntryDeliverTheirBlockThroughTheStep)
{
    ConnectDefault();
    // Input 0 carries a counting signal, so each conversion's value follows its index and the
    // means can be predicted.
    ASSERT_EQ(lcompsim_set_signal(kBoardSlot, 0, LCOMPSIM_SIGNAL_COUNT, 0, 0, 0), LCOMPSIM_OK);
    Vexa->SetDIGOutput(0, true);
    Vexa->SetDIGOutput(7, true);
    Vexa->SetDIGOutput(14, true);
    Vexa->WriteDigOutput();  // the digital-input entry reads the enabled outputs: 0x4081
    TL791ADCProperty& adc = *Vexa->ADC();
    // Input 0 averaged over 8 frames; the digital inputs once per 2 frames (517: exponent 1, channel 5).
    adc.SetControlTableArray(0, 0 | Avg(3));
    adc.SetControlTableArray(1, kDin | 517);
    adc.SetADCControlCount(2);
    adc.SetFormatData(TFormatData::Code);
    adc.SetFrequency(100);
    adc.SetADCMeasuringCount(96);  // 12 + 48 words
    ASSERT_TRUE(Errors.empty());
    // The last ADC record the driver received, read back to check how the table was encoded.
    alignas(8) ADC_PAR_1 par{};
    ASSERT_EQ(lcompsim_last_adc_par(kBoardSlot, 0, &par, sizeof par), LCOMPSIM_OK);
    EXPECT_EQ(Val(par.Channels[1]), 536u);
    EXPECT_EQ(Val(par.Head.HeaderAux), 1u);
    Run(1000);  // 100 conversions: 50 frames
    Step();
    EXPECT_EQ(Count("OnReadData"), 0);
    EXPECT_FALSE(adc.DINSensors.empty());
    Run(1500);
    Step();
    ASSERT_EQ(Count("OnReadData"), 1);
    // Means of conversions 8j..8j+7 of the counting input: 8j + 3.
    ASSERT_EQ(adc.ADCSensors[0].size(), 12u);
    for (size_t j = 0; j < 12; ++j) EXPECT_EQ(adc.ADCSensors[0][j], 8.0 * static_cast<double>(j) + 3.0) << j;
    EXPECT_EQ(adc.DINSensors, std::vector<uint16_t>(48, 0x4081));
    EXPECT_EQ(adc.LostSampleCount(), 0u);
    EXPECT_EQ(Vexa->StatusVexa(), 0);
    EXPECT_EQ(adc.ADCMeasuringCount(), 0u);
    EXPECT_EQ(lcompsim_stream_state(kBoardSlot, ADC_STREAM), LCOMPSIM_STREAM_IDLE);
}

}  // namespace
