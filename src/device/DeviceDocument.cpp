#include "device/DeviceDocument.h"

#include "device/HttpClient.h"

#include <cstring>

std::string DeviceXml;
std::string DeviceUrl;

void FetchDeviceXml(HttpClient& client)
{
    DeviceUrl = "http://" + client.host() + kDevicePath;
    DeviceXml = client.get(DeviceUrl);
}

namespace {

// memmem rather than std::string::find: in markup '<' is everywhere, and find stops at each one.
size_t findFrom0(std::string_view hay, const char* needle, size_t len)
{
    const void* hit = ::memmem(hay.data(), hay.size(), needle, len);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}

} // namespace

std::string GetTagValue(std::string_view document, std::string_view tag)
{
    char stackBuf[64];
    std::string heapBuf;
    const size_t need = tag.size() + 3;
    char* buf = stackBuf;
    if (need > sizeof stackBuf) {
        heapBuf.resize(need);
        buf = heapBuf.data();
    }
    // "</tag>" in buf; "<tag>" is buf+1 with its first byte overwritten by '<'.
    buf[0] = '<';
    buf[1] = '/';
    std::memcpy(buf + 2, tag.data(), tag.size());
    buf[need - 1] = '>';
    const size_t q = findFrom0(document, buf, need);
    if (q == std::string_view::npos)
        return {};
    buf[1] = '<';
    // The close tag is searched from the start, not after the open tag: a close tag before
    // the open one yields nothing.
    const size_t p = findFrom0(document, buf + 1, need - 1);
    if (p == std::string_view::npos)
        return {};
    const size_t start = p + tag.size() + 2;
    if (q <= start)
        return {};
    return std::string(document.substr(start, q - start));
}

std::string GetTagValue(const std::string& tag) { return GetTagValue(DeviceXml, tag); }
