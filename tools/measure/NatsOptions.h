// The options that reach a NATS server, shared by `acquire --publish` and `collect`: the access
// settings come from a file or the environment, never from the command line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ArgList.h"
#include "Transport.h"

namespace vexa::measure {

struct TNatsOptions {
    /// --nats-config FILE: the access settings (key = value lines).
    std::optional<std::string> ConfigFile;
    /// --stream NAME: the JetStream stream (created when missing).
    std::string Stream = "VEXA";
};

/// The options' names for TArgList, and their help.
inline constexpr const char* NatsConfigOption = "nats-config";
inline constexpr const char* StreamOption = "stream";
extern const char* const NatsOptionsHelp;

/// Reads --nats-config and --stream; TUsageError for an empty value.
TNatsOptions ParseNatsOptions(const TArgList& Args);

/// A server address given to Option: nats://HOST:PORT or tls://HOST:PORT; TUsageError otherwise.
std::string ParseServerUrl(const std::string& Url, const std::string& Option);

/// Loads the access settings and connects; TToolError naming the file, setting or server (never a
/// secret) when that fails.
std::unique_ptr<transport::TTransport> ConnectNats(const std::string& Url, const TNatsOptions& Options,
                                                   const std::string& ClientName);

}  // namespace vexa::measure
