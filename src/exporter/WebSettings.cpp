/*
 * Reads the configuration file up to its size cap, parses it and loads the certificates it names,
 * then hands the result out as const. The first step that fails ends the load with a message that
 * starts with the option and the path.
 */
#include "exporter/WebSettings.h"

#include "service/CappedFile.h"

Result<std::shared_ptr<const WebSettings>> loadWebSettings(const std::string& path)
{
    const std::string prefix = "--web.config.file " + path + ": ";
    const Result<std::string> text = readCappedFile(path, kMaxWebConfigSize);
    if (!text)
        return Failure { prefix + "cannot be read: " + text.message() };
    Result<WebConfig> parsed = parseWebConfig(text.value());
    if (!parsed)
        return Failure { prefix + parsed.message() };
    WebConfig& config = parsed.value();
    auto settings = std::make_shared<WebSettings>(std::move(config.users));
    if (config.tls) {
        // Relative PEM names start from this folder: web.yml gives ".", conf/web.yml gives "conf",
        // and /web.yml an empty string, passed as "/".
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
