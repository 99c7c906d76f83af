// A file named on the command line for output, taken over in two steps so that a command that
// fails before it measures leaves every existing file as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "FileIdentity.h"

namespace vexa::session {

/// Open() makes sure the file can be written without changing it: a missing file is created
/// (and removed again unless taken over), an existing one is opened as it is. TakeOver() empties
/// an existing file for the new contents; from then on the file stays whatever happens.
/// Writes all of Bytes to Fd, again after a short write or EINTR; TWriteFailure "cannot write
/// NAME: <OS error>" telling how many of Bytes the system accepted before the error.
void WriteAll(int Fd, std::string_view Bytes, const std::string& Name);

class TOutputFile {
public:
    /// Opens Path for writing; TFileFailure "cannot create PATH: <OS error>" when it cannot be.
    explicit TOutputFile(std::string Path);
    /// Closes the file; removes it when this object created it and it was never taken over.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    const std::string& Path() const { return FPath; }
    /// Device and inode of the open file.
    std::optional<TFileIdentity> Identity() const { return IdentityOf(FFd); }

    /// Empties an existing regular file; TFileFailure "cannot write PATH: ..." when it cannot.
    void TakeOver();
    /// Writes all of Bytes at once (no buffer: what returns has reached the system);
    /// TWriteFailure "cannot write PATH: <OS error>" with the bytes accepted before the error.
    void Write(std::string_view Bytes);
    /// Closes the file; TFileFailure when the system reports a write lost on closing.
    void Close();

private:
    std::string FPath;
    int FFd = -1;
    bool FCreated = false;
    bool FTakenOver = false;
};

}  // namespace vexa::session
