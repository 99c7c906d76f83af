// measure_peak_run REPORT PROGRAM [ARGS...]: runs PROGRAM as a child of this small process and
// writes its peak resident memory in KiB to the file REPORT. A program started straight from a
// test shares the test's memory until it runs and inherits that peak: this one starts from a
// process of a few hundred KiB, so the figure is the program's own. SIGINT and SIGTERM are
// passed on; the run ends as the program ended (its exit code, or the same signal).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t Child = 0;
volatile sig_atomic_t Pending = 0;

extern "C" void PassOn(int Signal)
{
    if (Child > 0)
        kill(Child, Signal);
    else
        Pending = Signal;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure_peak_run REPORT PROGRAM [ARGS...]\n");
        return 125;
    }
    struct sigaction action {};
    action.sa_handler = PassOn;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM}) sigaction(s, &action, nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        // The program goes with this process when a test kills it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(125);
        for (int s : {SIGINT, SIGTERM}) signal(s, SIG_DFL);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    Child = pid;
    if (Pending != 0) kill(pid, Pending);

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return 125;
    if (std::FILE* report = std::fopen(argv[1], "w")) {
        std::fprintf(report, "%ld\n", usage.ru_maxrss);
        std::fclose(report);
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
