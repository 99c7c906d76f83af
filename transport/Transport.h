// The narrow interface between the blocks and whatever carries them between hosts: a publisher
// that sends messages with an id and hears back which were stored, and a durable consumer that
// hands messages over until they are acknowledged. The NATS JetStream implementation is in
// NatsTransport.h; another broker (Kafka) would implement the same three classes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TransportAccess.h"

namespace vexa::transport {

/// The transport could not do what was asked; the message names the server and the reason
/// (never a secret).
class ETransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The durable store of messages both sides use.
struct TStreamSettings {
    std::string Stream = "VEXA";
    /// Subjects the stream captures when it is created here (an existing stream is used as it is).
    std::string Subjects;
    /// A second message with the id of one stored within this window is dropped by the server.
    std::chrono::seconds DuplicateWindow{120};
};

struct TOutgoingMessage {
    std::string Subject;
    /// The server stores a message once per id (within the duplicate window).
    std::string Id;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::vector<uint8_t> Data;
};

/// What became of a sent message.
struct TPublishOutcome {
    uint64_t Token = 0;
    /// Stored, or dropped as a duplicate of a message stored before (Duplicate).
    bool Stored = false;
    bool Duplicate = false;
    /// Why it was not stored.
    std::string Error;
};

/// Sends messages and reports which were stored. Used by one thread.
class TPublisherLink {
public:
    virtual ~TPublisherLink() = default;
    /// Sends the message; its outcome comes later from Outcomes under Token. False when nothing
    /// could be sent now (the server is away): the caller keeps the message and tries again.
    virtual bool Send(uint64_t Token, const TOutgoingMessage& Message) = 0;
    /// The outcomes heard within Timeout (none when nothing came).
    virtual std::vector<TPublishOutcome> Outcomes(std::chrono::milliseconds Timeout) = 0;
    virtual bool Connected() const = 0;
    /// Times the connection came back after it was lost: messages sent before may be lost
    /// without an answer, and the server may not store again at once.
    virtual uint64_t Reconnects() const = 0;
};

/// A message handed over by a consumer; delivered again later unless acknowledged or terminated.
class TReceivedMessage {
public:
    virtual ~TReceivedMessage() = default;
    virtual const std::string& Subject() const = 0;
    virtual std::optional<std::string> Header(const std::string& Name) const = 0;
    virtual std::span<const uint8_t> Data() const = 0;
    /// The message's place in the stream (the same for every delivery of it); 0 when unknown.
    virtual uint64_t StreamSequence() const = 0;
    /// Processed: never delivered again.
    virtual void Ack() = 0;
    /// Refused: never delivered again either.
    virtual void Terminate() = 0;
};

struct TConsumerSettings {
    /// The consumer's name on the server: what it acknowledged is remembered across restarts.
    std::string Durable = "vexa-collect";
    std::string FilterSubject;
    /// A message handed over and neither acknowledged nor terminated within this time is
    /// delivered again.
    std::chrono::milliseconds AckWait{10000};
    int64_t MaxAckPending = 4096;
};

/// Hands over the stream's messages in the stream's order, resuming after the last message
/// acknowledged in order (so that a restarted consumer sees no message out of order). One
/// consumer per durable name at a time. Used by one thread.
class TConsumerLink {
public:
    virtual ~TConsumerLink() = default;
    /// Up to Max messages, waiting at most Timeout for the first; none when nothing came.
    virtual std::vector<std::unique_ptr<TReceivedMessage>> Fetch(size_t Max, std::chrono::milliseconds Timeout) = 0;
    /// False while the server is away.
    virtual bool Connected() const = 0;
};

/// A connection to a server.
class TTransport {
public:
    virtual ~TTransport() = default;
    /// A publisher into the stream, created (file storage) when missing.
    virtual std::unique_ptr<TPublisherLink> Publisher(const TStreamSettings& Stream) = 0;
    /// A durable consumer of the stream, created when missing.
    virtual std::unique_ptr<TConsumerLink> Consumer(const TStreamSettings& Stream, const TConsumerSettings& Consumer) = 0;
};

/// Connects to the server at Url ("nats://HOST:PORT" or "tls://HOST:PORT") with the access
/// settings; reconnects by itself afterwards. ETransportError when the server cannot be reached
/// or refuses the access.
std::unique_ptr<TTransport> ConnectTransport(const std::string& Url, const TAccess& Access, const std::string& ClientName);

/// The stream subjects that cover a subject or filter: its first token and ">" ("daq.h.1" and
/// "daq.>" both give "daq.>").
std::string CoveringSubjects(const std::string& Subject);

}  // namespace vexa::transport
