// The command dispatcher of vexa-measure: the command name, --help, and the mapping of
// failures to messages and exit codes.
#pragma once

#include <string>
#include <vector>

#include "ToolContext.h"

namespace vexa::measure {

/// Text of `vexa-measure --help`.
std::string ProgramHelp();

/// Runs one command line (the words after the program name) and returns the exit code: usage
/// errors print their message and a hint on the error stream (ExitUsage), run-time failures
/// their message (ExitFailure).
int RunCommandLine(const std::vector<std::string>& Words, const TToolContext& Context);

/// Runs one command line as the program does: with the default context on the standard output
/// and error as checked streams, whose final flush and close decide the exit code too
/// (FinishStandardStreams: output that was lost is a failure).
int RunProgram(const std::vector<std::string>& Words);

}  // namespace vexa::measure
