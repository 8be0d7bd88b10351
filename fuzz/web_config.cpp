// The web configuration reader on any bytes: it returns a configuration or one line, and never
// crashes, hangs or lets a value break its promises.
#include "exporter/WebConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parseWebConfig(text);
    if (!parsed) {
        require(!parsed.message().empty());
        require(parsed.message().find_first_of("\r\n") == std::string::npos);
        return 0;
    }
    const WebConfig& config = parsed.value();
    if (config.tls) {
        require(!config.tls->cert.empty() && !config.tls->key.empty());
        require(config.tls->minVersion <= config.tls->maxVersion);
    }
    for (const BasicAuthUser& user : config.users) {
        require(!user.name.empty() && user.name.find(':') == std::string::npos);
        require(user.hash.size() == 60 && user.hash.rfind("$2", 0) == 0);
    }
    for (const auto& [name, value] : config.headers)
        require(value.find_first_of("\r\n") == std::string::npos);
    return 0;
}
