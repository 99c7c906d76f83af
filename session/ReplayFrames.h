// A raw measurement file of either family read back whole into frames, as an acquisition returns
// them: what the Python package's replay gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Family.h"
#include "ModuleSession.h"

namespace vexa::session {

/// The complete frames of the raw file at Path, recorded by a module of Family with Table: raw
/// codes for Unit Code, values otherwise with the calibration Koef (empty: offsets 0, scales 1),
/// converted as the component converts them. A trailing incomplete frame is left out. Info:
/// first frame 0, no host time, no rate estimate; RateKHz 0 (the file holds no rate).
/// TFileFailure when the file cannot be read; TBadSetting ("table: ...") when L-791 records name
/// other table positions than their place in the file gives: it was recorded with another table,
/// or is no L-791 recording.
TFrames ReplayFrames(const std::string& Path, TFamily Family, const std::vector<uint32_t>& Table, TFormatData Unit,
                     const std::vector<float>& Koef);

}  // namespace vexa::session
