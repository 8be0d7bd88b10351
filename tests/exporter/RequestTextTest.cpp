// The request's text as the exporter reads it: decoding, parameters, the encodings a client takes.
#include "exporter/RequestText.h"

#include <gtest/gtest.h>

using Params = std::map<std::string, std::string>;

namespace {

// Builds a request head from its three text parts and leaves the headers unset, so rows can tell
// an absent path or query from an empty one.
RequestHead head(std::string_view method, std::optional<std::string_view> path,
    std::optional<std::string_view> query)
{
    RequestHead h;
    h.method = method;
    h.path = path;
    h.query = query;
    return h;
}

} // namespace

// Both decoders share the escape rules and differ in the plus sign, which becomes a blank only in
// a query. An escaped plus, %2B, stays a plus there too, so decoded characters aren't looked at
// again.
TEST(RequestTextTest, PercentEscapesDecodeAndMalformedOnesStayAsTheyAre)
{
    // A malformed escape gives up only its percent sign, and reading goes on with the next
    // character: in "%4%41" the first % and the 4 stay, %41 becomes A, and the resulting "%4A"
    // isn't decoded a second time. The NUL row needs std::string(1, '\0'), as a literal would end
    // before it.
    const struct {
        std::string text;
        std::string path; // pathDecoded
        std::string query; // queryDecoded
    } cases[] = {
        { "", "", "" },
        { "/probe", "/probe", "/probe" },
        { "127.0.0.1%3A8080", "127.0.0.1:8080", "127.0.0.1:8080" },
        { "%2f%2F", "//", "//" },
        { "a+b", "a+b", "a b" },
        { "a%2Bb", "a+b", "a+b" },
        { "%20+%20", " + ", "   " },
        { "%", "%", "%" },
        { "%4", "%4", "%4" },
        { "%41", "A", "A" },
        { "x%41", "xA", "xA" },
        { "%G1", "%G1", "%G1" },
        { "%1G", "%1G", "%1G" },
        { "%%41", "%A", "%A" },
        { "%4%41", "%4A", "%4A" },
        { "%00", std::string(1, '\0'), std::string(1, '\0') },
        { "%e9", "\xe9", "\xe9" },
        { "%C3%A9", "\xc3\xa9", "\xc3\xa9" },
        { "100%", "100%", "100%" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathDecoded(c.text), c.path) << c.text;
        EXPECT_EQ(queryDecoded(c.text), c.query) << c.text;
    }
}

// The query is split at & and at the first = before anything is decoded, so %26 and %3D can stand
// inside a value. Names are compared after decoding: "t%61rget=2" is a second target and loses to
// the first.
TEST(RequestTextTest, QueryParametersKeepTheFirstValueOfEachName)
{
    // Empty pieces between ampersands vanish, but "=x" gives a parameter with an empty name. A
    // name without = gets an empty value, and that already counts as its first value: in
    // "debug&debug=true" the later true is dropped.
    const struct {
        std::string query;
        Params params;
    } cases[] = {
        { "", {} },
        { "target=10.0.0.1", { { "target", "10.0.0.1" } } },
        { "target=10.0.0.1&device=meter", { { "target", "10.0.0.1" }, { "device", "meter" } } },
        { "device=meter&device=rf", { { "device", "meter" } } },
        { "device=&device=rf", { { "device", "" } } },
        { "debug", { { "debug", "" } } },
        { "debug&debug=true", { { "debug", "" } } },
        { "&&a=1&&", { { "a", "1" } } },
        { "=x", { { "", "x" } } },
        { "a=1=2", { { "a", "1=2" } } },
        { "a+b=c+d", { { "a b", "c d" } } },
        { "t%61rget=x", { { "target", "x" } } },
        { "target=a%26b&x=%3D", { { "target", "a&b" }, { "x", "=" } } },
        { "target=%zz", { { "target", "%zz" } } },
        { "target=1&t%61rget=2", { { "target", "1" } } },
        { "a=%", { { "a", "%" } } },
        { " a = b ", { { " a ", " b " } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(queryParameters(c.query), c.params) << c.query;
}

// Compression is chosen only when the client names gzip or x-gzip in lower case; a bare * isn't
// enough.
TEST(RequestTextTest, GzipIsTakenWhenNamedWithAWeightAboveZero)
{
    // A weight is zero however it is written, be it 0, 0. or 0.000, while 0.001 is enough to
    // accept. An empty or unknown parameter after the semicolon leaves the coding accepted.
    const struct {
        std::optional<std::string_view> acceptEncoding;
        bool gzip;
    } cases[] = {
        { std::nullopt, false },
        { "", false },
        { " ", false },
        { ",", false },
        { "gzip", true },
        { "x-gzip", true },
        { "GZIP", false },
        { "gzip2", false },
        { "br", false },
        { "identity", false },
        { "*", false },
        { "deflate, gzip", true },
        { "deflate,gzip", true },
        { "  gzip  ", true },
        { "gzip ;q=1", true },
        { "gzip;q=0.5", true },
        { "deflate, gzip;q=0.5", true },
        { "gzip;q=1.0", true },
        { "gzip;q=0.001", true },
        { "gzip;q=0", false },
        { "gzip; q=0", false },
        { "gzip;q=0.", false },
        { "gzip;q=0.000", false },
        { "x-gzip;q=0", false },
        { "br;q=0, gzip", true },
        { "gzip;q=0, x-gzip", false }, // the first that names gzip decides
        { "gzip;", true },
        { "gzip;level=9", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceptsGzip(c.acceptEncoding), c.gzip)
            << (c.acceptEncoding ? std::string(*c.acceptEncoding) : "(none)");
}

// Ties the pieces together: the path is decoded by the path rules, so its plus stays, and the
// query by the query rules. An absent or empty path becomes "/".
TEST(RequestTextTest, AHeadBecomesTheRequestAWorkerReads)
{
    const struct {
        RequestHead head;
        std::string path;
        Params params;
    } cases[] = {
        { head("GET", std::nullopt, std::nullopt), "/", {} },
        { head("GET", "", std::nullopt), "/", {} },
        { head("GET", "/probe", "target=a+b&target=c"), "/probe", { { "target", "a b" } } },
        { head("GET", "/a+b%20c", std::nullopt), "/a+b c", {} },
        { head("HEAD", "/%2Dhealthy", ""), "/-healthy", {} },
    };
    for (const auto& c : cases) {
        const IncomingRequest in = readIncoming(c.head);
        EXPECT_EQ(in.method, c.head.method);
        EXPECT_EQ(in.path, c.path);
        EXPECT_EQ(in.params, c.params);
        // Headers that weren't sent must stay unset and not turn into empty strings.
        EXPECT_FALSE(in.authorization);
        EXPECT_FALSE(in.scrapeTimeout);
        EXPECT_FALSE(in.gzip);
    }

    // The same head is used twice, first with filled headers and then with two of them emptied.
    RequestHead withHeaders = head("GET", "/metrics", std::nullopt);
    withHeaders.authorization = "Basic x";
    withHeaders.acceptEncoding = "x-gzip";
    withHeaders.scrapeTimeout = "9.5";
    const IncomingRequest in = readIncoming(withHeaders);
    EXPECT_EQ(in.authorization, "Basic x");
    EXPECT_EQ(in.scrapeTimeout, "9.5");
    EXPECT_TRUE(in.gzip);
    withHeaders.authorization = "";
    withHeaders.scrapeTimeout = "";
    // An unset optional doesn't compare equal to "", so this tells an empty header from a missing
    // one.
    EXPECT_EQ(readIncoming(withHeaders).authorization, ""); // given, though empty
    EXPECT_EQ(readIncoming(withHeaders).scrapeTimeout, "");
}
