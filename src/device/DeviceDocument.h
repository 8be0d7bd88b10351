// The device document of the last poll and the look-up of values in it by tag name.
#pragma once

#include <string>
#include <string_view>

class HttpClient;

inline constexpr const char* kDevicePath = "/xml";

// Shared by both panels: every poll replaces it whole before reading from it.
extern std::string DeviceXml;
extern std::string DeviceUrl;

enum class Fetched { Document, EmptyBody };

// DeviceXml := the body of GET http://<client host>/xml, and whether it was empty. On an error
// it keeps the previous document and the error goes on to the caller.
Fetched FetchDeviceXml(HttpClient& client);

// The text between the first "<tag>" and the first "</tag>" of DeviceXml, or "" when either is
// missing or the close tag comes first. Copied verbatim; never fails.
std::string GetTagValue(const std::string& tag);
std::string GetTagValue(std::string_view document, std::string_view tag);
