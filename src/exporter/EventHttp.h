// The libevent side of one request of the exporter's server: its head read, its answer sent or
// its connection closed without one, its client's state; and the objects libevent and OpenSSL
// free by functions of their own. On the loop's thread that holds the request.
#pragma once

#include "exporter/ServedRequest.h"

#include <event2/event.h>
#include <event2/http.h>
#include <memory>
#include <openssl/ssl.h>
#include <string>

// libevent's and OpenSSL's objects, each freed by its own function.
template <auto Free> struct FreedBy {
    template <typename T> void operator()(T* object) const { Free(object); }
};
using EventBase = std::unique_ptr<event_base, FreedBy<event_base_free>>;
using Event = std::unique_ptr<event, FreedBy<event_free>>;
using Http = std::unique_ptr<evhttp, FreedBy<evhttp_free>>;
using SslContext = std::unique_ptr<SSL_CTX, FreedBy<SSL_CTX_free>>;

// A loop's event base with `priorities` priorities, whose last runs once a pass.
EventBase newEventBase(int priorities, int oncePerPass);

IncomingRequest incomingOf(evhttp_request* req);
// The answer, or the connection closed without one when the answer says so.
void deliver(evhttp_request* req, const Outgoing& out);
void send(evhttp_request* req, const Outgoing& out);
// The request's connection closed without an answer, the request freed with it.
void closeWithoutAnswer(evhttp_request* req);
// Whether the peer has shut its side: Prometheus does so when its scrape times out, and nobody
// would read an answer.
bool peerClosed(int fd);
Client clientOf(evhttp_request* req);
// The client's address, for the brake on wrong passwords.
std::string peerOf(evhttp_request* req);
