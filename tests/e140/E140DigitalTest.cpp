// The 16 digital lines: the stored output word, the requests of kinds 4, 7 and 8 with their
// fields, the enable sent only on a change, and the input word read by each step.
#include "E140TestSupport.h"

using namespace vexa;
using namespace e140test;

// The cases build on one another. Setting bit 3 gives 0x0008, bit 15 adds 0x8000 to give 0x8008,
// and bit 0 gives 0x8009. Clearing bit 3 leaves 0x8001. Indexes 16 and -1 leave that word as it
// was.
TEST_F(E140Test, OutputBitsChangeOnlyTheStoredWordUntilWritten)
{
    ConnectDefault();
    struct Case {
        int Index;
        bool Value;
        uint16_t Word;  // stored word afterwards
    };
    for (const Case c : {Case{3, true, 0x0008}, Case{15, true, 0x8008}, Case{0, true, 0x8009}, Case{3, false, 0x8001},
                         Case{16, true, 0x8001}, Case{-1, true, 0x8001}}) {
        SCOPED_TRACE(c.Index);
        Vexa->SetDIGOutput(c.Index, c.Value);
        for (int bit = 0; bit < 16; ++bit) EXPECT_EQ(Vexa->DIGOutput(bit), ((c.Word >> bit) & 1) != 0) << bit;
    }
    EXPECT_FALSE(Vexa->DIGOutput(16));
    EXPECT_FALSE(Vexa->DIGOutput(-1));
    std::vector<char> request;
    // Until WriteDigOutput is called, neither an enable request nor a write request has reached
    // the module.
    EXPECT_FALSE(LastAsync(0, ASYNC_DIO_ENABLE, request));
    EXPECT_FALSE(LastAsync(0, ASYNC_DIO_WRITE, request));

    // One write sends two requests. The enable request is of kind 4 with 1 at offset 1056, and the
    // write request is of kind 8 with the stored word at offset 544.
    Vexa->WriteDigOutput();
    ASSERT_TRUE(LastAsync(0, ASYNC_DIO_ENABLE, request));
    EXPECT_EQ(U32At(request.data(), 0), 4u);
    EXPECT_EQ(U32At(request.data(), 1056), 1u);
    ASSERT_TRUE(LastAsync(0, ASYNC_DIO_WRITE, request));
    EXPECT_EQ(U32At(request.data(), 0), 8u);
    EXPECT_EQ(U32At(request.data(), 544), 0x8001u);
    uint16_t word = 0;
    int32_t enabled = 0;
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(word, 0x8001);
    EXPECT_EQ(enabled, 1);
    EXPECT_TRUE(Vexa->DIGOutputEnable());
}

TEST_F(E140Test, OutputsAreEnabledOnlyWhenTheFlagChanges)
{
    ConnectDefault();
    Vexa->WriteDigOutput();
    ASSERT_TRUE(Vexa->DIGOutputEnable());

    // A refusal armed for the next enable request stays pending when no such request is made.
    ASSERT_EQ(lcompsim_fail_next("IoAsync", 0, ASYNC_DIO_ENABLE), LCOMPSIM_OK);
    Vexa->SetDIGOutput(1, true);
    Vexa->WriteDigOutput();
    // Outputs are already enabled, so this call is no change: no enable request is made and the
    // armed refusal is not used.
    Vexa->SetDIGOutputEnable(true);
    Vexa->SetDIGOutputEnable(false);  // takes the refusal: the module keeps its outputs enabled
    uint16_t word = 0;
    int32_t enabled = 0;
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(word, 0x0002);
    EXPECT_EQ(enabled, 1);
    // The component's flag follows the setter even though the module refused the request and kept
    // its outputs on.
    EXPECT_FALSE(Vexa->DIGOutputEnable());

    // Disabling works once the refusal is spent; enabling again sends 1.
    Vexa->SetDIGOutputEnable(true);
    // This false is a real change from the true just set, so an enable request carrying 0 is sent
    // and accepted.
    Vexa->SetDIGOutputEnable(false);
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(enabled, 0);
    std::vector<char> request;
    ASSERT_TRUE(LastAsync(0, ASYNC_DIO_ENABLE, request));
    EXPECT_EQ(U32At(request.data(), 1056), 0u);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(E140Test, EnablingWithoutAModuleSendsNothingThenOrLater)
{
    Vexa->SetDIGOutputEnable(true);
    EXPECT_TRUE(Vexa->DIGOutputEnable());
    Vexa->WriteDigOutput();  // no module: nothing at all
    ConnectDefault();
    EXPECT_TRUE(Vexa->DIGOutputEnable());
    Vexa->SetDIGOutput(4, true);
    Vexa->WriteDigOutput();
    std::vector<char> request;
    // The flag was already true before connecting, so connecting and writing send no enable
    // request. The module reports its outputs disabled while DIGOutputEnable still reads true.
    EXPECT_FALSE(LastAsync(0, ASYNC_DIO_ENABLE, request));
    ASSERT_TRUE(LastAsync(0, ASYNC_DIO_WRITE, request));
    EXPECT_EQ(U32At(request.data(), 544), 0x0010u);
    uint16_t word = 0;
    int32_t enabled = 1;
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(word, 0x0010);
    EXPECT_EQ(enabled, 0);
}

TEST_F(E140Test, DisconnectingDisablesTheOutputs)
{
    ConnectDefault();
    Vexa->WriteDigOutput();
    // Dropping the connection clears the flag, and the module ends with its outputs disabled.
    Vexa->SetConnect(false);
    EXPECT_FALSE(Vexa->DIGOutputEnable());
    uint16_t word = 0;
    int32_t enabled = 1;
    ASSERT_EQ(lcompsim_dio_outputs(0, &word, &enabled), LCOMPSIM_OK);
    EXPECT_EQ(enabled, 0);
}

TEST_F(E140Test, EachStepReadsTheInputsAndReportsOnlyAChange)
{
    ConnectDefault();
    struct Case {
        uint16_t Lines;
        bool Refused;  // the read request is refused
        int Changes;   // OnDigInputChange raised by this step
        uint16_t Word;  // input word afterwards
    };
    // The first step reads 0, the same as the initial word, so no event is raised. 0x1234 raises
    // one event and repeating it raises none. The refused read keeps 0x1234 and raises nothing.
    // The next 0xFFFF is compared with the stored 0x1234, so it counts.
    const Case cases[] = {
        {0x0000, false, 0, 0x0000}, {0x1234, false, 1, 0x1234}, {0x1234, false, 0, 0x1234},
        {0xFFFF, true, 0, 0x1234},  {0xFFFF, false, 1, 0xFFFF}, {0x0001, false, 1, 0x0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Lines);
        Log.clear();
        ASSERT_EQ(lcompsim_set_dio_inputs(0, c.Lines), LCOMPSIM_OK);
        if (c.Refused) {
            ASSERT_EQ(lcompsim_fail_next("IoAsync", 0, ASYNC_DIO_READ), LCOMPSIM_OK);
        }
        StepAfterMs(1);
        EXPECT_EQ(Count("OnDigInputChange"), c.Changes);
        for (int bit = 0; bit < 16; ++bit) EXPECT_EQ(Vexa->DIGInput(bit), ((c.Word >> bit) & 1) != 0) << bit;
        if (!c.Refused) {
            std::vector<char> request;
            ASSERT_TRUE(LastAsync(0, ASYNC_DIO_READ, request));
            EXPECT_EQ(U32At(request.data(), 0), 7u);
            // The reply word is carried in the low 16 bits at offset 544.
            EXPECT_EQ(U32At(request.data(), 544) & 0xFFFF, c.Lines);
        }
    }
    EXPECT_FALSE(Vexa->DIGInput(16));
    EXPECT_FALSE(Vexa->DIGInput(-1));
}

TEST_F(E140Test, WrittenOutputsComeBackOnTheInputsOncePerChange)
{
    ConnectDefault();
    Step();
    const uint16_t words[] = {0x00F0, 0x00F0, 0x0F0F, 0x0000, 0x8000};
    int expected = 0;
    uint16_t previous = 0;
    for (const uint16_t w : words) {
        for (int bit = 0; bit < 16; ++bit) Vexa->SetDIGOutput(bit, ((w >> bit) & 1) != 0);
        Vexa->WriteDigOutput();
        // Two steps run per word so that the written outputs are back on the inputs by one of
        // them. The count rises only when a word differs from the last one: 0x00F0 gives 1, its
        // repeat stays at 1, then 0x0F0F gives 2, 0x0000 gives 3 and 0x8000 gives 4.
        StepAfterMs(1);
        StepAfterMs(1);
        expected += w != previous ? 1 : 0;
        previous = w;
        EXPECT_EQ(Count("OnDigInputChange"), expected) << w;
        for (int bit = 0; bit < 16; ++bit) EXPECT_EQ(Vexa->DIGInput(bit), ((w >> bit) & 1) != 0) << bit;
    }
}
