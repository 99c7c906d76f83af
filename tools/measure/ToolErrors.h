// Exit codes of vexa-measure and the two kinds of failure that lead to them: the session
// library's refused settings (exit 2) and its run-time failures (exit 1).
#pragma once

#include "SessionErrors.h"

namespace vexa::measure {

// The command line is a front end of the session library: its names are the tool's.
using namespace vexa::session;

/// Process exit codes.
enum TExitCode : int {
    ExitOk = 0,
    ExitFailure = 1,       ///< no module, a device or file error
    ExitUsage = 2,         ///< bad arguments
    ExitInterrupted = 130, ///< a measurement stopped by SIGINT (Ctrl-C); what was measured is written
    ExitTerminated = 143,  ///< a measurement stopped by SIGTERM; what was measured is written
};

/// Bad command line or setting: the message says what is wrong; the exit code is ExitUsage.
using TUsageError = vexa::session::TBadSetting;

/// A failure at run time (no module, refused by the device, file error); exit code ExitFailure.
using TToolError = vexa::session::TSessionError;

}  // namespace vexa::measure
