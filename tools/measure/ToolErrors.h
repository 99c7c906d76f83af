// Exit codes of vexa-measure and the two kinds of failure that lead to them.
#pragma once

#include <stdexcept>
#include <string>

namespace vexa::measure {

/// Process exit codes.
enum TExitCode : int {
    ExitOk = 0,
    ExitFailure = 1,       ///< no module, a device or file error
    ExitUsage = 2,         ///< bad arguments
    ExitInterrupted = 130, ///< a measurement stopped by SIGINT (Ctrl-C); what was measured is written
    ExitTerminated = 143,  ///< a measurement stopped by SIGTERM; what was measured is written
};

/// Bad command line: the message says what is wrong; the exit code is ExitUsage.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failure at run time (no module, refused by the device, file error); exit code ExitFailure.
class TToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vexa::measure
