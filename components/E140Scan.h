// The ring-buffer consumer of the E14-140 ADC stream as pure functions: a per-position table
// prepared once, then conversion of contiguous runs of the ring into the result lists.
#pragma once

#include <cstdint>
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

/// Converts Count samples of the ring from Index, wrapping at the ring's end, as ConvertRun does,
/// and returns the position after them. The driver writes the ring concurrently, so every sample
/// is read once with an atomic load (acquire): a slot being overwritten gives an old or a new
/// value, never a data race; whether it was overwritten is for the caller to check afterwards by
/// loading the driver's count again.
uint32_t ConvertRing(std::span<int16_t> Ring, uint32_t Index, uint32_t Count, uint32_t Position,
                     const TScanTable& Table, std::span<std::vector<double>* const> Lists);

/// Takes back the values that the first Length samples of the last conversion (which began at
/// table position Position, with the lists SizesBefore long) appended: samples found overwritten
/// after they were converted.
void DropLeadingValues(const TScanTable& Table, std::span<std::vector<double>* const> Lists,
                       std::span<const size_t> SizesBefore, uint32_t Position, size_t Length);

/// Copies Out.size() samples of the ring from Index, wrapping at the ring's end, and returns the
/// index after them. The driver writes the ring concurrently, so every sample is read once with an
/// atomic load, as ConvertRing reads it (acquire): the driver's count loaded afterwards tells which
/// of the copied samples may have been overwritten.
uint32_t CopyRing(std::span<int16_t> Ring, uint32_t Index, std::span<int16_t> Out);

/// Samples the reader keeps between itself and the driver's write position: the driver may be
/// writing up to this far beyond the count it has published (a page or a transfer). A sixteenth of
/// the ring, but never so much that less than one frame of the ring stays readable.
uint32_t WriterMargin(uint32_t RingSize, uint32_t FrameLength);

/// Samples to skip when Backlog samples are waiting and only the newest Readable of them are
/// certainly still in the ring: 0 while the backlog fits; otherwise the excess rounded up to
/// whole frames, so that reading resumes on the same table position and no frame is torn.
uint32_t OverrunSkip(uint32_t Backlog, uint32_t Readable, uint32_t FrameLength);

}  // namespace vexa
