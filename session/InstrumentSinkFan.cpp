/*
 * Forwards each sink call to every held sink in the vector's order. In End, each sink is reached
 * even after another one fails, and the first failure is rethrown only once all have run.
 */
#include "InstrumentSinkFan.h"

#include <exception>

#include "SessionErrors.h"

namespace vexa::session {

void TInstrumentSinkFan::Begin(const TInstrumentDescription& Description)
{
    for (TInstrumentSink* s : FSinks) s->Begin(Description);
}

void TInstrumentSinkFan::Block(const TMergedBlock& Block)
{
    for (TInstrumentSink* s : FSinks) s->Block(Block);
}

void TInstrumentSinkFan::ModuleBlock(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes)
{
    for (TInstrumentSink* s : FSinks) s->ModuleBlock(Module, Info, Codes);
}

void TInstrumentSinkFan::End(const TInstrumentResult& Result)
{
    std::exception_ptr first;
    for (TInstrumentSink* s : FSinks) {
        try {
            s->End(Result);
        } catch (const TSessionError&) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace vexa::session
