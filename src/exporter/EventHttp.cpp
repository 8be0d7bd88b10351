#include "exporter/EventHttp.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <optional>
#include <poll.h>
#include <string_view>

namespace {

const char* methodName(evhttp_cmd_type command)
{
    switch (command) {
    case EVHTTP_REQ_GET:
        return "GET";
    case EVHTTP_REQ_POST:
        return "POST";
    case EVHTTP_REQ_HEAD:
        return "HEAD";
    case EVHTTP_REQ_PUT:
        return "PUT";
    case EVHTTP_REQ_DELETE:
        return "DELETE";
    case EVHTTP_REQ_OPTIONS:
        return "OPTIONS";
    case EVHTTP_REQ_TRACE:
        return "TRACE";
    case EVHTTP_REQ_CONNECT:
        return "CONNECT";
    case EVHTTP_REQ_PATCH:
        return "PATCH";
    }
    return "?";
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    }
    return "Internal Server Error";
}

std::optional<std::string_view> header(evkeyvalq* headers, const char* name)
{
    if (const char* v = evhttp_find_header(headers, name))
        return std::string_view(v);
    return std::nullopt;
}

std::optional<std::string_view> present(const char* text)
{
    if (!text)
        return std::nullopt;
    return std::string_view(text);
}

} // namespace

IncomingRequest incomingOf(evhttp_request* req)
{
    const evhttp_uri* uri = evhttp_request_get_evhttp_uri(req);
    evkeyvalq* headers = evhttp_request_get_input_headers(req);
    RequestHead head;
    head.method = methodName(evhttp_request_get_command(req));
    head.path = present(uri ? evhttp_uri_get_path(uri) : nullptr);
    head.query = present(uri ? evhttp_uri_get_query(uri) : nullptr);
    head.authorization = header(headers, kAuthorizationHeader);
    head.acceptEncoding = header(headers, kAcceptEncodingHeader);
    head.scrapeTimeout = header(headers, kScrapeTimeoutHeader);
    return readIncoming(head);
}

EventBase newEventBase(int priorities, int oncePerPass)
{
    static const bool threads = evthread_use_pthreads() == 0;
    (void)threads;
    event_config* config = event_config_new();
    if (!config)
        return nullptr;
    // The changelist folds the event changes of one loop pass into one epoll_ctl each: libevent
    // disables and enables a connection's events around every request.
    event_config_set_flag(config, EVENT_BASE_FLAG_EPOLL_USE_CHANGELIST);
    // One start of queued probes a pass: the loop looks at the connections in between.
    event_config_set_max_dispatch_interval(config, nullptr, 1, oncePerPass);
    EventBase base(event_base_new_with_config(config));
    event_config_free(config);
    if (base)
        event_base_priority_init(base.get(), priorities);
    return base;
}

// On the loop's thread.
void send(evhttp_request* req, const Outgoing& out)
{
    evkeyvalq* headers = evhttp_request_get_output_headers(req);
    evhttp_add_header(headers, "Content-Type", out.reply.contentType.c_str());
    if (out.gzip)
        evhttp_add_header(headers, "Content-Encoding", "gzip");
    for (const auto& [name, value] : out.reply.headers)
        evhttp_add_header(headers, name.c_str(), value.c_str());
    evbuffer* body = evbuffer_new();
    // A HEAD answer says how long the body would be, and sends none.
    if (evhttp_request_get_command(req) == EVHTTP_REQ_HEAD)
        evhttp_add_header(headers, "Content-Length", std::to_string(out.reply.body.size()).c_str());
    else
        evbuffer_add(body, out.reply.body.data(), out.reply.body.size());
    evhttp_send_reply(req, out.reply.status, reasonPhrase(out.reply.status), body);
    evbuffer_free(body);
}

// Whether the peer has shut its side: Prometheus does so when its scrape times out, and nobody
// would read an answer.
bool peerClosed(int fd)
{
    if (fd < 0)
        return true;
    pollfd p { fd, POLLRDHUP, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// On the loop's thread, as the request's connection is the loop's.
Client clientOf(evhttp_request* req)
{
    evhttp_connection* connection = evhttp_request_get_connection(req);
    bufferevent* bev = connection ? evhttp_connection_get_bufferevent(connection) : nullptr;
    return bev && !peerClosed(bufferevent_getfd(bev)) ? Client::Waiting : Client::Gone;
}

// The request's connection closed without an answer, the request freed with it.
void closeWithoutAnswer(evhttp_request* req)
{
    if (evhttp_connection* connection = evhttp_request_get_connection(req)) {
        evhttp_connection_free(connection);
        return;
    }
    // Its connection already gone: libevent frees a request answered without one.
    evhttp_send_reply(req, 503, reasonPhrase(503), nullptr);
}

void deliver(evhttp_request* req, const Outgoing& out)
{
    if (out.reply.delivery == Delivery::Close)
        closeWithoutAnswer(req);
    else
        send(req, out);
}

// The client's address, for the brake on wrong passwords.
std::string peerOf(evhttp_request* req)
{
    evhttp_connection* connection = evhttp_request_get_connection(req);
    char* address = nullptr;
    ev_uint16_t port = 0;
    if (connection)
        evhttp_connection_get_peer(connection, &address, &port);
    return address ? address : "";
}
