// The connections of one loop of the exporter's server: made, adopted or refused, watched for
// their first bytes, counted as they close.
#include "exporter/FirstBytes.h"
#include "exporter/ServerParts.h"

#include <event2/bufferevent_ssl.h>

using namespace server_tuning;

// Each new connection's buffers, adopted once libevent has given them the socket.
bufferevent* ExporterServer::Loop::makeConnection(event_base* base, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    bufferevent* bev = nullptr;
    if (self->server.sslCtx) {
        SSL* ssl = SSL_new(self->server.sslCtx.get());
        if (!ssl)
            return nullptr;
        bev = bufferevent_openssl_socket_new(
            base, -1, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
        if (bev) {
            bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
            bufferevent_set_max_single_read(bev, kTlsReadBytes);
        }
    } else {
        bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    }
    if (bev) {
        self->accepted.push_back(bev);
        event_active(self->adoptNew.get(), EV_TIMEOUT, 0);
    }
    return bev;
}

// Before the connection's first read: its events become active only after the next poll, and
// this callback's priority comes first.
void ExporterServer::Loop::onAdopt(evutil_socket_t, short, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    for (bufferevent* bev : std::exchange(self->accepted, {}))
        self->adopt(bev);
}

void ExporterServer::Loop::adopt(bufferevent* bev)
{
    bufferevent_data_cb readCb = nullptr;
    bufferevent_data_cb writeCb = nullptr;
    bufferevent_event_cb eventCb = nullptr;
    void* owner = nullptr;
    bufferevent_getcb(bev, &readCb, &writeCb, &eventCb, &owner);
    auto* connection = static_cast<evhttp_connection*>(owner);
    if (!connection)
        return;
    if (server.open.fetch_add(1) >= server.settings.maxConnections) {
        --server.open;
        server.refuseConnection();
        evhttp_connection_free(connection);
        return;
    }
    // Gone while it waited to be accepted: no handshake, no request.
    if (peerClosed(bufferevent_getfd(bev))) {
        --server.open;
        evhttp_connection_free(connection);
        return;
    }
    server.exporter.metrics().connectionOpened();
    FirstBytes* watch = server.sslCtx
        ? FirstBytes::watch(base.get(), connection, bufferevent_getfd(bev),
            server.settings.firstByteTimeout, &onSilent, this)
        : nullptr;
    if (watch)
        evhttp_connection_set_closecb(connection, &Loop::onTlsClosed, watch);
    else
        evhttp_connection_set_closecb(connection, &Loop::onClosed, this);
}

void ExporterServer::Loop::onClosed(evhttp_connection*, void* arg)
{
    auto* self = static_cast<Loop*>(arg);
    --self->server.open;
    self->server.exporter.metrics().connectionClosed();
}

void ExporterServer::Loop::onTlsClosed(evhttp_connection* connection, void* arg)
{
    auto* watch = static_cast<FirstBytes*>(arg);
    void* loop = watch->owner();
    FirstBytes::end(watch);
    onClosed(connection, loop);
}

void ExporterServer::Loop::onSilent(void* arg)
{
    static_cast<Loop*>(arg)->server.exporter.metrics().connectionSilent();
}
