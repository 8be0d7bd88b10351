// The App's options on arbitrary bytes, with a fixed Supervisor answer: a configuration with
// devices, or one line naming an option, and never the broker's password in it.
#include "mqtt/AppOptions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kService
    = R"({"result":"ok","data":{"host":"core-mosquitto","port":1883,"ssl":false,)"
      R"("username":"addons","password":"pw-7c1e"}})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const AppConfigResult r = appConfig(text, kService);
    if (!r) {
        const std::string& m = r.message();
        // The password may come back only as the options' own text.
        if (m.empty() || m.find('\n') != std::string::npos
            || (m.find("pw-7c1e") != std::string::npos
                && text.find("pw-7c1e") == std::string_view::npos))
            std::abort();
        return 0;
    }
    if (r.value().config.devices.empty() || r.value().password != "pw-7c1e"
        || r.value().config.broker.host != "core-mosquitto")
        std::abort();
    return 0;
}
