// A request's text on any bytes: one line each for the method, path, query, Authorization,
// Accept-Encoding and scrape time-out (a line not there is a part not sent). The readers never
// crash or hang, and keep their promises.
#include "exporter/RequestText.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Every byte as %XX, which decodes back to the text whatever it holds.
std::string escapedAll(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (size_t start = 0; start <= text.size() && lines.size() < 6;) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto line = [&](size_t i) {
        return i < lines.size() ? std::optional<std::string_view>(lines[i]) : std::nullopt;
    };

    for (const std::string_view part : lines) {
        require(pathDecoded(part).size() <= part.size());
        require(queryDecoded(part).size() == pathDecoded(part).size());
        require(pathDecoded(escapedAll(part)) == part);
        require(queryDecoded(escapedAll(part)) == part);
        if (part.find('%') == std::string_view::npos)
            require(pathDecoded(part) == part);
        for (const auto& [name, value] : queryParameters(part))
            require(name.size() + value.size() <= part.size());
        if (acceptsGzip(part))
            require(part.find("gzip") != std::string_view::npos);
    }

    RequestHead head;
    head.method = lines[0];
    head.path = line(1);
    head.query = line(2);
    head.authorization = line(3);
    head.acceptEncoding = line(4);
    head.scrapeTimeout = line(5);
    const IncomingRequest in = readIncoming(head);
    require(in.method == lines[0]);
    require(!in.path.empty());
    require(in.authorization.has_value() == head.authorization.has_value());
    require(in.scrapeTimeout.has_value() == head.scrapeTimeout.has_value());
    require(in.gzip == acceptsGzip(head.acceptEncoding));
    return 0;
}
