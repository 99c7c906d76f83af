// The transport over NATS JetStream (libnats). Publishing is the JetStream protocol itself: a
// message with the header Nats-Msg-Id sent to the stream's subject with a reply inbox, the
// server's acknowledgement (a small JSON) arriving there. Keeping the window of messages in
// flight here, rather than in the client's asynchronous publisher, lets the caller resend exactly
// what was not acknowledged, in order, after the server was away.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <nats/nats.h>

#include "Transport.h"

namespace vexa::transport {

namespace {

// Joins the status's own text with the last error libnats recorded, adding the latter in
// parentheses only when it is non-empty and not already part of the status text, so the message
// never says the same thing twice.
std::string StatusText(natsStatus s)
{
    const char* last = nats_GetLastError(nullptr);
    std::string text = natsStatus_GetText(s);
    if (last != nullptr && *last != '\0' && text.find(last) == std::string::npos) text += " (" + std::string(last) + ")";
    return text;
}

// libnats is opened once per process and never closed: connections may outlive any one user.
void OpenLibrary()
{
    // call_once runs nats_Open a single time even when several connections are made at once from
    // different threads.
    static std::once_flag once;
    std::call_once(once, [] { nats_Open(-1); });
}

// Owns one libnats object and hands it to its matching destroy function at the end of the scope. P
// is filled by a create call through &x.P and stays null when that call fails, so nothing is
// destroyed then. Copying is deleted, so each pointer is destroyed exactly once.
template <typename T, void (*Destroy)(T*)>
struct TOwned {
    T* P = nullptr;
    TOwned() = default;
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;
    ~TOwned()
    {
        if (P != nullptr) Destroy(P);
    }
};

using TOptions = TOwned<natsOptions, natsOptions_Destroy>;
using TMsg = TOwned<natsMsg, natsMsg_Destroy>;
using TStreamInfo = TOwned<jsStreamInfo, jsStreamInfo_Destroy>;
using TConsumerInfo = TOwned<jsConsumerInfo, jsConsumerInfo_Destroy>;

// Turns every status other than NATS_OK into an ETransportError that starts with what, so a
// sequence of steps stops at the first one that fails.
void Check(natsStatus s, const std::string& what)
{
    if (s != NATS_OK) throw ETransportError(what + ": " + StatusText(s));
}

// The value of "key": in a flat JSON object, as text (a number, true/false or a string's text).
std::string JsonValue(const std::string& json, const std::string& key)
{
    // The key must be followed directly by its colon, and the first match wins, even inside a
    // nested object. Example: {"stream":"S","seq":7,"duplicate":true} with key seq finds "seq":,
    // sees no quote and reads up to the ',' to give 7.
    const std::string quoted = "\"" + key + "\":";
    size_t at = json.find(quoted);
    if (at == std::string::npos) return {};
    at += quoted.size();
    while (at < json.size() && json[at] == ' ') ++at;
    // A string value ends at the next quote after its opening one; without a closing quote the
    // result is empty.
    if (at < json.size() && json[at] == '"') {
        const size_t end = json.find('"', at + 1);
        return end == std::string::npos ? std::string() : json.substr(at + 1, end - at - 1);
    }
    // A bare value runs to the next ',' or '}'. Spaces before it are skipped, but spaces after it
    // stay in the result.
    size_t end = at;
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
    return json.substr(at, end - at);
}

// One client connection and its JetStream context. Publishers, consumers and subscriptions all
// hold it through shared_ptr, so it lives until the last of them is gone.
class TNatsConnection {
public:
    TNatsConnection(const std::string& Url, const TAccess& Access, const std::string& ClientName) : FUrl(Url)
    {
        OpenLibrary();
        TOptions o;
        Check(natsOptions_Create(&o.P), "cannot prepare the connection to " + Url);
        Check(natsOptions_SetURL(o.P, Url.c_str()), "bad server address " + Url);
        natsOptions_SetName(o.P, ClientName.c_str());
        // Connecting gives up after 5000 ms; after a loss, reconnection is retried every 250 ms
        // without limit.
        natsOptions_SetTimeout(o.P, 5000);
        // Reconnect for ever: a publisher outlives a restarted server and resends what it lost.
        natsOptions_SetAllowReconnect(o.P, true);
        natsOptions_SetMaxReconnect(o.P, -1);
        natsOptions_SetReconnectWait(o.P, 250);
        // No silent buffering while reconnecting: a publish then fails at once and the message
        // stays with its sender, which resends it in order.
        natsOptions_SetReconnectBufSize(o.P, 1);
        // Together with at most 2 outstanding pings, a server that stops answering is noticed
        // after a few ping intervals of 2000 ms, and reconnection starts.
        natsOptions_SetPingInterval(o.P, 2000);
        // Each successful reconnection bumps FReconnects. The callback gets this as its closure,
        // runs on a libnats thread and touches only the atomic counter. Consumers compare the
        // count to know when to bind again.
        natsOptions_SetReconnectedCB(
            o.P, [](natsConnection*, void* self) { static_cast<TNatsConnection*>(self)->FReconnects.fetch_add(1); }, this);
        natsOptions_SetMaxPingsOut(o.P, 2);
        // Each access setting is applied only when it is given, and any combination may be set. A
        // file that cannot be read fails the constructor with the setting's name.
        if (!Access.User.empty())
            Check(natsOptions_SetUserInfo(o.P, Access.User.c_str(), Access.Password.c_str()), "setting user");
        if (!Access.Token.empty()) Check(natsOptions_SetToken(o.P, Access.Token.c_str()), "setting token");
        if (!Access.NKeySeedFile.empty())
            Check(natsOptions_SetNKeyFromSeed(o.P, Access.NKeyPublic.c_str(), Access.NKeySeedFile.c_str()),
                  "setting nkey_seed_file");
        if (!Access.CredentialsFile.empty())
            Check(natsOptions_SetUserCredentialsFromFiles(o.P, Access.CredentialsFile.c_str(), nullptr),
                  "setting credentials_file");
        const bool tls = Access.Tls || Url.rfind("tls://", 0) == 0;
        if (tls) {
            Check(natsOptions_SetSecure(o.P, true), "setting tls");
            if (!Access.TlsCaFile.empty())
                Check(natsOptions_LoadCATrustedCertificates(o.P, Access.TlsCaFile.c_str()),
                      "cannot load tls_ca_file " + Access.TlsCaFile);
            if (!Access.TlsCertFile.empty())
                Check(natsOptions_LoadCertificatesChain(o.P, Access.TlsCertFile.c_str(), Access.TlsKeyFile.c_str()),
                      "cannot load tls_cert_file/tls_key_file " + Access.TlsCertFile);
        }
        // A failed connect is turned into one ETransportError. Known statuses get a hint that
        // names the access settings to check; any other status keeps its plain text.
        const natsStatus s = natsConnection_Connect(&FConnection, o.P);
        if (s != NATS_OK) {
            std::string reason = StatusText(s);
            // Matching "uthorization" catches both "Authorization" and "authorization" in the
            // reason text.
            if (s == NATS_CONNECTION_AUTH_FAILED || reason.find("uthorization") != std::string::npos)
                reason = "the server refused the access (authorization violation): check the access settings "
                         "(--nats-config, VEXA_NATS_*)";
            else if (!tls && (s == NATS_SSL_ERROR || s == NATS_SECURE_CONNECTION_REQUIRED))
                // libnats turns to TLS by itself when the server asks, then cannot trust its certificate.
                reason = "the server requires TLS (" + reason + "): set tls_ca_file, and tls_cert_file with "
                         "tls_key_file where the server checks clients (--nats-config, VEXA_NATS_*)";
            else if (tls && s == NATS_SSL_ERROR)
                reason = "the TLS handshake failed (" + reason + "): check tls_ca_file, tls_cert_file, tls_key_file "
                         "(--nats-config, VEXA_NATS_*)";
            else if (tls && (s == NATS_PROTOCOL_ERROR || s == NATS_CONNECTION_CLOSED))
                // A server that checks client certificates closes the connection right after the handshake.
                reason = "the server closed the TLS connection (" + reason + "): it may require a client "
                         "certificate, tls_cert_file and tls_key_file (--nats-config, VEXA_NATS_*)";
            throw ETransportError("cannot connect to " + Url + ": " + reason);
        }
        Check(natsConnection_JetStream(&FJs, FConnection, nullptr), "no JetStream context on " + Url);
    }

    // The JetStream context is destroyed before the connection it was made from, and the
    // connection is closed before it is destroyed.
    ~TNatsConnection()
    {
        if (FJs != nullptr) jsCtx_Destroy(FJs);
        if (FConnection != nullptr) {
            natsConnection_Close(FConnection);
            natsConnection_Destroy(FConnection);
        }
    }

    TNatsConnection(const TNatsConnection&) = delete;
    TNatsConnection& operator=(const TNatsConnection&) = delete;

    natsConnection* Connection() const { return FConnection; }
    jsCtx* Js() const { return FJs; }
    const std::string& Url() const { return FUrl; }
    /// Times the connection came back after it was lost.
    uint64_t Reconnects() const { return FReconnects.load(); }

    /// Uses the stream, or creates it with file storage; several programs may race to create it.
    void EnsureStream(const TStreamSettings& Stream)
    {
        // At most two passes. A pass returns as soon as the stream is found or created. When
        // creating fails because the name already exists, another program has just made it, and
        // the second pass finds it. Failing both passes ends at the last throw.
        for (int attempt = 0; attempt < 2; ++attempt) {
            TStreamInfo info;
            jsErrCode err = static_cast<jsErrCode>(0);
            natsStatus s = js_GetStreamInfo(&info.P, FJs, Stream.Stream.c_str(), nullptr, &err);
            if (s == NATS_OK) return;
            // Any answer other than "not found" means the stream could not be checked. No
            // responders or a timeout usually means the server has no JetStream, so the message
            // says so.
            if (s != NATS_NOT_FOUND)
                throw ETransportError("cannot look up the stream " + Stream.Stream + " on " + FUrl + ": " + StatusText(s) +
                                      (s == NATS_NO_RESPONDERS || s == NATS_TIMEOUT ? " (is JetStream enabled?)" : ""));
            jsStreamConfig c;
            jsStreamConfig_Init(&c);
            c.Name = Stream.Stream.c_str();
            // c points into Stream's strings and into this local array, which stay valid through
            // the js_AddStream call that reads them.
            const char* subjects[] = {Stream.Subjects.c_str()};
            c.Subjects = subjects;
            c.SubjectsLen = 1;
            c.Storage = js_FileStorage;
            // The duplicate window is given in nanoseconds: 2 minutes becomes 120000000000. Within
            // it, a resent message with the same Nats-Msg-Id is not stored twice.
            c.Duplicates = std::chrono::duration_cast<std::chrono::nanoseconds>(Stream.DuplicateWindow).count();
            TStreamInfo created;
            s = js_AddStream(&created.P, FJs, &c, nullptr, &err);
            if (s == NATS_OK) return;
            // Only JSStreamNameExistErr leads to another pass; any other refusal is reported with
            // the subjects that were asked for.
            if (err != JSStreamNameExistErr)
                throw ETransportError("cannot create the stream " + Stream.Stream + " (subjects " + Stream.Subjects +
                                      ") on " + FUrl + ": " + StatusText(s));
        }
        throw ETransportError("cannot create the stream " + Stream.Stream + " on " + FUrl);
    }

private:
    std::string FUrl;
    // Atomic because the reconnection callback writes it on a libnats thread while users read it.
    std::atomic<uint64_t> FReconnects{0};
    natsConnection* FConnection = nullptr;
    jsCtx* FJs = nullptr;
};

// Publishes each message with its own reply subject, FInbox.Token. Outcomes collects the server's
// acknowledgements from that inbox and maps each one back to its token. The caller keeps every
// message until its outcome arrives.
class TNatsPublisher : public TPublisherLink {
public:
    TNatsPublisher(std::shared_ptr<TNatsConnection> Connection, const TStreamSettings& Stream)
        : FConnection(std::move(Connection))
    {
        FConnection->EnsureStream(Stream);
        // The inbox name is copied into FInbox and the libnats inbox is freed at once. The
        // wildcard subscription to FInbox.* receives the reply for every token.
        natsInbox* inbox = nullptr;
        Check(natsInbox_Create(&inbox), "cannot create a reply inbox");
        FInbox = inbox;
        natsInbox_Destroy(inbox);
        Check(natsConnection_SubscribeSync(&FReplies, FConnection->Connection(), (FInbox + ".*").c_str()),
              "cannot subscribe to the acknowledgements on " + FConnection->Url());
        // Negative limits mean no limit on pending replies, so a burst of acknowledgements is not
        // dropped while Outcomes is not being called.
        natsSubscription_SetPendingLimits(FReplies, -1, -1);
    }

    ~TNatsPublisher() override
    {
        if (FReplies != nullptr) {
            natsSubscription_Unsubscribe(FReplies);
            natsSubscription_Destroy(FReplies);
        }
    }

    bool Send(uint64_t Token, const TOutgoingMessage& Message) override
    {
        // When not connected, nothing is tried and false is returned, so the message stays with
        // the caller. This matches the one-byte reconnect buffer, which keeps the client from
        // queueing it silently.
        if (!Connected()) return false;
        TMsg m;
        const std::string reply = FInbox + "." + std::to_string(Token);
        if (natsMsg_Create(&m.P, Message.Subject.c_str(), reply.c_str(), reinterpret_cast<const char*>(Message.Data.data()),
                           static_cast<int>(Message.Data.size())) != NATS_OK)
            return false;
        // Nats-Msg-Id lets the stream recognise a resent copy within the duplicate window. The
        // caller's extra headers follow, and any header that fails makes Send return false.
        if (natsMsgHeader_Set(m.P, "Nats-Msg-Id", Message.Id.c_str()) != NATS_OK) return false;
        for (const auto& [name, value] : Message.Headers)
            if (natsMsgHeader_Set(m.P, name.c_str(), value.c_str()) != NATS_OK) return false;
        // True only means the client accepted the message for sending; whether it was stored is
        // known only from Outcomes.
        return natsConnection_PublishMsg(FConnection->Connection(), m.P) == NATS_OK;
    }

    std::vector<TPublishOutcome> Outcomes(std::chrono::milliseconds Timeout) override
    {
        std::vector<TPublishOutcome> outcomes;
        // Only the first wait uses Timeout. After one reply arrives, the wait drops to 0, so the
        // loop collects what is already there and stops at the first empty or failed read.
        int64_t wait = Timeout.count();
        for (;;) {
            TMsg m;
            if (natsSubscription_NextMsg(&m.P, FReplies, wait) != NATS_OK) break;
            wait = 0;
            const std::string subject = natsMsg_GetSubject(m.P);
            const size_t dot = subject.rfind('.');
            TPublishOutcome o;
            try {
                // A reply whose subject does not end in a number after its last dot carries no
                // token and is skipped.
                o.Token = std::stoull(subject.substr(dot + 1));
            } catch (const std::exception&) {
                continue;
            }
            // A no-responders status message means no stream listens on the subject; it is
            // reported as this outcome's error.
            if (natsMsg_IsNoResponders(m.P)) {
                o.Error = "no stream stores the subject (no responders)";
            } else {
                const std::string json(natsMsg_GetData(m.P), static_cast<size_t>(natsMsg_GetDataLength(m.P)));
                // An error acknowledgement reports its description, or the whole JSON when there
                // is none.
                if (json.find("\"error\"") != std::string::npos) {
                    o.Error = JsonValue(json, "description");
                    if (o.Error.empty()) o.Error = json;
                } else if (!JsonValue(json, "seq").empty()) {
                    o.Stored = true;
                    o.Duplicate = JsonValue(json, "duplicate") == "true";
                } else {
                    o.Error = "unexpected acknowledgement " + json;
                }
            }
            outcomes.push_back(std::move(o));
        }
        return outcomes;
    }

    // Only the connected state counts; reconnecting, closed or any other state gives false.
    bool Connected() const override
    {
        return natsConnection_Status(FConnection->Connection()) == NATS_CONN_STATUS_CONNECTED;
    }
    uint64_t Reconnects() const override { return FConnection->Reconnects(); }

private:
    std::shared_ptr<TNatsConnection> FConnection;
    std::string FInbox;
    natsSubscription* FReplies = nullptr;
};

/// A subscription and the connection it lives on, destroyed when neither its consumer nor any
/// message it delivered needs it: libnats acknowledges a message through the subscription that
/// delivered it, so a message kept across a new binding must keep its old subscription alive.
class TNatsSubscription {
public:
    TNatsSubscription(std::shared_ptr<TNatsConnection> Connection, natsSubscription* Subscription)
        : FConnection(std::move(Connection)), FSubscription(Subscription)
    {
    }
    // The destructor body runs before FConnection is released, so the subscription is destroyed
    // while its connection still exists.
    ~TNatsSubscription() { natsSubscription_Destroy(FSubscription); }
    TNatsSubscription(const TNatsSubscription&) = delete;
    TNatsSubscription& operator=(const TNatsSubscription&) = delete;

    natsSubscription* Get() const { return FSubscription; }

private:
    std::shared_ptr<TNatsConnection> FConnection;
    natsSubscription* FSubscription;
};

// One fetched message. FFrom keeps the subscription that delivered it, and with it the connection,
// alive, so Ack and Terminate go through that subscription even after a new binding.
class TNatsReceived : public TReceivedMessage {
public:
    TNatsReceived(natsMsg* Msg, std::shared_ptr<TNatsSubscription> From)
        : FFrom(std::move(From)), FMsg(Msg), FSubject(natsMsg_GetSubject(Msg))
    {
    }
    ~TNatsReceived() override { natsMsg_Destroy(FMsg); }
    TNatsReceived(const TNatsReceived&) = delete;
    TNatsReceived& operator=(const TNatsReceived&) = delete;

    const std::string& Subject() const override { return FSubject; }
    std::optional<std::string> Header(const std::string& Name) const override
    {
        const char* value = nullptr;
        // A missing header, or one that cannot be read, gives nullopt. The value is copied out
        // while the message still exists.
        if (natsMsgHeader_Get(FMsg, Name.c_str(), &value) != NATS_OK || value == nullptr) return std::nullopt;
        return std::string(value);
    }
    std::span<const uint8_t> Data() const override
    {
        return {reinterpret_cast<const uint8_t*>(natsMsg_GetData(FMsg)), static_cast<size_t>(natsMsg_GetDataLength(FMsg))};
    }
    // Reads the stream sequence from the message's JetStream metadata and frees the metadata
    // afterwards; a message without metadata gives 0.
    uint64_t StreamSequence() const override
    {
        jsMsgMetaData* meta = nullptr;
        if (natsMsg_GetMetaData(&meta, FMsg) != NATS_OK || meta == nullptr) return 0;
        const uint64_t sequence = meta->Sequence.Stream;
        jsMsgMetaData_Destroy(meta);
        return sequence;
    }
    // Ack and Terminate ignore their results. Terminate asks the server not to deliver the message
    // again.
    void Ack() override { natsMsg_Ack(FMsg, nullptr); }
    void Terminate() override { natsMsg_Term(FMsg, nullptr); }

private:
    std::shared_ptr<TNatsSubscription> FFrom;  ///< alive until FMsg is destroyed
    natsMsg* FMsg;
    std::string FSubject;
};

// A pull consumer on a durable consumer. The constructor binds it, Fetch binds again after every
// reconnection, and each fetched message shares the subscription that delivered it.
class TNatsConsumer : public TConsumerLink {
public:
    TNatsConsumer(std::shared_ptr<TNatsConnection> Connection, const TStreamSettings& Stream,
                  const TConsumerSettings& Consumer)
        : FConnection(std::move(Connection)), FStream(Stream), FConsumer(Consumer)
    {
        FConnection->EnsureStream(Stream);
        // A server under load may let one request of the binding pass its deadline; the
        // reconnection path retries at every fetch, so the first binding retries too, a few times.
        for (int attempt = 1;; ++attempt) {
            try {
                Bind();
                break;
            } catch (const ETransportError&) {
                if (attempt == BindAttempts) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
    }

    /// Makes the consumer again from the last message acknowledged in order and subscribes to it.
    /// So a consumer that stopped, or lost its connection while messages were on their way to it,
    /// gets what it had not acknowledged first and in the stream's order, rather than after its
    /// acknowledgement wait, behind newer messages.
    void Bind()
    {
        if (FSubscription != nullptr) {
            // Messages still held keep it until they are acknowledged; it delivers no more.
            natsSubscription_Unsubscribe(FSubscription->Get());
            FSubscription.reset();
        }
        // The count is taken before binding. A reconnection during Bind changes it again, so the
        // next Fetch binds once more.
        FReconnects = FConnection->Reconnects();
        const TStreamSettings& Stream = FStream;
        const TConsumerSettings& Consumer = FConsumer;
        jsCtx* js = FConnection->Js();
        const std::string where = "the consumer " + Consumer.Durable + " of " + Stream.Stream + " on " + FConnection->Url();
        uint64_t startSequence = 0;
        {
            TConsumerInfo info;
            jsErrCode err = static_cast<jsErrCode>(0);
            const natsStatus s = js_GetConsumerInfo(&info.P, js, Stream.Stream.c_str(), Consumer.Durable.c_str(), nullptr, &err);
            // AckFloor.Stream is the last stream sequence acknowledged together with everything
            // before it. Example: a floor of 41 restarts at 42, and messages after 41 that were
            // acknowledged out of order are delivered again. The start is remembered before the
            // delete, so a bind cut short after the delete can still resume from 42.
            if (s == NATS_OK) {
                startSequence = info.P->AckFloor.Stream + 1;
                FStartSequence = startSequence;
                Check(js_DeleteConsumer(js, Stream.Stream.c_str(), Consumer.Durable.c_str(), nullptr, &err),
                      "cannot renew " + where);
            } else if (s == NATS_NOT_FOUND) {
                // Deleted here and not made again (the server went away between): from where it was.
                startSequence = FStartSequence;
            } else {
                // Any other failure of the lookup ends the bind; Fetch catches it and tries again
                // later.
                throw ETransportError("cannot look up " + where + ": " + StatusText(s));
            }
        }
        jsConsumerConfig c;
        jsConsumerConfig_Init(&c);
        c.Durable = Consumer.Durable.c_str();
        c.AckPolicy = js_AckExplicit;
        c.AckWait = std::chrono::duration_cast<std::chrono::nanoseconds>(Consumer.AckWait).count();
        c.MaxAckPending = Consumer.MaxAckPending;
        c.FilterSubject = Consumer.FilterSubject.c_str();
        // A start of 0 (nothing known yet) or 1 (the stream's first message) keeps the
        // configuration's default delivery policy.
        if (startSequence > 1) {
            c.DeliverPolicy = js_DeliverByStartSequence;
            c.OptStartSeq = startSequence;
        }
        {
            TConsumerInfo created;
            jsErrCode err = static_cast<jsErrCode>(0);
            // The returned consumer info is freed at once; only whether creating succeeded
            // matters.
            Check(js_AddConsumer(&created.P, js, Stream.Stream.c_str(), &c, nullptr, &err), "cannot create " + where);
        }
        jsSubOptions so;
        jsSubOptions_Init(&so);
        so.Stream = Stream.Stream.c_str();
        so.Consumer = Consumer.Durable.c_str();
        jsErrCode err = static_cast<jsErrCode>(0);
        natsSubscription* subscription = nullptr;
        // The pull subscription is bound to the durable consumer just created, named through
        // so.Stream and so.Consumer.
        Check(js_PullSubscribe(&subscription, js, Consumer.FilterSubject.c_str(), Consumer.Durable.c_str(), nullptr, &so,
                               &err),
              "cannot bind " + where);
        // The new subscription replaces the old one. The old one lives on only while messages it
        // delivered still hold it.
        FSubscription = std::make_shared<TNatsSubscription>(FConnection, subscription);
    }

    std::vector<std::unique_ptr<TReceivedMessage>> Fetch(size_t Max, std::chrono::milliseconds Timeout) override
    {
        std::vector<std::unique_ptr<TReceivedMessage>> messages;
        // A reconnection since the last bind means the consumer is made again from its
        // acknowledgement floor before anything is fetched.
        if (FConnection->Reconnects() != FReconnects) {
            try {
                Bind();
            } catch (const ETransportError&) {
                // The server is not ready yet: tried again at the next fetch.
                FReconnects = FConnection->Reconnects() - 1;
                std::this_thread::sleep_for(Timeout);
                return messages;
            }
        }
        // Null only when a bind was cut short after releasing the old subscription; the caller
        // gets nothing until a later bind succeeds.
        if (FSubscription == nullptr) return messages;
        natsMsgList list{};
        jsErrCode err = static_cast<jsErrCode>(0);
        // Any status other than NATS_OK, including a timeout with nothing to deliver, gives an
        // empty result.
        const natsStatus s =
            natsSubscription_Fetch(&list, FSubscription->Get(), static_cast<int>(Max), Timeout.count(), &err);
        if (s == NATS_OK) {
            for (int i = 0; i < list.Count; ++i) {
                messages.push_back(std::make_unique<TNatsReceived>(list.Msgs[i], FSubscription));
                // Each message now belongs to its TNatsReceived. The null entry leaves
                // natsMsgList_Destroy to free only the list, not that message.
                list.Msgs[i] = nullptr;
            }
        }
        natsMsgList_Destroy(&list);
        return messages;
    }

    bool Connected() const override
    {
        return natsConnection_Status(FConnection->Connection()) == NATS_CONN_STATUS_CONNECTED;
    }

private:
    // Binding attempts the constructor makes before it gives up.
    static constexpr int BindAttempts = 3;
    std::shared_ptr<TNatsConnection> FConnection;
    TStreamSettings FStream;
    TConsumerSettings FConsumer;
    // Reconnection count seen at the last bind; Fetch compares it with the connection's count.
    uint64_t FReconnects = 0;
    // Start sequence taken from the last consumer found, used when a bind finds the consumer
    // already deleted.
    uint64_t FStartSequence = 0;
    std::shared_ptr<TNatsSubscription> FSubscription;
};

// One connection made at construction and shared by every publisher and consumer this transport
// creates.
class TNatsTransport : public TTransport {
public:
    TNatsTransport(const std::string& Url, const TAccess& Access, const std::string& ClientName)
        : FConnection(std::make_shared<TNatsConnection>(Url, Access, ClientName))
    {
    }
    std::unique_ptr<TPublisherLink> Publisher(const TStreamSettings& Stream) override
    {
        return std::make_unique<TNatsPublisher>(FConnection, Stream);
    }
    std::unique_ptr<TConsumerLink> Consumer(const TStreamSettings& Stream, const TConsumerSettings& Consumer) override
    {
        return std::make_unique<TNatsConsumer>(FConnection, Stream, Consumer);
    }

private:
    std::shared_ptr<TNatsConnection> FConnection;
};

}  // namespace

std::unique_ptr<TTransport> ConnectTransport(const std::string& Url, const TAccess& Access, const std::string& ClientName)
{
    if (Url.rfind("nats://", 0) != 0 && Url.rfind("tls://", 0) != 0)
        throw ETransportError("server address " + Url + ": give nats://HOST:PORT or tls://HOST:PORT");
    return std::make_unique<TNatsTransport>(Url, Access, ClientName);
}

// The subject's first token followed by ".>", covering every subject below it: "vexa.adc.raw"
// gives "vexa.>", and "data" without a dot gives "data.>".
std::string CoveringSubjects(const std::string& Subject)
{
    const size_t dot = Subject.find('.');
    return (dot == std::string::npos ? Subject : Subject.substr(0, dot)) + ".>";
}

}  // namespace vexa::transport
