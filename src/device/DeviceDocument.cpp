#include "device/DeviceDocument.h"

#include "device/HttpClient.h"
#include "device/Memmem.h"

#include <cstring>

std::string DeviceXml;
std::string DeviceUrl;

Fetched FetchDeviceXml(HttpClient& client)
{
    DeviceUrl = "http://" + client.host() + kDevicePath;
    DeviceXml = client.get(DeviceUrl);
    return DeviceXml.empty() ? Fetched::EmptyBody : Fetched::Document;
}

std::string GetTagValue(std::string_view document, std::string_view tag)
{
    // One pass over the occurrences of "tag>" finds both "<tag>" (preceded by '<') and "</tag>"
    // (preceded by "</"), each the first of its kind from the start: the same pair as two
    // searches from the start, with half the scanning. A close tag before any open tag means an
    // empty value, so the scan stops there.
    char stackBuf[64];
    std::string heapBuf;
    const size_t needleSize = tag.size() + 1;
    char* needle = stackBuf;
    if (needleSize > sizeof stackBuf) {
        heapBuf.resize(needleSize);
        needle = heapBuf.data();
    }
    std::memcpy(needle, tag.data(), tag.size());
    needle[tag.size()] = '>';

    const char* const data = document.data();
    const size_t size = document.size();
    size_t open = std::string_view::npos;
    size_t from = 0;
    while (from < size) {
        const void* hit = ::memmem(data + from, size - from, needle, needleSize);
        if (!hit)
            return {};
        const size_t j = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (open == std::string_view::npos && j >= 1 && data[j - 1] == '<') {
            open = j - 1;
        } else if (j >= 2 && data[j - 1] == '/' && data[j - 2] == '<') {
            if (open == std::string_view::npos)
                return {};
            const size_t close = j - 2;
            const size_t start = open + tag.size() + 2;
            return close <= start ? std::string()
                                  : std::string(document.substr(start, close - start));
        }
        from = j + 1;
    }
    return {};
}

std::string GetTagValue(const std::string& tag)
{
    return GetTagValue(DeviceXml, tag);
}
