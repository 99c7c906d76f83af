// The raw sink: the module's measurement file, no header. E14-140: the 16-bit codes, sample k at
// table position k mod the table's length. L-791: its 4-byte records (code, table position, a
// byte not interpreted), the ring words the component records and replays.
#pragma once

#include <memory>
#include <string>

#include "BlockSink.h"
#include "SinkOutput.h"

namespace vexa::session {

/// Writes the codes of every block as the family's measurement file holds them.
class TRawSink : public TBlockSink {
public:
    explicit TRawSink(std::unique_ptr<TSinkOutput> Output);

    const TSinkOutput& Output() const { return *FOutput; }

    /// Takes over the output.
    void Begin(const TStreamDescription& Description) override;
    void Block(const TBlockInfo& Info, std::span<const int16_t> Codes) override;
    void End(const TStreamSummary& Summary) override;

private:
    std::unique_ptr<TSinkOutput> FOutput;
    TFamily FFamily = TFamily::E140;
    size_t FChannels = 0;
    std::string FBytes;
};

}  // namespace vexa::session
