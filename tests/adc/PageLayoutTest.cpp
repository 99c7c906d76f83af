// Page layouts of the ADC stream and the words the model accepts.
#include <gtest/gtest.h>

#include "ADCModel.h"

using namespace vexa;

// Expected layouts, traced: 2000 fits one page and rounds up to 2016 (63 × 32); 70000 splits into
// two pages of 35000, rounded up to 35008; 100000 splits into five pages of exactly 20000.
TEST(ADCPageLayout, OnePageUpToTheLimitOtherwiseTheLeastWaste)
{
    struct Case {
        const char* Name;
        uint32_t Total;
        uint32_t MaxPage;
        TPageLayout Expected;
    };
    const Case cases[] = {
        {"1000 x 2", 2000, E140ADCModel.MaxPageSize, {2016, 1}},
        {"70000 x 1", 70000, E140ADCModel.MaxPageSize, {35008, 2}},
        {"100000", 100000, E140ADCModel.MaxPageSize, {20000, 5}},
        {"65505", 65505, E140ADCModel.MaxPageSize, {32768, 2}},
        {"exactly the limit", 65504, E140ADCModel.MaxPageSize, {65504, 1}},
        {"one sample", 1, E140ADCModel.MaxPageSize, {32, 1}},
        {"L-791 100000", 100000, L791ADCModel.MaxPageSize, {800, 125}},
        {"L-791 1000 x 3", 3000, L791ADCModel.MaxPageSize, {1504, 2}},
        {"L-791 at its limit", 2048, L791ADCModel.MaxPageSize, {2048, 1}},
    };
    // Each case names itself in its failure messages, so one broken layout points to its row.
    for (const Case& c : cases) {
        const std::optional<TPageLayout> layout = ADCPageLayout(c.Total, c.MaxPage);
        ASSERT_TRUE(layout.has_value()) << c.Name;
        EXPECT_EQ(layout->PageSize, c.Expected.PageSize) << c.Name;
        EXPECT_EQ(layout->PageCount, c.Expected.PageCount) << c.Name;
    }
}

TEST(ADCPageLayout, EveryLayoutHoldsTheBlockInWholePagesOfMultiplesOf32)
{
    // Totals just below, at and above multiples of 32, and beyond both models' page limits.
    for (uint32_t total : {1u, 31u, 33u, 65503u, 65537u, 99999u, 131072u, 1000003u, 4000000u}) {
        for (uint32_t maxPage : {E140ADCModel.MaxPageSize, L791ADCModel.MaxPageSize}) {
            const std::optional<TPageLayout> layout = ADCPageLayout(total, maxPage);
            ASSERT_TRUE(layout.has_value()) << total;
            EXPECT_EQ(layout->PageSize % 32, 0u) << total;
            EXPECT_LE(layout->PageSize, maxPage) << total;
            // Widened to 64 bits so that the product itself cannot wrap.
            const uint64_t held = uint64_t{layout->PageSize} * layout->PageCount;
            EXPECT_GE(held, total) << total;
            // The waste above the total rounded up to 32 must stay below 32 per page; for a total
            // of 33 that rounded total is 64.
            EXPECT_LT(held - (total + 31) / 32 * 32, layout->PageCount * 32ull) << total;
        }
    }
}

TEST(ADCPageLayout, ATotalNearTheTopOfThe32BitRangeDoesNotWrapToATinyPage)
{
    // Adding 31 to round 0xFFFFFFF0 up to 32 would pass the 32-bit range, so no layout is expected
    // rather than a wrapped one.
    EXPECT_FALSE(ADCPageLayout(0xFFFFFFF0u, E140ADCModel.MaxPageSize).has_value());
    const std::optional<TPageLayout> layout = ADCPageLayout(0x7FFFFFE0u, E140ADCModel.MaxPageSize);
    ASSERT_TRUE(layout.has_value());
    EXPECT_GE(uint64_t{layout->PageSize} * layout->PageCount, 0x7FFFFFE0ull);
}

TEST(ADCModel, AcceptsOnlyWordsWithAListAndARange)
{
    struct Case {
        uint32_t Word;
        bool E140;
        bool L791;
    };
    // The low five bits pick the input, bit 5 marks a pair and the range code starts at bit 6.
    const Case cases[] = {
        {0, true, true},
        {31, true, true},            // single-ended 31
        {32 | 15, true, true},       // pair 15
        {32 | 16, false, false},     // pair 16 has no list
        {32 | 31, false, false},
        {3u << 6, true, true},       // range code 3
        {4u << 6, false, true},      // range code 4: L-791 only
        {7u << 6 | 5, false, true},
        {0xFFFFFE07u, true, true},  // bits above the range code are not the model's business
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControlWordInModel(c.Word, E140ADCModel), c.E140) << c.Word;
        EXPECT_EQ(ControlWordInModel(c.Word, L791ADCModel), c.L791) << c.Word;
    }
}
