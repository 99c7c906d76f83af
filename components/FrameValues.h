// The complete frames an ADC's result lists hold, as rows of values in table order.
#pragma once

#include <cstddef>
#include <vector>

#include "ADCProperty.h"

namespace vexa {

/// Copies the complete frames the lists of the table's ADCControlCount positions hold into
/// Values (frame after frame, one value per table position), replacing what Values held, and
/// returns the frames. A list that several positions feed holds their values interleaved in
/// frame order. Positions whose list does not exist (a digital-input entry) give no frames.
size_t HeldFrameValues(const TADCProperty& Adc, std::vector<double>& Values);

}  // namespace vexa
