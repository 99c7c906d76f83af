/*
 * Builds a TAccess from an optional key=value file and then from the environment, with the
 * environment winning. Each pair goes through Set, which parses tls as a yes/no flag and maps
 * every other name to its TAccess string through Field. After both sources are read, TLS is
 * switched on by any TLS file, and settings that must come in pairs are checked. Errors name the
 * source (file:line or variable) and the setting, never its value.
 */
#include "TransportAccess.h"

#include <fstream>
#include <stdexcept>

namespace vexa::transport {

namespace {

// Strips spaces, tabs and carriage returns, so CRLF files parse too; a line of only whitespace
// gives an empty string.
std::string Trim(const std::string& Text)
{
    const size_t from = Text.find_first_not_of(" \t\r");
    if (from == std::string::npos) return {};
    const size_t to = Text.find_last_not_of(" \t\r");
    return Text.substr(from, to - from + 1);
}

// Returns nullptr for unknown names and also for "tls", which Set handles before calling this
// because it is a bool, not a string.
std::string* Field(TAccess& a, const std::string& name)
{
    if (name == "user") return &a.User;
    if (name == "password") return &a.Password;
    if (name == "token") return &a.Token;
    if (name == "nkey_public") return &a.NKeyPublic;
    if (name == "nkey_seed_file") return &a.NKeySeedFile;
    if (name == "credentials_file") return &a.CredentialsFile;
    if (name == "tls_ca_file") return &a.TlsCaFile;
    if (name == "tls_cert_file") return &a.TlsCertFile;
    if (name == "tls_key_file") return &a.TlsKeyFile;
    return nullptr;
}

// Sets one setting; What names where it came from in a message.
void Set(TAccess& a, const std::string& name, const std::string& value, const std::string& what)
{
    if (name == "tls") {
        if (value == "yes" || value == "true" || value == "1") a.Tls = true;
        else if (value == "no" || value == "false" || value == "0") a.Tls = false;
        else throw std::runtime_error(what + ": tls takes yes or no");
        return;
    }
    std::string* field = Field(a, name);
    if (field == nullptr) throw std::runtime_error(what + ": unknown setting '" + name + "'");
    *field = value;
}

std::string EnvName(const std::string& name)
{
    std::string env = "VEXA_NATS_";
    // Upper-cases only ASCII a–z and keeps '_' as it is, so "tls_ca_file" becomes
    // "VEXA_NATS_TLS_CA_FILE".
    for (char c : name) env += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return env;
}

}  // namespace

const std::vector<std::string>& AccessSettingNames()
{
    // LoadAccess reads the environment only for these names, so a new setting must be listed here
    // as well as in Field.
    static const std::vector<std::string> names = {"user",          "password",       "token",
                                                   "nkey_public",   "nkey_seed_file", "credentials_file",
                                                   "tls",           "tls_ca_file",    "tls_cert_file",
                                                   "tls_key_file"};
    return names;
}

TAccess LoadAccess(const std::optional<std::string>& ConfigFile, const std::function<const char*(const char*)>& GetEnv)
{
    TAccess a;
    std::optional<std::string> file = ConfigFile;
    // An explicit ConfigFile wins; an empty VEXA_NATS_CONFIG counts as unset, and with neither
    // only the environment is read.
    if (!file) {
        const char* named = GetEnv("VEXA_NATS_CONFIG");
        if (named != nullptr && *named != '\0') file = named;
    }
    if (file) {
        std::ifstream in(*file);
        if (!in) throw std::runtime_error("cannot read the access settings " + *file);
        std::string line;
        // Blank and comment lines are counted too, so the line number in a message matches the
        // file.
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string where = *file + ":" + std::to_string(number);
            const std::string text = Trim(line);
            if (text.empty() || text[0] == '#') continue;
            // Splits at the first '=', so a value may itself contain '=': "password = a=b" gives
            // "a=b".
            const size_t eq = text.find('=');
            if (eq == std::string::npos) throw std::runtime_error(where + ": a setting is written name = value");
            Set(a, Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)), where);
        }
    }
    for (const std::string& name : AccessSettingNames()) {
        const std::string env = EnvName(name);
        const char* value = GetEnv(env.c_str());
        // An empty variable is skipped, so the environment cannot clear a value the file set.
        if (value != nullptr && *value != '\0') Set(a, name, value, env);
    }
    // Runs after both sources, so a TLS file turns TLS on even when tls was set to no.
    if (!a.TlsCaFile.empty() || !a.TlsCertFile.empty() || !a.TlsKeyFile.empty()) a.Tls = true;
    if (!a.User.empty() && a.Password.empty()) throw std::runtime_error("the access settings give a user without a password");
    if (a.User.empty() && !a.Password.empty()) throw std::runtime_error("the access settings give a password without a user");
    if (a.TlsCertFile.empty() != a.TlsKeyFile.empty())
        throw std::runtime_error("the access settings give tls_cert_file and tls_key_file only together");
    if (a.NKeyPublic.empty() != a.NKeySeedFile.empty())
        throw std::runtime_error("the access settings give nkey_public and nkey_seed_file only together");
    return a;
}

}  // namespace vexa::transport
