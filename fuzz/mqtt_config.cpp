// The bridge's configuration reader on arbitrary bytes: a configuration whose values keep their
// ranges, or one error of one line that names the file and a line of it.
#include "mqtt/Config.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ConfigResult result = parseConfig(text, "f.conf");
    if (!result) {
        const std::string& m = result.message();
        if (m.rfind("f.conf:", 0) != 0 || m.find('\n') != std::string::npos)
            std::abort();
        int line = 0;
        const auto r = std::from_chars(m.data() + 7, m.data() + m.size(), line);
        const long lines = std::count(text.begin(), text.end(), '\n') + 1;
        if (r.ec == std::errc() && (line < 1 || line > lines))
            std::abort();
        return 0;
    }
    const BridgeConfig& c = result.value();
    if (c.devices.empty() || c.interval < kMinInterval || c.interval > kMaxInterval
        || c.heartbeat < c.interval || c.offlineAfter < 1 || c.baseTopic.empty()
        || c.broker.host.empty() || c.broker.port == 0)
        std::abort();
    for (const DeviceConfig& d : c.devices) {
        if (d.id.empty() || d.id.size() > kMaxDeviceIdLength || d.host.empty() || d.name.empty()
            || d.port == 0)
            std::abort();
        for (char ch : d.id) {
            if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-'))
                std::abort();
        }
    }
    return 0;
}
