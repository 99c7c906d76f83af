// Several sinks of an instrument's measurement fed as one: a CSV and a recording of one run.
#pragma once

#include <vector>

#include "InstrumentSession.h"

namespace vexa::session {

/// Hands every call to each of the sinks (not owned) in order; with none, the measurement is
/// only counted. A sink's TSessionError in Begin, Block or ModuleBlock is passed on at once; End
/// reaches every sink and passes on the first failure afterwards, so that each output is closed.
class TInstrumentSinkFan : public TInstrumentSink {
public:
    explicit TInstrumentSinkFan(std::vector<TInstrumentSink*> Sinks) : FSinks(std::move(Sinks)) {}
    void Begin(const TInstrumentDescription& Description) override;
    void Block(const TMergedBlock& Block) override;
    void ModuleBlock(size_t Module, const TBlockInfo& Info, std::span<const int16_t> Codes) override;
    void End(const TInstrumentResult& Result) override;

private:
    std::vector<TInstrumentSink*> FSinks;
};

}  // namespace vexa::session
