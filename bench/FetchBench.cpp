// One sensor meter poll's fetch over loopback keep-alive: GET of a ~3 KB document with our
// client, with libcurl reusing one easy handle, and the floor: the exact request written and
// exactly the answer's bytes read on a raw socket.
#include "LoopbackServer.h"
#include "RatioMain.h"
#include "device/HttpClient.h"
#include "device/TcpSocket.h"

#include <curl/curl.h>
#include <poll.h>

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
    in_addr addr {};
    addr.s_addr = htonl(INADDR_LOOPBACK);
    auto sock = TcpSocket::connect(addr, meterServer3k().port(), -1);
    HttpClient forRequest;
    forRequest.setHost("127.0.0.1");
    const std::string request = forRequest.requestFor("/xml");
    std::string buf(meterServer3k().answer().size(), '\0');
    for (auto _ : state) {
        sock->writeAll(request, 5000);
        size_t got = 0;
        while (got < buf.size())
            got += sock->read(buf.data() + got, buf.size() - got, 5000);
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
                "BM_Fetch_RawSocketFloor", 1.2 },
        });
    curl_global_cleanup();
    return rc;
}
