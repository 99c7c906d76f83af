/*
 * The collect command: help text, argument parsing into TCollectOptions, and a run loop that
 * drains a durable JetStream consumer into an HDF5 recording through TBlockCollector. RunCollect
 * connects, opens the consumer and builds the collector, which decides whether the file is
 * continued. It then steps the collector in 100 ms slices until a stop request, the overall time
 * limit or the idle limit, finishes it and prints a summary per module. Transport or file errors
 * before collecting become TToolError. A failure while collecting still prints the summary and
 * gives ExitFailure.
 */
#include "CollectCommand.h"

#include <chrono>

#include "ArgList.h"
#include "BlockCollector.h"
#include "FileStream.h"
#include "ToolErrors.h"

namespace vexa::measure {

std::string CollectHelp()
{
    return "usage: vexa-measure collect --from nats://HOST:PORT --h5 FILE [options]\n"
           "\n"
           "Takes the blocks that `vexa-measure acquire --publish` sent to a NATS JetStream stream\n"
           "and writes every module's blocks into one HDF5 recording (the layout `acquire --h5`\n"
           "writes; `info` and `replay --serial` read it). A module joins the file when its first\n"
           "message (its announcement) arrives. A message is acknowledged only once its block is\n"
           "flushed to the file, so a collector killed at any moment loses nothing acknowledged:\n"
           "started again with the same --h5 and --durable it continues the file after the last\n"
           "block stored, with no gap and no block twice. Frames missing between two blocks of a\n"
           "module (blocks its publisher dropped) are a gap, marked in the file. A message that is\n"
           "not a well-formed block or announcement, or contradicts its module's earlier blocks,\n"
           "is refused with a warning naming its subject and the reason, and never comes again.\n"
           "\n"
           "  --from URL      the server, nats://HOST:PORT or tls://HOST:PORT\n"
           "  --subject F     the subjects to collect (default daq.>)\n"
           "  --h5 FILE       the recording: created, or continued when it exists\n"
           "  --durable NAME  the consumer's name on the server (default vexa-collect): what it\n"
           "                  acknowledged is remembered there; one collector per name at a time\n"
           "  --idle SECONDS  end after this long without a message while the server is reachable\n"
           "                  (default: never)\n"
           "  --time SECONDS  end after this long (default: never)\n" +
           std::string(NatsOptionsHelp) +
           "  --help          this text\n"
           "\n"
           "Ctrl-C or SIGTERM ends it too, normally: the file is flushed and closed, and the summary\n"
           "gives per module the blocks and frames stored, the gaps and the duplicates skipped.\n"
           "Exit codes: 0 done (also after Ctrl-C or SIGTERM), 1 the server or the file failed,\n"
           "2 bad arguments.\n";
}

TCollectOptions ParseCollectArgs(const std::vector<std::string>& Words)
{
    const TArgList args(Words, {"from", "subject", "h5", "durable", "idle", "time", NatsConfigOption, StreamOption},
                        {"help"});
    if (!args.Positionals().empty()) throw TUsageError("unexpected argument '" + args.Positionals().front() + "'");
    TCollectOptions o;
    const auto from = args.Value("from");
    if (!from) throw TUsageError("--from is required (for example --from nats://127.0.0.1:4222)");
    o.Url = ParseServerUrl(*from, "--from");
    const auto h5 = args.Value("h5");
    // "-" is refused along with an empty name: the recording has to be a file, not the standard
    // output.
    if (!h5 || h5->empty() || *h5 == "-") throw TUsageError("--h5 FILE is required: the recording the blocks go to");
    o.H5Path = *h5;
    if (const auto subject = args.Value("subject")) {
        // Only emptiness and spaces are checked here, so wildcard filters such as "daq.>" pass.
        if (subject->empty() || subject->find(' ') != std::string::npos)
            throw TUsageError("--subject: '" + *subject + "' is not a subject filter");
        o.Subject = *subject;
    }
    if (const auto durable = args.Value("durable")) {
        // A durable name must be a single token, so the characters that separate subjects or act
        // as wildcards are refused.
        if (durable->empty() || durable->find_first_of(". *>") != std::string::npos)
            throw TUsageError("--durable: '" + *durable + "' cannot name a consumer (no '.', '*', '>' or spaces)");
        o.Durable = *durable;
    }
    // Both limits accept 0..1e9 seconds. The loop tests them with "> 0", so 0 behaves like leaving
    // the option out.
    if (const auto idle = args.Value("idle")) o.IdleS = ParseNumber(*idle, "--idle", 0.0, 1e9);
    if (const auto time = args.Value("time")) o.TimeS = ParseNumber(*time, "--time", 0.0, 1e9);
    o.Nats = ParseNatsOptions(args);
    return o;
}

int RunCollect(const TCollectOptions& Options, const TToolContext& Context)
{
    using TClock = std::chrono::steady_clock;
    auto transport = ConnectNats(Options.Url, Options.Nats, "vexa-measure collect");
    transport::TStreamSettings stream;
    stream.Stream = Options.Nats.Stream;
    // The stream is declared over subjects that cover the filter, while the consumer below filters
    // on the exact option value.
    stream.Subjects = transport::CoveringSubjects(Options.Subject);
    transport::TConsumerSettings consumer;
    consumer.Durable = Options.Durable;
    consumer.FilterSubject = Options.Subject;
    std::unique_ptr<transport::TConsumerLink> link;
    try {
        link = transport->Consumer(stream, consumer);
    } catch (const transport::ETransportError& e) {
        throw TToolError(e.what());
    }
    std::ostream& err = *Context.Err;
    std::unique_ptr<TBlockCollector> collector;
    try {
        // Each warning is written with endl, so it shows up at once, while collecting continues.
        collector = std::make_unique<TBlockCollector>(Options.H5Path, *link, TCollectorOptions{},
                                                      [&err](const std::string& w) {
                                                          err << "vexa-measure: warning: " << w << std::endl;
                                                      });
    } catch (const Exception& e) {
        throw TToolError(std::string("cannot record to ") + Options.H5Path + ": " + e.what());
    }
    err << "vexa-measure: collecting " << Options.Subject << " from " << Options.Url << " into " << Options.H5Path
        << (collector->Appended() ? " (continued)" : "") << "; Ctrl-C ends" << std::endl;
    const auto start = TClock::now();
    auto lastMessage = start;
    std::string failure;
    try {
        while (!StopRequested(Context)) {
            const auto now = TClock::now();
            // Example: with --time 60 the loop ends at the first check 60 s or more after start,
            // whatever the traffic.
            if (Options.TimeS > 0 && now - start >= std::chrono::duration<double>(Options.TimeS)) break;
            if (Options.IdleS > 0 && now - lastMessage >= std::chrono::duration<double>(Options.IdleS)) break;
            // Idle counts while the server is there: an outage is no end of the data.
            if (collector->Step(std::chrono::milliseconds(100)) != 0 || !link->Connected()) lastMessage = TClock::now();
        }
        // Finish runs only when the loop ends normally. After an exception it is skipped, and the
        // summary still reports the counts kept so far.
        collector->Finish();
    } catch (const Exception& e) {
        // The failure is held back so the per-module summary is printed before the error and the
        // failure code.
        failure = e.what();
    }
    std::ostream& out = *Context.Out;
    // Late blocks are mentioned only for a module that had some.
    for (const auto& [serial, m] : collector->Modules())
        out << "module " << serial << ": " << m.Blocks << " blocks, " << m.Frames << " frames stored, " << m.Gaps
            << " gaps (" << m.LostFrames << " frames missing), " << m.Duplicates << " duplicates skipped" << (m.Late != 0 ? ", " + std::to_string(m.Late) + " late blocks not stored" : "")
            << '\n';
    out << "refused: " << collector->Refused() << " messages\n"
        << "h5: " << Options.H5Path << '\n';
    out.flush();
    // The error goes to the error stream after the summary has been flushed to the output.
    if (!failure.empty()) {
        err << "vexa-measure: " << failure << std::endl;
        return ExitFailure;
    }
    return ExitOk;
}

}  // namespace vexa::measure
