// One sensor meter poll's fetch over loopback keep-alive: GET of a ~3 KB document with our
// client, with libcurl reusing one easy handle, and the floor: the exact request written and
// exactly the answer's bytes read on a raw socket.
#include "Documents.h"
#include "LoopbackServer.h"
#include "RatioMain.h"
#include "device/HttpClient.h"
#include "device/TcpSocket.h"

#include <curl/curl.h>
#include <poll.h>

namespace {

const std::string& answer()
{
    static const std::string body = meterDocument3k();
    static const std::string a = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    return a;
}

LoopbackServer& server()
{
    static LoopbackServer s(answer());
    return s;
}

void BM_Fetch_Ours(benchmark::State& state)
{
    HttpClient client;
    client.setHost("127.0.0.1");
    client.setPort(server().port());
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
    const std::string url = "http://127.0.0.1:" + std::to_string(server().port()) + "/xml";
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
    auto sock = TcpSocket::connect(addr, server().port(), -1);
    HttpClient forRequest;
    forRequest.setHost("127.0.0.1");
    const std::string request = forRequest.requestFor("/xml");
    std::string buf(answer().size(), '\0');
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
    server();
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
