// One acquisition of a number of frames or of a time, as the ADC streams it in Cycle blocks: the
// complete frames are taken from the ADC's lists after every step into one array reserved for
// the result, so the lists never grow, and the raw file is written as they come.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ADCProperty.h"
#include "CodeValues.h"
#include "DateTime.h"
#include "FileStream.h"
#include "ModuleSession.h"

namespace vexa::session {

/// What an acquisition asks for.
struct TAcquisitionPlan {
    std::vector<uint32_t> Table;          ///< control words of the logical channels
    uint64_t Frames = 0;                  ///< frames asked; 0 for a timed acquisition
    uint32_t TimeMs = 0;                  ///< time asked; 0 for one by frames
    TFormatData Unit = TFormatData::V;    ///< unit of the result
    std::optional<TCodeValues> Values;    ///< the conversion into Unit; none: the result is codes
    uint64_t ReserveFrames = 0;           ///< frames the result is reserved for
    std::string RecordPath;               ///< raw file to write; empty: none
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
    /// it too, as the component's timed mode ends. TFileFailure when the raw file cannot be written.
    bool Take(TADCProperty& Adc);
    bool Complete() const { return FComplete; }
    /// The frames gathered, with the losses and the settled rate; the raw file is written out and
    /// closed (TFileFailure when that fails).
    TFrames Finish(const TADCProperty& Adc);

private:
    /// Frames at which a timed acquisition ends, known once its wall-clock time has passed.
    uint64_t TimedEnd(const TADCProperty& Adc) const;

    TAcquisitionPlan FPlan;
    std::unique_ptr<TFileStream> FFile;
    std::vector<int16_t> FTaken;   ///< the frames of one Take
    std::vector<int16_t> FCodes;   ///< the result without a conversion (Code)
    std::vector<double> FValues;   ///< the result converted (V or mV)
    uint64_t FGot = 0;
    std::optional<uint64_t> FEnd;  ///< frames a timed acquisition ends at
    TDateTime FStart = 0.0;
    bool FComplete = false;
};

}  // namespace vexa::session
