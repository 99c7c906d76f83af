// One acquisition of a number of frames or of a time, as the ADC streams it in Cycle blocks: the
// complete frames are taken from the ADC's lists after every step into one array reserved for
// the result, so the lists never grow, and the raw file and a recording are written as they come.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ADCProperty.h"
#include "BlockInfo.h"
#include "CodeValues.h"
#include "DateTime.h"
#include "Family.h"
#include "ModuleSession.h"
#include "BlockSink.h"
#include "RawSink.h"

namespace vexa::session {

/// What an acquisition asks for.
struct TAcquisitionPlan {
    TFamily Family = TFamily::E140;       ///< the raw file's record layout
    std::vector<uint32_t> Table;          ///< control words of the logical channels
    uint64_t Frames = 0;                  ///< frames asked; 0 for a timed acquisition
    uint32_t TimeMs = 0;                  ///< time asked; 0 for one by frames
    TFormatData Unit = TFormatData::V;    ///< unit of the result
    std::optional<TCodeValues> Values;    ///< the conversion into Unit; none: the result is codes
    uint64_t ReserveFrames = 0;           ///< frames the result is reserved for
    std::string RecordPath;               ///< raw file to write; empty: none
    /// Receives the frames of every harvest as a block (first frame, losses before it, host
    /// time of the harvest, the latest delivered block's rate), Idle at every harvest, and End
    /// from Finish; begun by the caller once the module has started. Not owned; may be null.
    TBlockSink* Sink = nullptr;
};

/// The frames of one acquisition, gathered from an ADC whose lists hold raw codes.
class TAcquisition {
public:
    /// Reserves the result and creates the raw file (TFileFailure naming it when it cannot be).
    explicit TAcquisition(TAcquisitionPlan Plan);

    /// The measurement has started: the time of a timed acquisition runs from now.
    void Started();
    /// Takes the complete frames the lists hold, no more than the acquisition needs; true once it
    /// is complete. A timed one is complete on the first whole 32 frames at which the wall clock
    /// has passed the time and, on the module's own sample clock, the samples taken or lost cover
    /// it too, as the component's timed mode ends. TFileFailure when the raw file cannot be
    /// written; the sink's TSessionError when it cannot take the frames.
    bool Take(TADCProperty& Adc);
    bool Complete() const { return FComplete; }
    /// OnReadData, after Take: the component delivered a block described by Info. Keeps its rate
    /// estimate, and places the frames it counts lost where the lost-sample count did not show
    /// them (the component's index is the reference).
    void BlockDelivered(const TBlockInfo& Info);
    /// The frames gathered, with the losses and the settled rate, and their block info: the first
    /// frame's index (0 unless samples were lost before it), the gaps between the frames, the host
    /// time of the last harvest and the rate estimate of the latest block the component delivered.
    /// The raw file is written out and closed, and the sink ended (TFileFailure or the sink's
    /// TSessionError when that fails).
    TFrames Finish(const TADCProperty& Adc);

private:
    /// Frames at which a timed acquisition ends, known once its wall-clock time has passed.
    uint64_t TimedEnd(const TADCProperty& Adc) const;

    /// Index of the frame after the last one taken, lost frames counted.
    uint64_t EndIndex() const;
    /// Frames lost before the next frame taken.
    void Lost(uint64_t Frames);

    TAcquisitionPlan FPlan;
    std::unique_ptr<TRawSink> FRaw;
    std::vector<int16_t> FTaken;   ///< the frames of one Take
    std::vector<int16_t> FCodes;   ///< the result without a conversion (Code)
    std::vector<double> FValues;   ///< the result converted (V or mV)
    uint64_t FGot = 0;
    TBlockInfo FInfo;              ///< of the whole result
    uint64_t FLostSeen = 0;        ///< the component's lost-sample count at the last Take
    uint64_t FLostBeforeTake = 0;  ///< samples lost since the last frames taken
    std::optional<uint64_t> FEnd;  ///< frames a timed acquisition ends at
    TDateTime FStart = 0.0;
    bool FComplete = false;
};

}  // namespace vexa::session
