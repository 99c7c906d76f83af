// Replay of measurement files: arbitrary bytes as the file, under a control table, a unit and
// calibration coefficients taken from the input's head (any 32-bit words, also outside the
// device's model; any floats). The replay must read the whole file, put each record in the list
// its table position names (records of positions outside the model or the frame go nowhere),
// raise OnReadData once and end the request.
//
// Built twice: VEXA_FUZZ_L791 selects the L-791 (4-byte records that carry their table
// position), otherwise the E14-140 (2-byte samples in table order).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ADCModel.h"
#include "ControlTable.h"
#include "FuzzSupport.h"
#ifdef VEXA_FUZZ_L791
#include "L791ADCProperty.h"
using TADC = vexa::TL791ADCProperty;
constexpr const vexa::TADCModel& kModel = vexa::L791ADCModel;
constexpr size_t kRecordBytes = 4;
#else
#include "E140ADCProperty.h"
using TADC = vexa::TE140ADCProperty;
constexpr const vexa::TADCModel& kModel = vexa::E140ADCModel;
constexpr size_t kRecordBytes = 2;
#endif

using namespace vexa;

namespace {

/// A word the lists and the range table can take, read the rules' way (not the component's).
bool InModel(uint32_t word)
{
    const uint32_t channel = word & 31u;
    const uint32_t range = (word >> 6) & 7u;
    const bool differential = (word & 32u) != 0;
    return range < kModel.VoltageList.size() && channel < (differential ? 16u : 32u);
}

size_t InLists(const TADC& adc)
{
    size_t n = 0;
    for (const auto& list : adc.ADCSensors) n += list.size();
    for (const auto& list : adc.ADCDiffSensors) n += list.size();
    return n;
}

/// Values of the digital-input entries (emptied by the replay itself, not by its request).
size_t InDigitalList([[maybe_unused]] const TADC& adc)
{
#ifdef VEXA_FUZZ_L791
    return adc.DINSensors.size();
#else
    return 0;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TADC adc;
    static int readData = 0;
    static bool wired = [] {
        adc.SetReadADCDataProcedure([] { ++readData; });
        return true;
    }();
    (void)wired;

    FuzzedDataProvider in(data, size);
    const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(1, 128);
    std::vector<uint32_t> words(count);
    for (uint32_t& w : words) w = in.ConsumeIntegral<uint32_t>();
    const auto format = static_cast<TFormatData>(in.ConsumeIntegralInRange<int>(0, 2));
    const int koefCount = static_cast<int>(kModel.KoefCount);
    const bool withKoef = in.ConsumeBool();
    std::vector<float> koef(static_cast<size_t>(koefCount));
    for (float& k : koef) {
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        std::memcpy(&k, &bits, sizeof k);
    }
    const std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();

    adc.SetADCControlCount(count);
    for (uint32_t i = 0; i < count; ++i) adc.SetControlTableArray(static_cast<int>(i), words[i]);
    adc.SetFormatData(format);
    adc.SetKoefADCCount(withKoef ? koefCount : 0);
    for (int i = 0; withKoef && i < koefCount; ++i) adc.SetKoefADC(i, koef[static_cast<size_t>(i)]);

    FUZZ_CHECK(vexafuzz::WriteFile(vexafuzz::ScratchFile("replay"), file.data(), file.size()));
    adc.SetMeasureFileName(vexafuzz::ScratchFile("replay"));
    adc.SetFlagReStoreMeasureFromFile(true);
    FUZZ_CHECK(adc.FlagReStoreMeasureFromFile());
    FUZZ_CHECK(InLists(adc) == 0);
    const int raisedBefore = readData;
    adc.ScanADCData();

    // Which records land in a list, by the rules alone.
    size_t expected = 0;
    const size_t records = file.size() / kRecordBytes;
    for (size_t k = 0; k < records; ++k) {
#ifdef VEXA_FUZZ_L791
        const uint32_t position = file[k * 4 + 2];
        if (position >= count) continue;
        const uint32_t word = words[position];
        expected += ControlWordDIN(word) || InModel(word) ? 1 : 0;
#else
        expected += InModel(words[k % count]) ? 1 : 0;
#endif
    }
    FUZZ_CHECK(!adc.FlagReStoreMeasureFromFile());
    FUZZ_CHECK(InLists(adc) + InDigitalList(adc) == expected);
    // The L-791 delivers also an empty file; the E14-140 raises and suspends only for a sample.
#ifdef VEXA_FUZZ_L791
    const bool delivered = true;
#else
    const bool delivered = records > 0;
#endif
    FUZZ_CHECK(readData == raisedBefore + (delivered ? 1 : 0));
    FUZZ_CHECK(adc.StopScanADCData() == delivered);
    return 0;
}
