/*
 * Reads the NATS command-line options, checks a server address, and connects. The access settings
 * are loaded from the --nats-config file, with the environment read through std::getenv, and then
 * the transport is opened; each library failure is rethrown as TToolError carrying its message.
 */
#include "NatsOptions.h"

#include <cstdlib>

#include "ToolErrors.h"

namespace vexa::measure {

const char* const NatsOptionsHelp =
    "  --nats-config FILE  the server's access settings, lines `name = value`: user and\n"
    "                  password, token, nkey_public and nkey_seed_file, credentials_file,\n"
    "                  tls = yes, tls_ca_file, tls_cert_file and tls_key_file; each may also\n"
    "                  come from the environment as VEXA_NATS_<NAME> (VEXA_NATS_PASSWORD, ...),\n"
    "                  which overrides the file; VEXA_NATS_CONFIG names the file when the option\n"
    "                  is not given. No secret is taken from the command line\n"
    "  --stream NAME   the JetStream stream (default VEXA), created with file storage and a\n"
    "                  duplicate window of 2 minutes when missing, over the subjects of the\n"
    "                  subject's first name (daq.> for daq.HOST.SERIAL)\n";

TNatsOptions ParseNatsOptions(const TArgList& Args)
{
    TNatsOptions o;
    if (const auto config = Args.Value(NatsConfigOption)) {
        if (config->empty()) throw TUsageError("--nats-config: the file name is empty");
        o.ConfigFile = *config;
    }
    if (const auto stream = Args.Value(StreamOption)) {
        // A stream name may not be empty or hold '.', '*', '>' or a space: "daq" passes, while
        // "daq.x" and "a b" are refused.
        if (stream->empty() || stream->find_first_of(". *>") != std::string::npos)
            throw TUsageError("--stream: '" + *stream + "' cannot name a stream (no '.', '*', '>' or spaces)");
        o.Stream = *stream;
    }
    return o;
}

std::string ParseServerUrl(const std::string& Url, const std::string& Option)
{
    if ((Url.rfind("nats://", 0) != 0 && Url.rfind("tls://", 0) != 0) || Url.find("://") + 3 >= Url.size())
        throw TUsageError(Option + ": '" + Url + "' is not a server address (nats://HOST:PORT or tls://HOST:PORT)");
    // Any '@' is refused, so user:password@host never reaches the connection; credentials come
    // only from the config file or the environment.
    if (Url.find('@') != std::string::npos)
        throw TUsageError(Option + ": no credentials in the address; give them in --nats-config or VEXA_NATS_*");
    return Url;
}

std::unique_ptr<transport::TTransport> ConnectNats(const std::string& Url, const TNatsOptions& Options,
                                                   const std::string& ClientName)
{
    transport::TAccess access;
    try {
        access = transport::LoadAccess(Options.ConfigFile, [](const char* name) { return std::getenv(name); });
    } catch (const std::runtime_error& e) {
        throw TToolError(e.what());
    }
    try {
        return transport::ConnectTransport(Url, access, ClientName);
    } catch (const transport::ETransportError& e) {
        throw TToolError(e.what());
    }
}

}  // namespace vexa::measure
