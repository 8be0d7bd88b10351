#include "mqtt/MqttClient.h"

#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>

namespace {

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

struct MqttClient::Handle {
    mosquitto* mosq = nullptr;
    MqttSettings settings;
    MqttEvents events;
    std::mutex errorMutex;
    std::string lastError; // the library's last error log line (TLS failures say why there)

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
};

MqttClient::MqttClient(const MqttSettings& settings, MqttEvents events)
    : handle_(std::make_unique<Handle>())
{
    initLibrary();
    Handle& h = *handle_;
    h.settings = settings;
    h.events = std::move(events);
    h.mosq = mosquitto_new(settings.clientId.c_str(), true, &h);
    if (!h.mosq)
        throw std::runtime_error(
            "cannot make an MQTT client: " + std::string(std::strerror(errno)));
    mosquitto_int_option(h.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // No cap on QoS 1 messages in flight: a cap would let later QoS 0 states overtake configs.
    mosquitto_max_inflight_messages_set(h.mosq, 0);

    const auto check = [](int rc, const char* what) {
        if (rc != MOSQ_ERR_SUCCESS)
            throw std::runtime_error(std::string(what) + ": " + mosquitto_strerror(rc));
    };
    if (!settings.willTopic.empty())
        check(mosquitto_will_set(h.mosq, settings.willTopic.c_str(),
                  static_cast<int>(settings.willPayload.size()), settings.willPayload.data(), 1,
                  true),
            "the last will");
    if (!settings.username.empty())
        check(mosquitto_username_pw_set(h.mosq, settings.username.c_str(),
                  settings.password.empty() ? nullptr : settings.password.c_str()),
            "the user name");
    if (settings.tls) {
        const auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        if (settings.caFile.empty())
            check(mosquitto_int_option(h.mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1), "the system's CAs");
        else
            check(mosquitto_tls_set(h.mosq, settings.caFile.c_str(), nullptr,
                      opt(settings.certFile), opt(settings.keyFile), nullptr),
                "the TLS files");
    }

    mosquitto_log_callback_set(h.mosq, [](mosquitto*, void* obj, int level, const char* text) {
        if (level & MOSQ_LOG_ERR) {
            auto* h = static_cast<Handle*>(obj);
            std::lock_guard lock(h->errorMutex);
            h->lastError = text;
        }
    });
    // A refusal also ends the read step with an error, which gives the link back.
    mosquitto_connect_callback_set(h.mosq, [](mosquitto*, void* obj, int rc) {
        auto* h = static_cast<Handle*>(obj);
        if (rc == 0) {
            if (h->events.connected)
                h->events.connected();
            return;
        }
        if (h->events.refused)
            h->events.refused(mosquitto_connack_string(rc));
    });
    mosquitto_message_callback_set(h.mosq, [](mosquitto*, void* obj, const mosquitto_message* m) {
        auto* h = static_cast<Handle*>(obj);
        if (h->events.message)
            h->events.message(m->topic,
                std::string(
                    static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
                m->retain);
    });
    mosquitto_publish_callback_set(h.mosq, [](mosquitto*, void* obj, int mid) {
        auto* h = static_cast<Handle*>(obj);
        if (h->events.published)
            h->events.published(mid);
    });
}

MqttClient::~MqttClient()
{
    mosquitto_destroy(handle_->mosq);
}

std::string MqttClient::connect()
{
    Handle& h = *handle_;
    {
        std::lock_guard lock(h.errorMutex);
        h.lastError.clear();
    }
    const int rc = mosquitto_connect(
        h.mosq, h.settings.host.c_str(), h.settings.port, h.settings.keepAliveSeconds);
    return rc == MOSQ_ERR_SUCCESS ? std::string() : h.reason(rc);
}

int MqttClient::socket() const
{
    return mosquitto_socket(handle_->mosq);
}

bool MqttClient::wantWrite() const
{
    return mosquitto_want_write(handle_->mosq);
}

std::string MqttClient::readStep()
{
    const int rc = mosquitto_loop_read(handle_->mosq, 1);
    return rc == MOSQ_ERR_SUCCESS ? std::string() : handle_->reason(rc);
}

std::string MqttClient::writeStep()
{
    const int rc = mosquitto_loop_write(handle_->mosq, 1);
    return rc == MOSQ_ERR_SUCCESS ? std::string() : handle_->reason(rc);
}

std::string MqttClient::keepAliveStep()
{
    const int rc = mosquitto_loop_misc(handle_->mosq);
    return rc == MOSQ_ERR_SUCCESS ? std::string() : handle_->reason(rc);
}

void MqttClient::holdWrites(bool hold)
{
    const int fd = socket();
    const int on = hold ? 1 : 0;
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

int MqttClient::publish(const std::string& topic, std::string_view payload, int qos, bool retain)
{
    int mid = 0;
    const int rc = mosquitto_publish(handle_->mosq, &mid, topic.c_str(),
        static_cast<int>(payload.size()), payload.data(), qos, retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

bool MqttClient::subscribe(const std::string& pattern, int qos)
{
    return mosquitto_subscribe(handle_->mosq, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::unsubscribe(const std::string& pattern)
{
    return mosquitto_unsubscribe(handle_->mosq, nullptr, pattern.c_str()) == MOSQ_ERR_SUCCESS;
}

void MqttClient::disconnect()
{
    mosquitto_disconnect(handle_->mosq);
}
