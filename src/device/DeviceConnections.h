// The connection state of the two device panels and the connection test of a click.
#pragma once

#include <string>

class HttpClient;

// The only record of whether a panel is connected; polling errors do not change them.
extern bool Connected4600RF;
extern bool ConnectedQuorix4600;

void resetConnectionState();

// Stores `host` in the client and opens a connection to it, waiting at most the client's connect
// time-out; true when it is open. The errors of the attempt are swallowed: the caller reports the
// failure with its own message.
bool testConnection(HttpClient& client, const std::string& host);

// "connection to <device>:<host> not possible", the host as it was tried.
std::string connectionFailureText(const std::string& device, const std::string& host);
