// vexa-measure: headless measurements with the module components.
#include <string>
#include <vector>

#include <hdf5.h>

#include "CommandLine.h"
#include "Interrupt.h"
#include "Thread.h"

int main(int argc, char** argv)
{
    // HDF5's teardown at exit crashes on a file whose close failed (a full disk): the system
    // releases the file instead, and the command's exit code stays the one it chose.
    H5dont_atexit();
    vexa::SetMainThread();
    vexa::measure::InstallInterruptHandlers();
    const std::vector<std::string> words(argv + 1, argv + argc);
    return vexa::measure::RunProgram(words);
}
