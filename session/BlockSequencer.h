// Turns the blocks a module component delivers into block headers: numbered in order, one header
// per run of consecutive frames, each naming the losses before it.
#pragma once

#include <cstdint>
#include <vector>

#include "BlockHeader.h"
#include "BlockInfo.h"

namespace vexa {

/// One header of a delivered block and where its frames start among the block's frames.
struct TBlockSegment {
    TBlockHeader Header;
    uint64_t FrameOffset = 0;
};

/// Numbers one module's blocks through a run. A delivered block with losses inside (an overrun
/// while it filled) becomes several headers, so that every header covers consecutive frames; a
/// block longer than a header's 32-bit frame count is split too.
class TBlockSequencer {
public:
    /// Template: the fields that stay the same for the module through the run (run id, serial,
    /// kind, sample type, sync mode, channels, table hash); the rest is filled per block.
    explicit TBlockSequencer(const TBlockHeader& Template) : FTemplate(Template) {}
    /// Continues a run whose next header gets NextSequence and whose frames ended at EndFrame (a
    /// recording opened to append).
    TBlockSequencer(const TBlockHeader& Template, uint64_t NextSequence, uint64_t EndFrame)
        : FTemplate(Template), FNextSequence(NextSequence), FEndFrame(EndFrame)
    {
    }

    /// The headers of a delivered block, in order; none for a block without frames.
    std::vector<TBlockSegment> Next(const TBlockInfo& Info);

    /// The sequence number the next header gets.
    uint64_t NextSequence() const { return FNextSequence; }

private:
    TBlockHeader FTemplate;
    uint64_t FNextSequence = 0;
    /// Where the previous header's frames ended: a block starting elsewhere has a gap before it.
    uint64_t FEndFrame = 0;
    /// Frames lost at the end of the previous block, named in the next header.
    uint64_t FCarriedLostFrames = 0;
};

}  // namespace vexa
