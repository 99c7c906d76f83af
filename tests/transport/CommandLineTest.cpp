// The command lines of `acquire --publish` and `collect`: what they take, and bad ones refused
// with what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AcquireCommand.h"
#include "CollectCommand.h"
#include "ToolErrors.h"

namespace vexa::measure {
namespace {

// Splits on single spaces and skips empty pieces, so "a  b" gives {"a", "b"}. Quoting is not
// handled.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find(' ', from);
        if (to == std::string::npos) to = text.size();
        if (to > from) words.push_back(text.substr(from, to - from));
        // Steps past the space. When to reached the end, from becomes size()+1 and the loop stops.
        from = to + 1;
    }
    return words;
}

TEST(PublishArgs, PublishWithItsSubjectBufferAndAccess)
{
    const TAcquireOptions o = ParseAcquireArgs(Words(
        "--table X1 --time 100 --publish nats://10.0.0.5:4222 --subject daq.lab3.A1 --publish-buffer 30 "
        "--nats-config /etc/vexa/nats.conf --stream LAB"));
    EXPECT_EQ(o.PublishUrl, "nats://10.0.0.5:4222");
    EXPECT_EQ(o.Subject, "daq.lab3.A1");
    EXPECT_EQ(o.PublishBufferS, 30.0);
    EXPECT_EQ(o.Nats.ConfigFile, "/etc/vexa/nats.conf");
    EXPECT_EQ(o.Nats.Stream, "LAB");
    // With only --publish given, the buffer, stream and config file take their defaults.
    const TAcquireOptions d = ParseAcquireArgs(Words("--table X1 --time 100 --publish tls://server:4222"));
    EXPECT_EQ(d.Subject, "");  // daq.HOST.SERIAL once the module is known
    EXPECT_EQ(d.PublishBufferS, 10.0);
    EXPECT_EQ(d.Nats.Stream, "VEXA");
    // ConfigFile converts to false when --nats-config is not given.
    EXPECT_FALSE(d.Nats.ConfigFile);
}

TEST(CollectArgs, DefaultsAndOptions)
{
    // Only --from and --h5 are given here. Subject and durable name take fixed defaults, and idle
    // and time are both 0.
    const TCollectOptions d = ParseCollectArgs(Words("--from nats://127.0.0.1:4222 --h5 run.h5"));
    EXPECT_EQ(d.Subject, "daq.>");
    EXPECT_EQ(d.Durable, "vexa-collect");
    EXPECT_EQ(d.IdleS, 0.0);
    EXPECT_EQ(d.TimeS, 0.0);
    const TCollectOptions o = ParseCollectArgs(
        Words("--from nats://h:1 --h5 r.h5 --subject daq.lab3.* --durable lab3 --idle 5 --time 3600 --stream LAB"));
    EXPECT_EQ(o.Subject, "daq.lab3.*");
    EXPECT_EQ(o.Durable, "lab3");
    EXPECT_EQ(o.IdleS, 5.0);
    EXPECT_EQ(o.TimeS, 3600.0);
    EXPECT_EQ(o.Nats.Stream, "LAB");
}

TEST(PublishArgs, BadCommandLinesSayWhatIsWrong)
{
    struct TCase {
        bool Collect;
        std::string Args;
        std::string Expect;
    };
    // Each case pairs a command line with a piece of the expected message, and Collect picks the
    // parser. The cases cover a wrong scheme or an empty address, credentials in the address, NATS
    // options without --publish, wildcard or empty-token subjects, bad stream and consumer names,
    // a zero buffer, a negative idle time, and a password or token passed as an option.
    const std::vector<TCase> cases = {
        {false, "--table X1 --time 100 --publish http://h:1", "not a server address"},
        {false, "--table X1 --time 100 --publish nats://", "not a server address"},
        {false, "--table X1 --time 100 --publish nats://lab:secret@h:1", "no credentials in the address"},
        {false, "--table X1 --time 100 --subject daq.a", "go with --publish"},
        {false, "--table X1 --time 100 --nats-config f", "go with --publish"},
        {false, "--table X1 --time 100 --publish nats://h:1 --subject daq.>", "not a subject to publish to"},
        {false, "--table X1 --time 100 --publish nats://h:1 --subject daq..a", "not a subject to publish to"},
        {false, "--table X1 --time 100 --publish nats://h:1 --publish-buffer 0", "more than 0 seconds"},
        {false, "--table X1 --time 100 --publish nats://h:1 --stream a.b", "cannot name a stream"},
        {false, "--table X1 --time 100 --publish nats://h:1 --password x", "password"},
        {true, "--h5 r.h5", "--from is required"},
        {true, "--from nats://h:1", "--h5 FILE is required"},
        {true, "--from nats://h:1 --h5 -", "--h5 FILE is required"},
        {true, "--from nats://h:1 --h5 r.h5 --durable a.b", "cannot name a consumer"},
        {true, "--from nats://h:1 --h5 r.h5 --idle -1", "--idle"},
        {true, "--from nats://h:1 --h5 r.h5 --token abc", "token"},
    };
    // A line that parses without throwing is reported as accepted. Only TUsageError is caught, so
    // any other exception fails the test.
    for (const TCase& c : cases) {
        try {
            if (c.Collect) ParseCollectArgs(Words(c.Args));
            else ParseAcquireArgs(Words(c.Args));
            ADD_FAILURE() << "accepted: " << c.Args;
        } catch (const TUsageError& e) {
            // This is a substring match, so the message may say more than the expected text.
            EXPECT_NE(std::string(e.what()).find(c.Expect), std::string::npos) << c.Args << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace vexa::measure
