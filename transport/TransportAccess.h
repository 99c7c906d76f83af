// How a program proves who it is to the server: credentials and TLS files, read from a small
// key=value file and the environment, never from the command line.
#pragma once

#include <functional>
#include <vector>
#include <optional>
#include <string>

namespace vexa::transport {

/// Access settings; empty members are not used. Secrets (Password, Token) are never printed:
/// messages name the setting, not its value.
struct TAccess {
    std::string User;
    std::string Password;
    std::string Token;
    /// NKey: the public key and the file holding its seed.
    std::string NKeyPublic;
    std::string NKeySeedFile;
    /// A credentials file (a JWT and its NKey seed).
    std::string CredentialsFile;
    /// TLS: the CA that signed the server's certificate, and the client's certificate and key.
    bool Tls = false;
    std::string TlsCaFile;
    std::string TlsCertFile;
    std::string TlsKeyFile;
};

/// The settings' names, as the file and (upper-case, with the prefix VEXA_NATS_) the
/// environment spell them: user, password, token, nkey_public, nkey_seed_file, credentials_file,
/// tls (yes/no), tls_ca_file, tls_cert_file, tls_key_file.
const std::vector<std::string>& AccessSettingNames();

/// Reads the access settings: first the file ConfigFile (or, when none is given, the file named
/// by VEXA_NATS_CONFIG, if set), lines "name = value", '#' comments and blank lines allowed; then
/// the environment variables VEXA_NATS_<NAME>, which override the file's. A TLS file implies TLS.
/// std::runtime_error naming the file and line (never the value) for an unknown name, a line
/// without '=', a file that cannot be read, or a user without a password.
TAccess LoadAccess(const std::optional<std::string>& ConfigFile,
                   const std::function<const char*(const char*)>& GetEnv);

}  // namespace vexa::transport
