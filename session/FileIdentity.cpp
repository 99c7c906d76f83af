/*
 * Identifies regular files by device and inode, and refuses a list that names one file twice.
 */
#include "FileIdentity.h"

#include <sys/stat.h>

#include "SessionErrors.h"

namespace vexa::session {

std::optional<TFileIdentity> IdentityOf(int Fd)
{
    struct stat st {};
    // A negative descriptor, a failed fstat or a non-regular file yields no identity, so such
    // files are never reported as duplicates.
    if (Fd < 0 || ::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return TFileIdentity{st.st_dev, st.st_ino};
}

void RefuseOneFileTwice(std::span<const TNamedFile> Files)
{
    for (size_t i = 0; i < Files.size(); ++i)
        for (size_t j = i + 1; j < Files.size(); ++j)
            if (Files[i].Identity && Files[i].Identity == Files[j].Identity)
                throw TBadSetting(Files[i].Name + " and " + Files[j].Name + " are the same file");
}

}  // namespace vexa::session
