// Texts of the simulated libraries' error codes.
#pragma once

#include <cstdint>

namespace x502sim {

/// Zero-terminated Windows-1251 text of any code; codes outside the table share one text.
const char* ErrorText(int32_t err);

}  // namespace x502sim
