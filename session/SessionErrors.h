// The failures of the session library, in two kinds: a setting refused before anything started,
// and a failure at run time (the module, a file). Front ends map them to their own outcomes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vexa::session {

/// A setting, table text or file name refused before anything was started; the message says
/// what is wrong.
class TBadSetting : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

/// A failure at run time: no module, refused by the device, a file that cannot be written.
class TSessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A failure of the module: a component error code with its text, or (Code -1) a failure the
/// components report by state, such as a disconnection.
class TDeviceFailure : public TSessionError {
public:
    TDeviceFailure(int Code, const std::string& Text) : TSessionError(Text), Code(Code) {}
    int Code;
};

/// No module of the family answers at the serial number or slot asked for.
class TNoDevice : public TSessionError {
public:
    using TSessionError::TSessionError;
};

/// A file cannot be created, read or written; the message names it and the system's error.
class TFileFailure : public TSessionError {
public:
    using TSessionError::TSessionError;
};

/// A write that failed after the system had already accepted its first Accepted bytes (a pipe
/// whose reader left part-way through): those bytes reached the reader.
class TWriteFailure : public TFileFailure {
public:
    TWriteFailure(const std::string& What, size_t Accepted) : TFileFailure(What), Accepted(Accepted) {}
    size_t Accepted;
};

}  // namespace vexa::session
