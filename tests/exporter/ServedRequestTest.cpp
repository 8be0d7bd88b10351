// A request from its arrival to its answer: the settings and the password check it came in with
// answer it, and its body goes plain when gzip fails.
#include "exporter/ServedRequest.h"

#include "exporter/BcryptSupport.h"

#include <gtest/gtest.h>

namespace {

// bcrypt reads 72 bytes of a password: every password that starts with these passes.
const std::string kLongPassword(72, 'p');

// Leaves `in.gzip` untouched, so a test that wants a compressed answer sets it on the result. A
// nullopt authorization stands for a request without the header.
IncomingRequest get(const std::string& path, std::optional<std::string> authorization)
{
    IncomingRequest in;
    in.method = "GET";
    in.path = path;
    in.authorization = std::move(authorization);
    return in;
}

// Each call builds separate settings with an empty memory of checked pairs, even for a hash used
// before. The one header tells in an answer which settings produced it.
std::shared_ptr<WebSettings> settings(const std::string& hash, const std::string& frameOptions)
{
    auto web = std::make_shared<WebSettings>(std::vector<BasicAuthUser> { { "prometheus", hash } });
    web->headers.emplace_back("X-Frame-Options", frameOptions);
    return web;
}

// Stands in for `gzipCompress` as the third argument of `respond`; nullopt is how a compressor
// reports failure.
std::optional<std::string> failingGzip(const std::string&)
{
    return std::nullopt;
}

// One exporter with the default configuration, built on first use and shared by the tests here, so
// none of them may count on it being untouched.
Exporter& exporter()
{
    static Exporter e { ExporterConfig {} };
    return e;
}

} // namespace

TEST(ServedRequestTest, ARequestIsAnsweredWithTheSettingsItCameInWith)
{
    const std::string hash = bcryptOf(kLongPassword);
    const std::string pair = basicAuthorization("prometheus", kLongPassword);
    const auto before = settings(hash, "deny");
    // This call does the bcrypt and leaves the pair remembered in `before`; without it `admit`
    // would return NeedsBcrypt instead of Passes.
    ASSERT_TRUE(before->auth.allows(pair));
    const ServedRequest request = admit(get("/-/healthy", pair), before);
    ASSERT_EQ(request.auth, AuthCheck::Passes);

    // A reload after it came in: the new settings have not seen the pair, and would need a bcrypt.
    const auto after = settings(hash, "sameorigin");
    EXPECT_EQ(admit(get("/-/healthy", pair), after).auth, AuthCheck::NeedsBcrypt);
    // `respond` is given no settings: it finds them in the request, which is why the "deny" of
    // `before` is expected below and not "sameorigin".
    const Outgoing out = respond(exporter(), request);
    EXPECT_EQ(out.reply.status, 200);
    EXPECT_EQ(out.reply.body, "OK\n");
    EXPECT_EQ(out.reply.headers,
        (std::vector<std::pair<std::string, std::string>> { { "X-Frame-Options", "deny" } }));
    // Had `respond` checked the password against `after`, the pair would be remembered there by
    // now.
    EXPECT_FALSE(after->auth.answersAtOnce(pair));
}

TEST(ServedRequestTest, APairForgottenAfterItsRequestCameInCostsNoBcrypt)
{
    const auto web = settings(bcryptOf(kLongPassword), "deny");
    const std::string pair = basicAuthorization("prometheus", kLongPassword);
    ASSERT_TRUE(web->auth.allows(pair));
    // The verdict is stored in the request here, while the pair is still remembered; the loop
    // below then takes that memory away.
    const ServedRequest request = admit(get("/-/healthy", pair), web);
    ASSERT_EQ(request.auth, AuthCheck::Passes);

    // Other pairs that pass, until the remembered ones are forgotten all at once.
    for (size_t i = 0; web->auth.answersAtOnce(pair); ++i) {
        // Ends the loop with a failure if the memory grows past its bound without ever being
        // emptied.
        ASSERT_LE(i, BasicAuth::kMaxRemembered);
        // The number lands after byte 72, so bcrypt sees the same password and the one hash
        // accepts it, while the header differs and fills a new place in the memory.
        ASSERT_TRUE(
            web->auth.allows(basicAuthorization("prometheus", kLongPassword + std::to_string(i))));
    }
    EXPECT_EQ(respond(exporter(), request).reply.status, 200);
    // A bcrypt in respond would have remembered the pair again, on the loop.
    EXPECT_FALSE(web->auth.answersAtOnce(pair));
}

TEST(ServedRequestTest, ThePasswordCheckIsTheOneMadeOnArrival)
{
    const auto web = settings(bcryptOf("s3cret"), "deny");
    // The order of the rows matters, since they share one `web`: the fifth is checked by bcrypt in
    // `respond` and remembered, so the sixth, the same header, already passes on arrival. An
    // unknown user gets NeedsBcrypt like a wrong password; only a header without a Basic pair
    // fails at once.
    const struct {
        std::optional<std::string> authorization;
        AuthCheck onArrival;
        int status;
    } cases[] = {
        { std::nullopt, AuthCheck::Fails, 401 }, { "Bearer x", AuthCheck::Fails, 401 },
        { basicAuthorization("prometheus", "S3cret"), AuthCheck::NeedsBcrypt, 401 },
        { basicAuthorization("nobody", "s3cret"), AuthCheck::NeedsBcrypt, 401 },
        { basicAuthorization("prometheus", "s3cret"), AuthCheck::NeedsBcrypt, 200 },
        { basicAuthorization("prometheus", "s3cret"), AuthCheck::Passes, 200 }, // now remembered
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authorization.value_or("(none)"));
        const ServedRequest request = admit(get("/-/healthy", c.authorization), web);
        EXPECT_EQ(request.auth, c.onArrival);
        const Outgoing out = respond(exporter(), request);
        EXPECT_EQ(out.reply.status, c.status);
        const bool challenged
            = std::find(out.reply.headers.begin(), out.reply.headers.end(),
                  std::pair<std::string, std::string>("WWW-Authenticate", "Basic"))
            != out.reply.headers.end();
        EXPECT_EQ(challenged, c.status == 401);
    }
    // With no users configured there is nothing to check, so a request without a header passes.
    const auto open = std::make_shared<WebSettings>(std::vector<BasicAuthUser> {});
    EXPECT_EQ(admit(get("/-/healthy", std::nullopt), open).auth, AuthCheck::Passes);
}

TEST(ServedRequestTest, ABodyThatFailsToCompressGoesPlainAndSaysSo)
{
    const auto open = std::make_shared<WebSettings>(std::vector<BasicAuthUser> {});
    // The second row has a client that takes gzip but a compressor that fails; the third has a
    // working compressor that must stay unused because the client did not ask.
    const struct {
        bool takesGzip;
        GzipCompressor gzip;
        bool compressed;
    } cases[] = {
        { true, gzipCompress, true },
        { true, failingGzip, false },
        { false, gzipCompress, false },
    };
    for (const auto& c : cases) {
        IncomingRequest in = get("/metrics", std::nullopt);
        in.gzip = c.takesGzip;
        const Outgoing out = respond(exporter(), admit(std::move(in), open), c.gzip);
        EXPECT_EQ(out.gzip, c.compressed);
        // The metric's name can be read only in a plain body, so it must be found exactly when
        // `compressed` is false.
        EXPECT_EQ(
            out.reply.body.find("quorix_exporter_build_info") != std::string::npos, !c.compressed);
        EXPECT_EQ(out.reply.body.rfind("\x1f\x8b", 0) == 0, c.compressed); // gzip's magic
    }
}
