// The connect/disconnect toggle of the two device panels and the module state it keeps.
#pragma once

#include <string>

class HttpClient;

// The only record of whether a panel is connected; polling errors do not change them.
extern bool Connected4600RF;
extern bool ConnectedQuorix4600;

void resetConnectionState();

// Stores `host` in the client and opens a connection to it; true when it is open. The errors of
// the attempt are swallowed: the caller reports the failure with its own message.
bool testConnection(HttpClient& client, const std::string& host);

// The poll routines the timers call.
void Read4600RF();
void ReadQuorix4600();
