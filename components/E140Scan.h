// The ring-buffer consumer of the E14-140 ADC stream as pure functions: a per-position table
// prepared once, then conversion of contiguous runs of the ring into the result lists.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ADCModel.h"
#include "VexaTypes.h"

namespace vexa {

/// The result list a table position feeds: ADCDiffSensors[Channel] or ADCSensors[Channel].
struct TScanListRef {
    bool Differential = false;
    uint16_t Channel = 0;
    friend bool operator==(const TScanListRef&, const TScanListRef&) = default;
};

/// One table position feeding a list; a raw code c becomes (c + Offset) x Factor.
struct TScanSlot {
    uint32_t Position = 0;
    double Offset = 0.0;
    double Factor = 1.0;
};

/// Every position that feeds one list, in frame order.
struct TScanTarget {
    TScanListRef List;
    std::vector<TScanSlot> Slots;
};

/// Per-position table: the hot loop reads only this, never a control word.
struct TScanTable {
    uint32_t FrameLength = 0;          ///< samples per frame (ADCControlCount)
    bool Raw = false;                  ///< Code: the raw code itself, no conversion
    std::vector<TScanTarget> Targets;  ///< positions outside the model feed no target: values dropped
};

/// Builds the table for the first Count control words. Each position's Factor is
/// scale x range / full scale (x 1000 for mV); a range code without its coefficient pair in Koef
/// (none known yet) uses offset 0 and scale 1. Words outside the model and positions beyond the
/// table feed nothing.
TScanTable BuildScanTable(std::span<const uint32_t> Table, uint32_t Count, TFormatData Format,
                          std::span<const float> Koef, const TADCModel& Model);

/// The list of each target for one call (null where the reference lies outside the lists).
void ResolveScanLists(const TScanTable& Table, std::vector<std::vector<double>>& Sensors,
                      std::vector<std::vector<double>>& DiffSensors, std::vector<std::vector<double>*>& Lists);

/// Converts a contiguous run whose first sample belongs to table position Position (a position at
/// or beyond the frame counts as 0), appends each value to its list in time order, and returns the
/// position of the sample after the run. Lists are one per target, as ResolveScanLists gives them.
uint32_t ConvertRun(std::span<const int16_t> Run, uint32_t Position, const TScanTable& Table,
                    std::span<std::vector<double>* const> Lists);

/// Read position in the ring: index of the next sample and its table position.
struct TRingCursor {
    uint32_t Index = 0;
    uint32_t Position = 0;
};

/// Consumes Count samples of the ring from Cursor, wrapping at the ring's end. Each contiguous run
/// is shown to OnRun (if set) as raw samples, then converted; Cursor is advanced past them.
void ScanRing(std::span<const int16_t> Ring, TRingCursor& Cursor, uint32_t Count, const TScanTable& Table,
              std::span<std::vector<double>* const> Lists,
              const std::function<void(std::span<const int16_t>)>& OnRun = {});

/// Samples to skip when the driver has written Backlog samples not yet read into a ring of
/// RingSize: 0 while nothing was overwritten; otherwise the lost samples rounded up to whole
/// frames, so reading resumes at the oldest sample still in the ring on the same table position.
uint32_t OverrunSkip(uint32_t Backlog, uint32_t RingSize, uint32_t FrameLength);

}  // namespace vexa
