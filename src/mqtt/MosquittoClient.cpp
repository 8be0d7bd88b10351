/*
 * Carries out the base class's connection primitives with one libmosquitto handle. make() readies
 * the library, creates the handle, then sets its options and callbacks; open() connects, and the
 * read, write and keep-alive steps turn the library's return codes into a StepOutcome. The
 * callbacks get the Handle as their user pointer: they leave the last error and the broker's
 * answer there for the step to pick up, and pass messages and acknowledgements on to the events.
 */
#include "mqtt/MosquittoClient.h"

#include "mqtt/TrustStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

void initLibrary()
{
    // The library must be initialised before any other call to it, and once is enough however many
    // clients are made.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

struct MosquittoClient::Handle {
    mosquitto* mosq = nullptr;
    MqttSettings settings;
    MqttEvents events;
    std::mutex errorMutex;
    std::string lastError; // the library's last error log line (TLS failures say why there)
    std::optional<int> connack; // the broker's answer to CONNECT, until a read step takes it

    // Joins the text of a return code with the last logged error and clears that error, so that it
    // explains one failure and is not repeated for a later one. For MOSQ_ERR_ERRNO the text comes
    // from errno, so nothing that could change errno may run before this.
    std::string reason(int rc)
    {
        std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        std::lock_guard lock(errorMutex);
        if (!lastError.empty()) {
            text += " (" + lastError + ")";
            lastError.clear();
        }
        return text;
    }

    void setCallbacks();

    // A lost connection becomes Closed and any other error Failed; on success `ended` stays empty.
    StepOutcome step(int rc)
    {
        StepOutcome outcome;
        if (rc != MOSQ_ERR_SUCCESS)
            outcome.ended = ConnectionEnd { rc == MOSQ_ERR_CONN_LOST ? ConnectionEnd::Cause::Closed
                                                                     : ConnectionEnd::Cause::Failed,
                reason(rc) };
        return outcome;
    }
};

namespace {

Result<> check(int rc, const char* what)
{
    if (rc != MOSQ_ERR_SUCCESS)
        return Failure { std::string(what) + ": " + mosquitto_strerror(rc) };
    return Done {};
}

const char* orNull(const std::string& s)
{
    return s.empty() ? nullptr : s.c_str();
}

std::optional<std::string> environment(const char* name)
{
    if (const char* v = std::getenv(name))
        return std::string(v);
    return std::nullopt;
}

// OpenSSL's default store for this process, as its own default paths would read it.
Result<TrustStore> systemTrustStore()
{
    // OpenSSL names the two environment variables and its built-in paths itself. The callback
    // tests only that a path exists, not that it can be read.
    return findTrustStore({ environment(X509_get_default_cert_file_env()),
                              environment(X509_get_default_cert_dir_env()),
                              X509_get_default_cert_file(), X509_get_default_cert_dir() },
        [](const std::string& path) {
            struct stat st { };
            return ::stat(path.c_str(), &st) == 0;
        });
}

// The library says only "invalid arguments" for a TLS file it cannot open; this says which.
Result<> checkReadable(const std::string& path, const char* key)
{
    // An empty path means the option is not set, and passes.
    if (!path.empty() && ::access(path.c_str(), R_OK) != 0)
        return Failure { std::string(key) + ": cannot read " + path + ": " + std::strerror(errno) };
    return Done {};
}

// The CA file or the system's store (its file and directories), the client's certificate.
Result<> setTls(mosquitto* mosq, const MqttSettings& settings)
{
    for (const auto& [path, key] :
        { std::pair { &settings.caFile, "ca_file" }, std::pair { &settings.certFile, "cert_file" },
            std::pair { &settings.keyFile, "key_file" } }) {
        if (Result<> readable = checkReadable(*path, key); !readable)
            return readable;
    }
    // A configured CA file is used alone; the system's store is looked up only when there is none.
    Result<TrustStore> store = TrustStore { settings.caFile, std::nullopt };
    if (settings.caFile.empty())
        store = systemTrustStore();
    if (!store)
        return store.failure();
    // An unset file goes in as null, which the library takes as not given; an empty string would
    // be taken as a file name.
    return check(mosquitto_tls_set(mosq, store->caFile ? store->caFile->c_str() : nullptr,
                     store->caDir ? store->caDir->c_str() : nullptr, orNull(settings.certFile),
                     orNull(settings.keyFile), nullptr),
        "the TLS files");
}

// The will, the login and TLS; the reason for an option refused.
Result<> setOptions(mosquitto* mosq, const MqttSettings& settings)
{
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // No cap on QoS 1 messages in flight: a cap would let later QoS 0 states overtake configs.
    mosquitto_max_inflight_messages_set(mosq, 0);
    if (!settings.willTopic.empty()) {
        // The will travels inside CONNECT, so it must be set before open(). It goes out with QoS 1
        // and retained.
        if (Result<> set = check(mosquitto_will_set(mosq, settings.willTopic.c_str(),
                                     static_cast<int>(settings.willPayload.size()),
                                     settings.willPayload.data(), 1, true),
                "the last will");
            !set)
            return set;
    }
    if (!settings.username.empty()) {
        // An empty password is passed as null: the login then has a user name only.
        if (Result<> set = check(mosquitto_username_pw_set(
                                     mosq, settings.username.c_str(), orNull(settings.password)),
                "the user name");
            !set)
            return set;
    }
    if (settings.tls)
        return setTls(mosq, settings);
    return Done {};
}

} // namespace

void MosquittoClient::Handle::setCallbacks()
{
    mosquitto_log_callback_set(mosq, [](mosquitto*, void* obj, int level, const char* text) {
        // The level is a bit mask; lines of other levels are dropped, so they cannot replace the
        // error that reason() reports.
        if (level & MOSQ_LOG_ERR) {
            auto* h = static_cast<Handle*>(obj);
            std::lock_guard lock(h->errorMutex);
            h->lastError = text;
        }
    });
    // Runs inside the read step, which then reads the answer from here.
    mosquitto_connect_callback_set(
        mosq, [](mosquitto*, void* obj, int rc) { static_cast<Handle*>(obj)->connack = rc; });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* obj, const mosquitto_message* m) {
        auto* h = static_cast<Handle*>(obj);
        // The message belongs to the library and is gone after the callback, so the payload is
        // copied. The copy goes by length, since a payload may hold zero bytes.
        if (h->events.message)
            h->events.message(m->topic,
                std::string(
                    static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
                m->retain);
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* obj, int mid) {
        auto* h = static_cast<Handle*>(obj);
        if (h->events.published)
            h->events.published(mid);
    });
    mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* obj, int mid, int, const int*) {
        auto* h = static_cast<Handle*>(obj);
        if (h->events.subscribed)
            h->events.subscribed(mid);
    });
}

MosquittoClient::MosquittoClient(const MqttSettings& settings, MqttEvents events)
    : handle_(std::make_unique<Handle>())
{
    handle_->settings = settings;
    handle_->events = std::move(events);
}

MosquittoClient::~MosquittoClient()
{
    // mosq is still null when make() failed to create the library's client.
    if (handle_->mosq)
        mosquitto_destroy(handle_->mosq);
}

Result<std::unique_ptr<MqttClient>> MosquittoClient::make(
    const MqttSettings& settings, MqttEvents events)
{
    initLibrary();
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<MosquittoClient> client(new MosquittoClient(settings, std::move(events)));
    Handle& h = *client->handle_;
    // `true` asks for a clean session: the broker keeps no subscriptions from one connection to
    // the next, so they must be made again after each connect. &h stays valid as the callbacks'
    // pointer when the client changes owner, because the Handle lives on the heap.
    h.mosq = mosquitto_new(settings.clientId.c_str(), true, &h);
    if (!h.mosq)
        return Failure { "cannot make an MQTT client: " + std::string(std::strerror(errno)) };
    if (Result<> set = setOptions(h.mosq, settings); !set)
        return set.failure();
    h.setCallbacks();
    return std::unique_ptr<MqttClient>(std::move(client));
}

Result<> MosquittoClient::open()
{
    Handle& h = *handle_;
    {
        // Leftovers of an earlier connection go first, so that neither its error nor its answer is
        // credited to this one.
        std::lock_guard lock(h.errorMutex);
        h.lastError.clear();
    }
    h.connack.reset();
    // Success means that the connection is open, not that the broker accepted it; that answer
    // arrives through readStep().
    const int rc = mosquitto_connect(
        h.mosq, h.settings.host.c_str(), h.settings.port, h.settings.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
        return Failure { h.reason(rc) };
    return Done {};
}

int MosquittoClient::socket() const
{
    return mosquitto_socket(handle_->mosq);
}

bool MosquittoClient::wantWrite() const
{
    return mosquitto_want_write(handle_->mosq);
}

// A refusal also fails the read itself; the broker's reason is the one that says why.
StepOutcome MosquittoClient::readStep()
{
    Handle& h = *handle_;
    // The connect callback runs inside this call and fills connack, which the exchange then
    // empties, so each answer is reported once. Answer 0 sets `accepted`; answer 5, not
    // authorised, makes the end Refused with the broker's text, replacing whatever end the read
    // itself gave.
    StepOutcome outcome = h.step(mosquitto_loop_read(h.mosq, 1));
    const std::optional<int> answer = std::exchange(h.connack, std::nullopt);
    if (answer == 0)
        outcome.accepted = true;
    else if (answer)
        outcome.ended
            = ConnectionEnd { ConnectionEnd::Cause::Refused, mosquitto_connack_string(*answer) };
    return outcome;
}

StepOutcome MosquittoClient::writeStep()
{
    return handle_->step(mosquitto_loop_write(handle_->mosq, 1));
}

StepOutcome MosquittoClient::keepAliveStep()
{
    return handle_->step(mosquitto_loop_misc(handle_->mosq));
}

namespace {

// Does nothing without a socket. The result of setsockopt is ignored, since without the cork
// packets merely leave one by one. While corked, full segments still go out, and Linux holds a
// partial one for at most 200 ms.
void cork(int fd, int on)
{
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

} // namespace

void MosquittoClient::holdWrites()
{
    cork(socket(), 1);
}

void MosquittoClient::releaseWrites()
{
    cork(socket(), 0);
}

// The id returned is the one the `published` event later carries. Success here says that the
// library took the message, not that the broker has it.
Result<int> MosquittoClient::publish(
    const std::string& topic, std::string_view payload, int qos, Retain retain)
{
    int mid = 0;
    const int rc = mosquitto_publish(handle_->mosq, &mid, topic.c_str(),
        static_cast<int>(payload.size()), payload.data(), qos, retain == Retain::Yes);
    if (rc != MOSQ_ERR_SUCCESS)
        return Failure { mosquitto_strerror(rc) };
    return mid;
}

namespace {

Result<> outcomeOf(int rc)
{
    if (rc != MOSQ_ERR_SUCCESS)
        return Failure { mosquitto_strerror(rc) };
    return Done {};
}

} // namespace

// The id matches the later `subscribed` event; until that comes the broker has not confirmed the
// subscription.
Result<int> MosquittoClient::subscribe(const std::string& pattern, int qos)
{
    int mid = 0;
    const int rc = mosquitto_subscribe(handle_->mosq, &mid, pattern.c_str(), qos);
    if (rc != MOSQ_ERR_SUCCESS)
        return Failure { mosquitto_strerror(rc) };
    return mid;
}

Result<> MosquittoClient::unsubscribe(const std::string& pattern)
{
    // The null drops the request's id: no callback is set for its acknowledgement, so there is
    // nothing to match it with.
    return outcomeOf(mosquitto_unsubscribe(handle_->mosq, nullptr, pattern.c_str()));
}

// After an orderly DISCONNECT the broker discards the will; it publishes the will when a
// connection ends without one.
void MosquittoClient::disconnect()
{
    mosquitto_disconnect(handle_->mosq);
}
