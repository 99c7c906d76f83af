// Included first by every source of the simulated libraries: their functions are the
// only names they export.
#pragma once

#define X502_LIBAPI __attribute__((visibility("default")))

#include "e502api.h"
#include "l502api.h"
#include "x502_sim.h"
#include "x502api.h"

static_assert(X502SIM_ERR_INSUFFICIENT_ARRAY_SIZE == X502_ERR_INSUFFICIENT_ARRAY_SIZE);
