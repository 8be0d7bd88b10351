// quorix4600-healthcheck [ADDR:PORT [PATH]]: exits 0 when a GET of PATH (default /metrics)
// answers 200 within kTimeoutMs, else 1 with the reason on stderr. The images' HEALTHCHECK: they
// hold no shell and no curl. Without arguments the address is $QUORIX4600_HEALTHCHECK, so that a
// container given another --listen can say where its health is asked.
#include "HttpGet.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kTimeoutMs = 3000;
constexpr const char* kDefaultAddress = "127.0.0.1:9746";

} // namespace

int main(int argc, char** argv)
{
    if (argc > 3) {
        std::fprintf(stderr, "usage: %s [ADDR:PORT [PATH]]\n", argv[0]);
        return 2;
    }
    const char* env = std::getenv("QUORIX4600_HEALTHCHECK");
    const std::string where = argc >= 2 ? argv[1] : env && *env ? env : kDefaultAddress;
    std::string address;
    uint16_t port = 0;
    if (!load::parseHostPort(where, address, port)) {
        std::fprintf(stderr, "%s: '%s' is not IPV4:PORT\n", argv[0], where.c_str());
        return 2;
    }
    const load::HttpAnswer a
        = load::httpGet(address, port, argc == 3 ? argv[2] : "/metrics", kTimeoutMs);
    if (a.status == 200)
        return 0;
    std::fprintf(stderr, "%s: %s\n", argv[0],
        a.status ? ("status " + std::to_string(a.status)).c_str() : a.error.c_str());
    return 1;
}
