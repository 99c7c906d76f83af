// vexa-measure: headless measurements with the module components.
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Interrupt.h"
#include "Thread.h"

int main(int argc, char** argv)
{
    vexa::SetMainThread();
    vexa::measure::InstallInterruptHandlers();
    const std::vector<std::string> words(argv + 1, argv + argc);
    return vexa::measure::RunProgram(words);
}
