// Access settings from a file and the environment: the environment overrides the file, and no
// error shows a secret.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "TransportAccess.h"
#include "TransportTestSupport.h"

namespace vexa::transport {
namespace {

// Stands in for the environment lookup. A name not in Values reads as unset (null), and a present
// name gives a pointer into the map that stays valid while the TEnv lives.
struct TEnv {
    std::map<std::string, std::string> Values;
    const char* operator()(const char* name) const
    {
        const auto it = Values.find(name);
        return it == Values.end() ? nullptr : it->second.c_str();
    }
};

TEST(Access, FileThenEnvironment)
{
    natstest::TScratch dir;
    const std::string file = dir.File("nats.conf");
    // The file includes a comment line and a blank line, which must parse without error, and its
    // password contains a space that must survive.
    std::ofstream(file) << "# lab server\n\nuser = alice\npassword = s3cret pw\ntls_ca_file = /etc/ca.pem\n";
    TEnv env;
    TAccess a = LoadAccess(file, env);
    EXPECT_EQ(a.User, "alice");
    EXPECT_EQ(a.Password, "s3cret pw");
    EXPECT_TRUE(a.Tls);  // a CA file implies TLS
    EXPECT_EQ(a.TlsCaFile, "/etc/ca.pem");

    // The environment replaces the file's password and adds a token, while the user, which the
    // environment does not set, still comes from the file.
    env.Values = {{"VEXA_NATS_PASSWORD", "from-env"}, {"VEXA_NATS_TOKEN", "tok"}};
    a = LoadAccess(file, env);
    EXPECT_EQ(a.User, "alice");
    EXPECT_EQ(a.Password, "from-env");
    EXPECT_EQ(a.Token, "tok");

    // VEXA_NATS_CONFIG names the file when none is given.
    env.Values = {{"VEXA_NATS_CONFIG", file}};
    EXPECT_EQ(LoadAccess(std::nullopt, env).User, "alice");
    // With no file argument and no VEXA_NATS_CONFIG, the settings come back empty rather than
    // throwing.
    EXPECT_EQ(LoadAccess(std::nullopt, TEnv{}).User, "");
}

TEST(Access, BadSettingsAreNamedWithoutTheirValue)
{
    natstest::TScratch dir;
    struct TCase {
        std::string Text;
        std::string Expect;
    };
    const std::vector<TCase> cases = {
        {"passwort = hunter2-secret\n", "unknown setting 'passwort'"},
        {"user = bob\n", "user without a password"},
        {"password = hunter2-secret\n", "password without a user"},
        {"hunter2-secret\n", ":1: a setting is written name = value"},
        {"tls = perhaps\n", "tls takes yes or no"},
        {"tls_cert_file = /c.pem\n", "tls_cert_file and tls_key_file"},
        {"nkey_seed_file = /seed\n", "nkey_public and nkey_seed_file"},
    };
    // Every case rewrites the same file, so each LoadAccess sees only that case's text.
    for (const TCase& c : cases) {
        const std::string file = dir.File("bad.conf");
        std::ofstream(file) << c.Text;
        try {
            LoadAccess(file, TEnv{});
            ADD_FAILURE() << "accepted: " << c.Text;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.Expect), std::string::npos) << what;
            // The secret text appears in several cases, including a whole line without '=', and no
            // message may echo it.
            EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
        }
    }
    // A file that does not exist is an error, not an empty configuration.
    EXPECT_THROW(LoadAccess(dir.File("missing.conf"), TEnv{}), std::runtime_error);
}

}  // namespace
}  // namespace vexa::transport
