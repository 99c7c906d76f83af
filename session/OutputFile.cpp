#include "OutputFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SessionErrors.h"

namespace vexa::session {
namespace {

std::string Failure(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

TOutputFile::TOutputFile(std::string Path) : FPath(std::move(Path))
{
    // Created here, or already there and left as it is; a file removed in between is created.
    for (int attempt = 0; attempt < 2 && FFd < 0; ++attempt) {
        FFd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FFd >= 0) {
            FCreated = true;
            break;
        }
        if (errno != EEXIST) break;
        FFd = ::open(FPath.c_str(), O_WRONLY | O_CLOEXEC);
        // A dangling symbolic link: create what it points to (a later failure leaves it empty).
        if (FFd < 0 && errno == ENOENT) FFd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (FFd < 0) throw TFileFailure(Failure("cannot create", FPath, errno));
}

TOutputFile::~TOutputFile()
{
    if (FFd < 0) return;
    if (FCreated && !FTakenOver) {
        // Only the file this object made: the name must still lead to it.
        struct stat named {};
        const std::optional<TFileIdentity> own = Identity();
        if (::lstat(FPath.c_str(), &named) == 0 && own && TFileIdentity{named.st_dev, named.st_ino} == *own)
            ::unlink(FPath.c_str());
    }
    ::close(FFd);
}

void TOutputFile::TakeOver()
{
    FTakenOver = true;
    struct stat st {};
    if (::fstat(FFd, &st) != 0) throw TFileFailure(Failure("cannot write", FPath, errno));
    if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(FFd, 0) != 0)
        throw TFileFailure(Failure("cannot write", FPath, errno));
}

void WriteAll(int Fd, std::string_view Bytes, const std::string& Name)
{
    size_t accepted = 0;
    while (accepted < Bytes.size()) {
        const ssize_t n = ::write(Fd, Bytes.data() + accepted, Bytes.size() - accepted);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw TWriteFailure(Failure("cannot write", Name, errno), accepted);
        }
        accepted += static_cast<size_t>(n);
    }
}

void TOutputFile::Write(std::string_view Bytes)
{
    WriteAll(FFd, Bytes, FPath);
}

void TOutputFile::Close()
{
    if (FFd < 0) return;
    const int fd = FFd;
    FFd = -1;
    // Linux releases the descriptor even when close reports an error (EINTR included).
    if (::close(fd) != 0 && errno != EINTR) throw TFileFailure(Failure("cannot write", FPath, errno));
}

}  // namespace vexa::session
