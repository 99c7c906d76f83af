// ADC capabilities of each device family as data, and the stream page layout they imply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ControlTable.h"
#include "VexaTypes.h"

namespace vexa {

/// E14-140 input ranges in volts, indexed by the range code of a control word.
inline constexpr std::array<double, 4> E140VoltageList{10.0, 2.5, 0.625, 0.15625};
/// L-791 input ranges in volts, indexed by range code (the last three as the board documents them).
inline constexpr std::array<double, 8> L791VoltageList{10.0, 5.0, 2.5, 1.25, 0.625, 0.312, 0.156, 0.078};

/// What one device family's ADC offers; validators and conversions read only this record.
struct TADCModel {
    std::span<const double> VoltageList;  ///< range table, volts by range code
    double FullScaleCode;                 ///< code that corresponds to the full range
    uint32_t MaxPageSize;                 ///< largest stream page in samples, a multiple of 32
    uint32_t TableLength;                 ///< entries of the control table
    uint32_t SensorLists;                 ///< single-ended lists (physical channels 0..n-1)
    uint32_t DiffSensorLists;             ///< differential lists (pairs 0..n-1)
    uint32_t ChannelWordMask;             ///< bits of a control word the set-up sends to the device
    uint32_t KoefCount;                   ///< calibration coefficients: offsets, then scales
};

inline constexpr TADCModel E140ADCModel{E140VoltageList, 8000.0, 65504, 128, 32, 16, 0xFF, 8};
inline constexpr TADCModel L791ADCModel{L791VoltageList, 8191.0, 2048, 128, 32, 16, 0xFFFF, 16};

/// True when the word's channel has a result list and its range code a range-table entry
/// (differential pairs below DiffSensorLists, single-ended channels below SensorLists).
constexpr bool ControlWordInModel(uint32_t Word, const TADCModel& Model)
{
    const uint32_t lists = ControlWordDifferential(Word) ? Model.DiffSensorLists : Model.SensorLists;
    return ControlWordPhysical(Word) < lists && ControlWordRange(Word) < Model.VoltageList.size();
}

/// A single reading's raw code on range code Range (within the model's range table) in the unit
/// Format: Code gives the code as it came; V and mV give (Code + offset) x scale x range / full
/// scale (x 1000 for mV), with offset 0 and scale 1 while Koef holds no pair for the range.
double ConvertReadingCode(int16_t Code, size_t Range, TFormatData Format, std::span<const float> Koef,
                          const TADCModel& Model);

/// Pages of a stream: PageSize samples (a multiple of 32) times PageCount.
struct TPageLayout {
    uint32_t PageSize = 0;
    uint32_t PageCount = 0;
    friend bool operator==(const TPageLayout&, const TPageLayout&) = default;
};

/// Layout with the least waste for T samples (T a multiple of 32 above MaxPageSize): starts from
/// MaxPageSize pages and tries every smaller multiple of 32; on equal waste the larger page wins.
TPageLayout FitPages(uint64_t T, uint32_t MaxPageSize);

/// Layout of a block of `Total` samples: one page of Total rounded up to a multiple of 32 (at
/// least 32), or FitPages when that exceeds MaxPageSize. Empty when PageSize x PageCount does
/// not fit in 32 bits (no ring buffer of that size can be asked for).
std::optional<TPageLayout> ADCPageLayout(uint32_t Total, uint32_t MaxPageSize);

}  // namespace vexa
