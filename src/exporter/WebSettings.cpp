#include "exporter/WebSettings.h"

#include <fstream>
#include <sstream>

Result<std::shared_ptr<const WebSettings>> loadWebSettings(const std::string& path)
{
    const std::string prefix = "--web.config.file " + path + ": ";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Failure { prefix + "cannot be read" };
    std::string text;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxWebConfigSize)
            return Failure { prefix + "is larger than " + std::to_string(kMaxWebConfigSize)
                + " bytes" };
    }
    auto parsed = parseWebConfig(text);
    if (auto* error = std::get_if<std::string>(&parsed))
        return Failure { prefix + *error };
    WebConfig& config = std::get<WebConfig>(parsed);
    auto settings = std::make_shared<WebSettings>(std::move(config.users));
    if (config.tls) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
        Result<std::shared_ptr<const TlsSettings>> tls
            = TlsSettings::load(*config.tls, folder.empty() ? "/" : folder);
        if (!tls)
            return Failure { prefix + tls.message() };
        settings->tls = std::move(tls).value();
    }
    settings->headers = std::move(config.headers);
    settings->rateLimit = config.rateLimit;
    return std::shared_ptr<const WebSettings>(std::move(settings));
}
