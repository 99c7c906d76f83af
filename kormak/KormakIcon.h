// The test program's icon, drawn at start-up.
#pragma once

#include <QIcon>

namespace kormak {

/// A module front with a sine trace, at 16, 24, 32, 48, 64 and 128 pixels.
QIcon KormakIcon();

}  // namespace kormak
