// One output of a sink: a file named by the user, taken over only once the measurement has
// started, or the standard output.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "FileIdentity.h"
#include "OutputFile.h"

namespace vexa::session {

/// Each write goes out whole before it returns, so no buffer of its own holds back a failure.
class TSinkOutput {
public:
    /// Path "-" is Stdout (StdoutFd its descriptor, or -1); any other path a file, created when
    /// missing and otherwise left as it is until TakeOver. Option names the output in messages
    /// ("--csv"). TFileFailure naming the file and the system's error when it cannot be created.
    TSinkOutput(std::string Option, const std::string& Path, std::ostream* Stdout, int StdoutFd);

    /// The output in the user's words with the file it is, to compare it with the others.
    TNamedFile Named() const;
    /// The file takes the new contents (an existing file is emptied); nothing for the standard
    /// output. TFileFailure when that fails.
    void TakeOver();
    /// TFileFailure naming the output when the write fails: a TWriteFailure with the bytes the
    /// system accepted, unless it goes through a stream with no descriptor.
    void Write(std::string_view Bytes);
    /// TFileFailure when the system reports a write lost on closing.
    void Close();

private:
    std::string FOption;
    std::unique_ptr<TOutputFile> FFile;
    std::ostream* FStdout = nullptr;
    int FStdoutFd = -1;
};

}  // namespace vexa::session
