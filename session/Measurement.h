// Complete frames of raw codes taken from the ADC's result lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ADCProperty.h"

namespace vexa::session {

/// Moves the complete frames held in the ADC's result lists to the end of Codes, frame after
/// frame (sample k at table position k mod the table's length: the raw file's layout), and
/// removes them from the lists; a trailing incomplete frame stays. The ADC delivers raw codes
/// (FormatData Code). A list fed by k table positions holds their values interleaved in frame
/// order, so value f*k + j belongs to frame f of the list's j-th position; the L-791's
/// digital-input entries share one list of input words, taken as they are. Table positions must
/// lie inside the lists (the table was checked against the family's model). Returns the frames.
size_t HarvestFrames(TADCProperty& ADC, std::span<const uint32_t> Table, std::vector<int16_t>& Codes);

/// Samples held in the lists that the table feeds (each list counted once).
size_t HeldSamples(const TADCProperty& ADC, std::span<const uint32_t> Table);

}  // namespace vexa::session
