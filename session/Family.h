// The device families a session serves, with what each one's ADC offers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ADCModel.h"

namespace vexa::session {

/// The families served: the E14-140 module and the L-791 board.
enum class TFamily { E140, L791 };

/// "E14-140", "L-791": the family in the user's words.
const char* FamilyName(TFamily Family);
/// "e140", "l791": the family's name on command lines and in Python.
const char* FamilyKey(TFamily Family);
/// The family from its key (e140, l791, also E140, L791 and E14-140, L-791, any letter case);
/// TBadSetting naming the keys otherwise.
TFamily ParseFamily(std::string_view Text);
/// The family's range table, full scale and lists.
const TADCModel& ModelOf(TFamily Family);
/// Board type in the driver's slot descriptor.
uint32_t BoardTypeOf(TFamily Family);
/// Bytes one sample takes in a raw measurement file: 16-bit codes of the E14-140, 4-byte
/// records of the L-791 (code, table position, a byte not interpreted).
size_t RawSampleBytes(TFamily Family);

}  // namespace vexa::session
