// One reading of --web.config.file, ready to serve: TLS, the users, the added headers.
#pragma once

#include "exporter/BasicAuth.h"
#include "exporter/TlsSettings.h"
#include "service/Result.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct WebSettings {
    explicit WebSettings(std::vector<BasicAuthUser> users)
        : auth(std::move(users))
    {
    }
    std::shared_ptr<const TlsSettings> tls; // null: plain HTTP
    BasicAuth auth;
    std::vector<std::pair<std::string, std::string>> headers;
    RateLimitConfig rateLimit; // an interval of 0: no limit
};

// The file read, checked and its certificates loaded; or one line naming the file and what is
// wrong with it.
Result<std::shared_ptr<const WebSettings>> loadWebSettings(const std::string& path);
