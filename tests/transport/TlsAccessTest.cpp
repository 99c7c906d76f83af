// TLS through a real nats-server that requires it: certificates made for the test by openssl in
// a scratch folder (a CA, a server certificate for 127.0.0.1, a client certificate, and a CA that
// signed none of them), never kept in the repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "NatsServer.h"
#include "Transport.h"
#include "TransportAccess.h"
#include "TransportTestSupport.h"

namespace vexa::transport {
namespace {

using namespace std::chrono_literals;
using natstest::TNatsServer;
using natstest::TScratch;

void Run(const std::string& Command)
{
    ASSERT_EQ(std::system((Command + " >/dev/null 2>&1").c_str()), 0) << Command;
}

/// The files of a small PKI in Dir: ca.pem (with ca.key), server.pem/key for IP 127.0.0.1,
/// client.pem/key, and other-ca.pem, a CA unrelated to the others.
void MakeCertificates(const std::filesystem::path& Dir)
{
    const std::string d = Dir.string() + "/";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    for (const std::string ca : {"ca", "other-ca"})
        Run("openssl req -x509 " + ec + " -days 2 -subj /CN=vexa-test-" + ca + " -keyout " + d + ca + ".key -out " + d +
            ca + ".pem");
    std::ofstream(d + "server.ext") << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    std::ofstream(d + "client.ext") << "extendedKeyUsage=clientAuth\n";
    for (const std::string who : {"server", "client"}) {
        Run("openssl req " + ec + " -subj /CN=vexa-test-" + who + " -keyout " + d + who + ".key -out " + d + who + ".csr");
        Run("openssl x509 -req -days 2 -in " + d + who + ".csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial" +
            " -extfile " + d + who + ".ext -out " + d + who + ".pem");
    }
}

std::string ServerConfig(const std::filesystem::path& Pki, bool VerifyClients)
{
    const std::string d = Pki.string() + "/";
    return "tls {\n  cert_file: \"" + d + "server.pem\"\n  key_file: \"" + d + "server.key\"\n  ca_file: \"" + d +
           "ca.pem\"\n  verify: " + (VerifyClients ? "true" : "false") + "\n  timeout: 2\n}\n";
}

TStreamSettings Stream()
{
    TStreamSettings s;
    s.Stream = "VEXA";
    s.Subjects = "daq.>";
    return s;
}

/// A block published with Access reaches a consumer connected with Access, bytes equal.
void ExpectBlockGoesThrough(const TNatsServer& Server, const TAccess& Access)
{
    auto publisher = ConnectTransport(Server.Url(), Access, "vexa-tests-publisher");
    auto link = publisher->Publisher(Stream());
    const std::vector<uint8_t> data = {1, 2, 3, 250, 0, 7};
    ASSERT_TRUE(link->Send(1, {"daq.test.a", "a/1", {{"Vexa-Kind", "block"}}, data}));
    std::vector<TPublishOutcome> outcomes;
    ASSERT_TRUE(natstest::WaitFor([&] {
        outcomes = link->Outcomes(100ms);
        return !outcomes.empty();
    }));
    ASSERT_TRUE(outcomes[0].Stored);

    auto collector = ConnectTransport(Server.Url(), Access, "vexa-tests-collector");
    TConsumerSettings c;
    c.Durable = "collect";
    c.FilterSubject = "daq.>";
    c.AckWait = 2000ms;
    auto consumer = collector->Consumer(Stream(), c);
    std::vector<std::unique_ptr<TReceivedMessage>> got;
    ASSERT_TRUE(natstest::WaitFor([&] {
        for (auto& m : consumer->Fetch(10, 100ms)) got.push_back(std::move(m));
        return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->Subject(), "daq.test.a");
    EXPECT_EQ(std::vector<uint8_t>(got[0]->Data().begin(), got[0]->Data().end()), data);
    got[0]->Ack();
}

/// Connecting with Access is refused at once with a message that names the server, TLS and the
/// setting to look at (Hint), and prints no key path.
void ExpectRefused(const TNatsServer& Server, const TAccess& Access, const std::string& Hint)
{
    const auto start = std::chrono::steady_clock::now();
    try {
        ConnectTransport(Server.Url(), Access, "vexa-tests");
        ADD_FAILURE() << "connected without the right TLS settings";
    } catch (const ETransportError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(Server.Url()), std::string::npos) << what;
        EXPECT_NE(what.find("TLS"), std::string::npos) << what;
        EXPECT_NE(what.find(Hint), std::string::npos) << what;
        if (!Access.TlsKeyFile.empty()) {
            EXPECT_EQ(what.find(Access.TlsKeyFile), std::string::npos) << what;
        }
    }
    // Bound against a hang (reconnecting for ever instead of failing), not a measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST(TlsAccess, ServerRequiringTlsIsReachedOnlyWithItsCa)
{
    TScratch dir;
    MakeCertificates(dir.Path());
    if (HasFatalFailure()) return;
    TNatsServer server(dir.Path() / "server", ServerConfig(dir.Path(), false));

    TAccess good;
    good.Tls = true;
    good.TlsCaFile = dir.File("ca.pem");
    TAccess wrongCa = good;
    wrongCa.TlsCaFile = dir.File("other-ca.pem");
    struct TRefused {
        const char* Name;
        TAccess Access;
        std::string Hint;
    };
    const std::vector<TRefused> refused = {{"no tls settings", TAccess{}, "requires TLS"},
                                           {"other ca", wrongCa, "tls_ca_file"}};
    for (const TRefused& r : refused) {
        SCOPED_TRACE(r.Name);
        ExpectRefused(server, r.Access, r.Hint);
    }
    ExpectBlockGoesThrough(server, good);
}

TEST(TlsAccess, ServerVerifyingClientsNeedsTheClientCertificate)
{
    TScratch dir;
    MakeCertificates(dir.Path());
    if (HasFatalFailure()) return;
    TNatsServer server(dir.Path() / "server", ServerConfig(dir.Path(), true));

    TAccess caOnly;
    caOnly.Tls = true;
    caOnly.TlsCaFile = dir.File("ca.pem");
    TAccess withCert = caOnly;
    withCert.TlsCertFile = dir.File("client.pem");
    withCert.TlsKeyFile = dir.File("client.key");
    ExpectRefused(server, caOnly, "tls_cert_file");
    ExpectBlockGoesThrough(server, withCert);
}

}  // namespace
}  // namespace vexa::transport
