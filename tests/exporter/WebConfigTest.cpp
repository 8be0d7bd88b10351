// The web configuration file: every key the exporter toolkit documents, read or refused with a
// line that says which; the basic authentication it sets up, its rate limit, and the brake on
// wrong passwords.
#include "exporter/WebConfig.h"

#include "exporter/AuthBrake.h"
#include "exporter/BasicAuth.h"
#include "exporter/BcryptSupport.h"
#include "exporter/RateLimiter.h"

#include <gtest/gtest.h>

namespace {

// Used where a row needs a well-formed hash, so that a refusal can only come from the user name or
// the repeated key beside it. No password is checked against it; the BasicAuth test makes its own
// hashes.
const std::string kHash = "$2y$04$Q6nGeOL2JsWx/2I6n6eWc.nSs6zMlKTDOr7PNFnM.S9/xcZnqFLKS";

} // namespace

TEST(WebConfigTest, EveryKeyIsReadAsTheToolkitMeansIt)
{
    const auto parsed = parseWebConfig(R"(
tls_server_config:
  cert_file: cert.pem
  key_file: /etc/x/key.pem
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.pem
  min_version: TLS13
  max_version: TLS13
  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]
  prefer_server_cipher_suites: false
  curve_preferences: [X25519, CurveP256]
http_server_config:
  http2: false
  headers:
    X-Frame-Options: deny
    Strict-Transport-Security: max-age=31536000
basic_auth_users:
  prometheus: )"
        + kHash + "\n");
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    const WebConfig& c = parsed.value();
    ASSERT_TRUE(c.tls);
    // Paths come out as written; a relative one is resolved later, by `TlsSettings::load`.
    EXPECT_EQ(c.tls->cert.file, "cert.pem");
    EXPECT_EQ(c.tls->key.file, "/etc/x/key.pem");
    EXPECT_EQ(c.tls->clientCa.file, "ca.pem");
    EXPECT_EQ(c.tls->clientAuth, ClientAuth::RequireAndVerifyClientCert);
    EXPECT_EQ(c.tls->minVersion, TlsVersion::Tls13);
    EXPECT_EQ(
        c.tls->cipherSuites, std::vector<std::string> { "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" });
    EXPECT_FALSE(c.tls->preferServerCipherSuites);
    // The toolkit's CurveP256 is stored as "P-256", while X25519 keeps its name.
    EXPECT_EQ(c.tls->curves, (std::vector<std::string> { "X25519", "P-256" }));
    // Compared as a sequence, so the headers must keep the order of the file.
    EXPECT_EQ(c.headers,
        (decltype(c.headers) {
            { "X-Frame-Options", "deny" }, { "Strict-Transport-Security", "max-age=31536000" } }));
    ASSERT_EQ(c.users.size(), 1u);
    EXPECT_EQ(c.users[0].name, "prometheus");
    EXPECT_EQ(c.users[0].hash, kHash);

    // The YAML block drops the indentation and keeps the final line feed, which belongs to the PEM
    // text. The parser takes text that is no real certificate: its content is not looked at here.
    const auto inlinePem = parseWebConfig("tls_server_config:\n  cert: |\n    -----BEGIN X\n"
                                          "  key: k\n");
    ASSERT_TRUE(inlinePem.ok());
    EXPECT_EQ(inlinePem.value().tls->cert.inlineText, "-----BEGIN X\n");
    EXPECT_EQ(inlinePem.value().tls->clientAuth, ClientAuth::NoClientCert);

    // A section with a name and no value counts as absent, so an empty `tls_server_config` leaves
    // TLS off and does not complain about a missing cert_file.
    for (const char* empty : { "", "# nothing\n", "basic_auth_users:\n", "tls_server_config:\n" }) {
        const auto e = parseWebConfig(empty);
        ASSERT_TRUE(e.ok()) << empty;
        EXPECT_FALSE(e.value().tls);
        EXPECT_TRUE(e.value().users.empty());
    }
}

TEST(WebConfigTest, RateLimitIsAnIntervalAndABurst)
{
    using std::chrono::milliseconds;
    // Units add up: 1h30m is 90 minutes, or 5400000 ms. A missing interval or burst reads as 0,
    // and so does a file without the section, as in the last row.
    const struct {
        const char* yaml;
        milliseconds interval;
        int burst;
    } cases[] = {
        { "rate_limit:\n  interval: 1s\n  burst: 3\n", milliseconds(1000), 3 },
        { "rate_limit:\n  interval: 250ms\n", milliseconds(250), 0 },
        { "rate_limit:\n  interval: 1h30m\n  burst: 0\n", milliseconds(5400000), 0 },
        { "rate_limit:\n  interval: 1s500ms\n", milliseconds(1500), 0 },
        { "rate_limit:\n  burst: 10\n", milliseconds(0), 10 },
        { "rate_limit:\n", milliseconds(0), 0 },
        { "basic_auth_users:\n", milliseconds(0), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        const auto parsed = parseWebConfig(c.yaml);
        ASSERT_TRUE(parsed.ok()) << parsed.message();
        EXPECT_EQ(parsed.value().rateLimit, (RateLimitConfig { c.interval, c.burst }));
    }
}

TEST(RateLimiterTest, ATokenAnIntervalUpToTheBurst)
{
    // Time is passed in at construction and with each `take`, so the steps below cover ten seconds
    // without any sleep.
    const auto t0 = RateLimiter::Clock::now();
    RateLimiter limiter({ std::chrono::milliseconds(1000), 2 }, t0);
    // The bucket starts full with 2 tokens, which the first two steps spend. At 500 ms only half a
    // token has grown back; at 1000 ms there is a whole one, so the refusals in between cost
    // nothing. By 10000 ms nine more intervals have passed, yet just 2 tokens are there.
    const struct {
        int atMs;
        Admission expected;
    } steps[] = {
        { 0, Admission::Pass },
        { 0, Admission::Pass },
        { 0, Admission::Refused },
        { 500, Admission::Refused },
        { 1000, Admission::Pass },
        { 1000, Admission::Refused },
        // Idle for long, the bucket holds no more than the burst.
        { 10000, Admission::Pass },
        { 10000, Admission::Pass },
        { 10000, Admission::Refused },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.atMs);
        EXPECT_EQ(limiter.take(t0 + std::chrono::milliseconds(step.atMs)), step.expected);
    }
    // A burst of 0 lets nothing through, as the toolkit's limiter does.
    RateLimiter none({ std::chrono::milliseconds(1000), 0 }, t0);
    // Five intervals have gone by, but a bucket with room for 0 tokens cannot gather one.
    EXPECT_EQ(none.take(t0 + std::chrono::seconds(5)), Admission::Refused);
}

TEST(AuthBrakeTest, EachFailureInARowWaitsTwiceAsLongUntilAPasswordPasses)
{
    using std::chrono::milliseconds;
    // `failed` only returns how long to hold the answer back, and takes the time as an argument,
    // so nothing waits here.
    AuthBrake brake;
    const auto t0 = AuthBrake::Clock::now();
    std::vector<milliseconds> delays;
    // Failures one second apart belong to one run. The delay starts at 250 ms and doubles up to
    // 8000 ms at the sixth; the seventh would be 16000 ms but stays at that ceiling.
    for (int i = 0; i < 7; ++i)
        delays.push_back(brake.failed("192.0.2.1", t0 + std::chrono::seconds(i)));
    EXPECT_EQ(delays,
        (std::vector<milliseconds> { milliseconds(250), milliseconds(500), milliseconds(1000),
            milliseconds(2000), milliseconds(4000), milliseconds(8000), milliseconds(8000) }));
    // Another address has its own run.
    EXPECT_EQ(brake.failed("192.0.2.2", t0), milliseconds(250));
    brake.passed("192.0.2.1");
    // Without the `passed` before it, this eighth failure would still get 8000 ms. It is well
    // within the time after which failures are forgotten, so only the password that passed
    // explains the fresh start.
    EXPECT_EQ(brake.failed("192.0.2.1", t0 + std::chrono::seconds(8)), milliseconds(250));
    // Failures long ago are forgotten.
    EXPECT_EQ(brake.failed("192.0.2.2", t0 + AuthBrake::kForgetAfter + std::chrono::seconds(1)),
        milliseconds(250));
}

TEST(WebConfigTest, BadFilesGiveAClearLine)
{
    const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
    // Durations need a unit and go from larger to smaller: 1h30m is read in the test above, while
    // 30s1m and a bare 1 are refused here. The last row is one long comment, valid but for its
    // size, so only the cap can refuse it.
    const struct {
        std::string yaml;
        const char* error; // a part of it
    } cases[] = {
        { "tls_server_config: [a]\n", "tls_server_config must be a mapping" },
        { "tls_server_config:\n  key_file: k\n", "needs cert_file" },
        { "tls_server_config:\n  cert_file: c\n", "needs key_file" },
        { tls + "  cert: x\n", "both cert_file and cert" },
        { tls + "  client_auth_type: Always\n", "client_auth_type must be NoClientCert" },
        { tls + "  client_auth_type: RequireAndVerifyClientCert\n", "give client_ca_file" },
        { tls + "  client_ca_file: ca.pem\n", "does not verify client certificates" },
        { tls + "  min_version: TLS11\n", "TLS11 is not supported: TLS 1.2 is the oldest" },
        { tls + "  max_version: TLS10\n", "TLS10 is not supported" },
        { tls + "  min_version: SSL3\n", "must be TLS12 or TLS13, not 'SSL3'" },
        { tls + "  min_version: TLS13\n  max_version: TLS12\n", "newer than max_version" },
        { tls + "  cipher_suites: TLS_X\n", "cipher_suites must be a list" },
        { tls + "  prefer_server_cipher_suites: maybe\n", "must be true or false" },
        { tls + "  curve_preferences: [CurveP224]\n", "'CurveP224' is not one of" },
        { tls + "  client_allowed_sans: [a]\n",
            "tls_server_config.client_allowed_sans is not supported by this exporter" },
        { tls + "  cert_fiel: c\n", "tls_server_config has no key 'cert_fiel'" },
        { tls + "  key_file: k2\n", "line 4: tls_server_config.key_file is given twice" },
        { "rate_limit:\n  interval: soon\n", "rate_limit.interval must be a duration" },
        { "rate_limit:\n  interval: 30s1m\n", "not '30s1m'" },
        { "rate_limit:\n  interval: 1\n", "not '1'" },
        { "rate_limit:\n  burst: -1\n", "rate_limit.burst must be a whole number" },
        { "rate_limit:\n  bursts: 1\n", "rate_limit has no key 'bursts'" },
        { "basic_auth_user:\n  a: b\n", "the file has no key 'basic_auth_user'" },
        { "http_server_config:\n  http2: yes please\n", "http2 must be true or false" },
        { "http_server_config:\n  headers:\n    Server: x\n", "headers has no key 'Server'" },
        { "http_server_config:\n  headers:\n    X-Frame-Options: allow\n", "deny or sameorigin" },
        { "http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n", "nosniff" },
        { "basic_auth_users: [a]\n", "must map user names to bcrypt hashes" },
        { "basic_auth_users:\n  prometheus: secret\n",
            "basic_auth_users.prometheus is not a bcrypt hash" },
        { "basic_auth_users:\n  prometheus: $1$abc$def\n", "not a bcrypt hash" },
        { "basic_auth_users:\n  a:b: " + kHash + "\n", "must not be empty or hold ':'" },
        { "basic_auth_users:\n  a: " + kHash + "\n  a: " + kHash + "\n", "a is given twice" },
        { "tls_server_config: {\n", "not YAML" },
        { "- a\n- b\n", "the file must be a mapping" },
        { std::string(kMaxWebConfigSize + 1, '#'), "larger than" },
    };
    for (const auto& c : cases) {
        // Keeps the oversized row from flooding the trace.
        SCOPED_TRACE(c.yaml.substr(0, 200));
        const auto parsed = parseWebConfig(c.yaml);
        ASSERT_FALSE(parsed.ok());
        const std::string& error = parsed.message();
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The message must stay on one line even though the YAML it complains about has several.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // A secret never shows in the message.
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
}

TEST(BasicAuthTest, OnlyAUserWithItsPasswordPasses)
{
    // Two users with different passwords, so that a password can be tried with the wrong one of
    // them.
    BasicAuth auth({ { "prometheus", bcryptOf("s3cret") }, { "grafana", bcryptOf("other") } });
    ASSERT_TRUE(auth.required());
    // Only a pair not yet checked costs a bcrypt, which the server keeps off its event loop.
    EXPECT_FALSE(auth.answersAtOnce("Basic cHJvbWV0aGV1czpzM2NyZXQ="));
    // No header and a scheme other than Basic hold no pair to compare, so the refusal needs no
    // bcrypt.
    EXPECT_TRUE(auth.answersAtOnce(std::nullopt));
    EXPECT_TRUE(auth.answersAtOnce("Bearer x"));
    // The rows run in order against one `auth`: the first leaves its pair remembered and the
    // fourth is answered from that memory. The second shows that the scheme's case and extra
    // spaces do not matter. The one cut short lacks only its final '=', and is refused although
    // the same pair was remembered before.
    const struct {
        std::optional<std::string> header;
        bool passes;
    } cases[] = {
        { "Basic cHJvbWV0aGV1czpzM2NyZXQ=", true }, // prometheus:s3cret
        { "basic  cHJvbWV0aGV1czpzM2NyZXQ=", true },
        { "Basic Z3JhZmFuYTpvdGhlcg==", true }, // grafana:other
        { "Basic cHJvbWV0aGV1czpzM2NyZXQ=", true }, // again, now remembered
        { "Basic cHJvbWV0aGV1czpzM2NyZXQ", false }, // cut short
        { "Basic cHJvbWV0aGV1czpTM2NyZXQ=", false }, // prometheus:S3cret
        { "Basic Z3JhZmFuYTpzM2NyZXQ=", false }, // grafana:s3cret, another user's password
        { "Basic bm9ib2R5OnMzY3JldA==", false }, // nobody:s3cret
        { "Basic cHJvbWV0aGV1cw==", false }, // no colon
        { "Basic ***", false },
        { "Bearer cHJvbWV0aGV1czpzM2NyZXQ=", false },
        { "", false },
        { std::nullopt, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(auth.allows(c.header), c.passes) << c.header.value_or("(none)");
    EXPECT_TRUE(auth.answersAtOnce("Basic cHJvbWV0aGV1czpzM2NyZXQ="));
    // A pair that failed is not remembered, so trying it again costs another bcrypt.
    EXPECT_FALSE(auth.answersAtOnce("Basic cHJvbWV0aGV1czpTM2NyZXQ="));
    // An empty list of users means no password is asked for.
    EXPECT_TRUE(BasicAuth({}).allows(std::nullopt));
}
