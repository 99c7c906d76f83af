// The standard output and error as checked streams: the exit code they decide at the end of the
// program, whatever a command returned.
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "CheckedOutput.h"
#include "ToolErrors.h"

using namespace vexa::measure;

namespace {

// A pipe whose read end gets what was written, once the write end is closed.
class TPipe {
public:
    TPipe() { EXPECT_EQ(pipe(FEnds), 0); }
    ~TPipe()
    {
        for (int fd : FEnds)
            if (fd >= 0) close(fd);
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;

    int WriteEnd() const { return FEnds[1]; }
    std::string ReadAll()
    {
        close(FEnds[1]);
        FEnds[1] = -1;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(FEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    int FEnds[2] = {-1, -1};
};

TEST(MeasureStandardStreams, LostOutputTurnsSuccessAndStopsIntoAFailureWithTheOsError)
{
    const std::string lost = "vexa-measure: cannot write the standard output: No space left on device\n";
    struct Case {
        const char* Name;
        int Code;      // what the command returned
        bool OutFull;  // the standard output is /dev/full
        bool ErrFull;  // the standard error is /dev/full
        int Expected;
        bool Said;     // the lost output is said on the error stream
    };
    const Case cases[] = {
        {"done, nothing lost", ExitOk, false, false, ExitOk, false},
        {"stopped by SIGTERM, nothing lost", ExitTerminated, false, false, ExitTerminated, false},
        {"done, the output lost", ExitOk, true, false, ExitFailure, true},
        {"stopped by Ctrl-C, the output lost", ExitInterrupted, true, false, ExitFailure, true},
        {"done, the messages lost", ExitOk, false, true, ExitFailure, false},
        // A failed command has said why; its code stays.
        {"a failure, the output lost", ExitFailure, true, false, ExitFailure, false},
        {"bad arguments, the output lost", ExitUsage, true, false, ExitUsage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        TPipe outPipe, errPipe;
        int code = -1;
        {
            TCheckedOutput out(c.OutFull ? full : outPipe.WriteEnd(), 64);
            TCheckedOutput err(c.ErrFull ? full : errPipe.WriteEnd(), 64);
            out << "frames: 1000\n";
            err << "vexa-measure: measuring" << std::endl;
            code = FinishStandardStreams(out, err, c.Code);
        }
        close(full);
        EXPECT_EQ(code, c.Expected);
        const std::string said = errPipe.ReadAll();
        EXPECT_EQ(said.find(lost) != std::string::npos, c.Said) << said;
        if (!c.OutFull) {
            EXPECT_EQ(outPipe.ReadAll(), "frames: 1000\n");
        }
    }
}

}  // namespace
