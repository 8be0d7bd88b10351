/*
 * Tries a connection to a given host and words the failure message. A successful test leaves the
 * connection open in the client but sets neither panel flag.
 */
#include "device/DeviceConnections.h"

#include "device/HttpClient.h"

bool Connected4600RF = false;
bool ConnectedQuorix4600 = false;

void resetConnectionState()
{
    Connected4600RF = false;
    ConnectedQuorix4600 = false;
}

bool testConnection(HttpClient& client, const std::string& host)
{
    client.setHost(host);
    try {
        client.connect();
        return client.connected();
    } catch (...) {
        return false;
    }
}

std::string connectionFailureText(const std::string& device, const std::string& host)
{
    return "connection to " + device + ":" + host + " not possible";
}
