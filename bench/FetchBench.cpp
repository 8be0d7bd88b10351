// One sensor meter poll's fetch over loopback keep-alive: GET of a ~3 KB document with our
// client, with libcurl reusing one easy handle, and the floor: the exact request written and
// exactly the answer's bytes read on a raw socket, with a poll before each read.
#include "LoopbackServer.h"
#include "RatioMain.h"
#include "device/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void BM_Fetch_Ours(benchmark::State& state)
{
    HttpClient client;
    client.setHost("127.0.0.1");
    client.setPort(meterServer3k().port());
    client.connect();
    for (auto _ : state) {
        std::string body = client.get("http://127.0.0.1/xml");
        benchmark::DoNotOptimize(body);
    }
}

size_t collect(char* data, size_t size, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void BM_Fetch_Libcurl(benchmark::State& state)
{
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(meterServer3k().port()) + "/xml";
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK) {
            state.SkipWithError("curl failed");
            break;
        }
        benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(curl);
}

void BM_Fetch_RawSocketFloor(benchmark::State& state)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(meterServer3k().port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    HttpClient forRequest;
    forRequest.setHost("127.0.0.1");
    const std::string request = forRequest.requestFor("/xml");
    std::string buf(meterServer3k().answer().size(), '\0');
    // The system calls themselves, so that the floor does not move with the client's socket: one
    // send, a poll for the answer, and as many reads as the answer needs.
    for (auto _ : state) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL)
            != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("send failed");
            break;
        }
        size_t got = 0;
        while (got < buf.size()) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 5000) != 1) {
                state.SkipWithError("no answer");
                return;
            }
            const ssize_t n = ::recv(fd, buf.data() + got, buf.size() - got, 0);
            if (n <= 0) {
                state.SkipWithError("closed");
                return;
            }
            got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(buf);
    }
}

BENCHMARK(BM_Fetch_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fetch_Libcurl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fetch_RawSocketFloor)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    meterServer3k();
    const int rc = runWithRatios(argc, argv,
        {
            { "fetch of a 3 KB document: ours / libcurl", "BM_Fetch_Ours", "BM_Fetch_Libcurl",
                1.0 },
            { "fetch of a 3 KB document: ours / raw socket floor", "BM_Fetch_Ours",
                "BM_Fetch_RawSocketFloor", 1.05 },
        });
    curl_global_cleanup();
    return rc;
}
