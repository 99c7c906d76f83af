// Telling whether two names on the command line lead to one file: compared as files (device and
// inode of what is open), not as strings, so that "./r.raw", a link and "r.raw" are one file.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

namespace vexa::session {

/// Device and inode of a regular file.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};

/// The identity of the regular file open as Fd; nothing for a descriptor that is not open or
/// not a regular file (a terminal, a pipe, /dev/null: writing there destroys nothing).
std::optional<TFileIdentity> IdentityOf(int Fd);

/// A file the command reads or writes, in the user's words ("--csv out.csv", "the input file
/// r.raw").
struct TNamedFile {
    std::string Name;
    std::optional<TFileIdentity> Identity;
};

/// TBadSetting "A and B are the same file" when two of Files are one regular file.
void RefuseOneFileTwice(std::span<const TNamedFile> Files);

}  // namespace vexa::session
