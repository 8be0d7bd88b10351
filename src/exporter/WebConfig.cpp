/*
 * Turns the text of a web configuration into a WebConfig, so that a caller gets either a whole
 * configuration or one line of complaint. parseWebConfig loads the YAML tree and hands each
 * top-level section to a function of its own. Those read values through small readers built on
 * scalar, and check key names with checkKeys where the set of names is fixed. The first problem
 * throws ConfigError through fail, which abandons the half-filled configuration and unwinds to
 * parseWebConfig, where it becomes a Failure. Nothing is kept between calls but constant lookup
 * tables.
 */
#include "exporter/WebConfig.h"

#include "service/OneLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <yaml-cpp/yaml.h>

namespace {

// Carries a finished message up to parseWebConfig, which catches it apart from yaml-cpp's own
// exceptions.
struct ConfigError {
    std::string message;
};

// Being [[noreturn]], it lets functions such as boolean and version end in a call to it without
// returning a value.
[[noreturn]] void fail(const YAML::Node& node, const std::string& what)
{
    const YAML::Mark mark = node.Mark();
    std::string where;
    if (mark.line >= 0)
        where = "line " + std::to_string(mark.line + 1) + ": ";
    throw ConfigError { where + what };
}

// The keys of a mapping, each one of `known`; `unsupported` ones are named as such.
void checkKeys(const YAML::Node& map, const std::string& section,
    std::initializer_list<const char*> known, std::initializer_list<const char*> unsupported = {})
{
    const std::string where = section.empty() ? "the file" : section;
    if (!map.IsMap())
        fail(map, where + " must be a mapping");
    // A lookup by key yields only one of two entries with the same name, so a repeat has to be
    // caught while iterating, or one of the values would be dropped without a word.
    std::set<std::string> seen;
    for (const auto& entry : map) {
        if (!entry.first.IsScalar())
            fail(entry.first, where + " has a key that is not a name");
        const std::string key = entry.first.Scalar();
        const std::string full = section.empty() ? key : section + "." + key;
        if (!seen.insert(key).second)
            fail(entry.first, full + " is given twice");
        const auto is = [&](const char* k) { return key == k; };
        if (std::find_if(known.begin(), known.end(), is) != known.end())
            continue;
        if (std::find_if(unsupported.begin(), unsupported.end(), is) != unsupported.end())
            fail(entry.first, full + " is not supported by this exporter");
        fail(entry.first, where + " has no key '" + key + "'");
    }
}

// Gives the node's text unconverted, so quoted and plain values read alike and a number such as 20
// arrives as "20". A key with no value is a null node, not a scalar, and is refused here.
std::string scalar(const YAML::Node& node, const std::string& name)
{
    if (!node.IsScalar())
        fail(node, name + " must be a string");
    return node.Scalar();
}

bool boolean(const YAML::Node& node, const std::string& name)
{
    const std::string s = scalar(node, name);
    // Exactly these two lowercase spellings pass; yes, on or True are errors.
    if (s == "true")
        return true;
    if (s == "false")
        return false;
    fail(node, name + " must be true or false, not '" + s + "'");
}

std::vector<std::string> strings(const YAML::Node& node, const std::string& name)
{
    // A key left without a value counts as an empty list, which for cipher_suites is the same as
    // leaving the key out.
    if (node.IsNull())
        return {};
    if (!node.IsSequence())
        fail(node, name + " must be a list");
    std::vector<std::string> out;
    for (const auto& item : node)
        out.push_back(scalar(item, name + " entry"));
    return out;
}

TlsVersion version(const YAML::Node& node, const std::string& name)
{
    const std::string s = scalar(node, name);
    if (s == "TLS12")
        return TlsVersion::Tls12;
    if (s == "TLS13")
        return TlsVersion::Tls13;
    if (s == "TLS10" || s == "TLS11")
        fail(
            node, name + " " + s + " is not supported: TLS 1.2 is the oldest this exporter speaks");
    fail(node, name + " must be TLS12 or TLS13, not '" + s + "'");
}

// Called only when the key is present; otherwise tlsConfig keeps the default, NoClientCert.
ClientAuth clientAuth(const YAML::Node& node)
{
    static const std::map<std::string, ClientAuth> kTypes = {
        { "NoClientCert", ClientAuth::NoClientCert },
        { "RequestClientCert", ClientAuth::RequestClientCert },
        { "RequireAnyClientCert", ClientAuth::RequireAnyClientCert },
        { "VerifyClientCertIfGiven", ClientAuth::VerifyClientCertIfGiven },
        { "RequireAndVerifyClientCert", ClientAuth::RequireAndVerifyClientCert },
    };
    const std::string s = scalar(node, "tls_server_config.client_auth_type");
    const auto it = kTypes.find(s);
    if (it == kTypes.end())
        fail(node,
            "tls_server_config.client_auth_type must be NoClientCert, RequestClientCert, "
            "RequireAnyClientCert, VerifyClientCertIfGiven or RequireAndVerifyClientCert, not '"
                + s + "'");
    return it->second;
}

// The toolkit's curve names as OpenSSL's groups.
std::string curve(const YAML::Node& node)
{
    static const std::map<std::string, std::string> kCurves = {
        { "CurveP256", "P-256" },
        { "CurveP384", "P-384" },
        { "CurveP521", "P-521" },
        { "X25519", "X25519" },
    };
    // The table is also the list of what is accepted: CurveP256 gives P-256, while P-256 itself is
    // refused.
    const std::string s = scalar(node, "tls_server_config.curve_preferences entry");
    const auto it = kCurves.find(s);
    if (it == kCurves.end())
        fail(node,
            "tls_server_config.curve_preferences: '" + s
                + "' is not one of CurveP256, CurveP384, CurveP521, X25519");
    return it->second;
}

// Reads the two keys that can supply one PEM text, of which at most one may be filled. An empty
// string counts as not given. When neither is filled the result is empty() and the caller decides
// whether that is an error, since the client CA is needed only in some modes.
PemSource pem(const YAML::Node& tls, const char* fileKey, const char* inlineKey)
{
    PemSource source;
    if (tls[fileKey])
        source.file = scalar(tls[fileKey], std::string("tls_server_config.") + fileKey);
    if (tls[inlineKey])
        source.inlineText = scalar(tls[inlineKey], std::string("tls_server_config.") + inlineKey);
    if (!source.file.empty() && !source.inlineText.empty())
        fail(tls[inlineKey],
            std::string("tls_server_config has both ") + fileKey + " and " + inlineKey
                + ": give one");
    return source;
}

TlsServerConfig tlsConfig(const YAML::Node& tls)
{
    checkKeys(tls, "tls_server_config",
        { "cert", "key", "client_ca", "cert_file", "key_file", "client_auth_type", "client_ca_file",
            "min_version", "max_version", "cipher_suites", "prefer_server_cipher_suites",
            "curve_preferences" },
        { "client_allowed_sans" });
    TlsServerConfig c;
    c.cert = pem(tls, "cert_file", "cert");
    c.key = pem(tls, "key_file", "key");
    c.clientCa = pem(tls, "client_ca_file", "client_ca");
    if (c.cert.empty())
        fail(tls, "tls_server_config needs cert_file (or cert)");
    if (c.key.empty())
        fail(tls, "tls_server_config needs key_file (or key)");
    if (tls["client_auth_type"])
        c.clientAuth = clientAuth(tls["client_auth_type"]);
    // Verification and a client CA must come together. RequireAndVerifyClientCert without a CA has
    // nothing to verify against, and RequireAnyClientCert with one would leave that CA unused, so
    // both are refused.
    const bool verifies = c.clientAuth == ClientAuth::VerifyClientCertIfGiven
        || c.clientAuth == ClientAuth::RequireAndVerifyClientCert;
    if (verifies && c.clientCa.empty())
        fail(tls,
            "tls_server_config.client_auth_type verifies client certificates: give "
            "client_ca_file (or client_ca)");
    if (!verifies && !c.clientCa.empty())
        fail(tls,
            "tls_server_config has a client CA, but client_auth_type does not verify "
            "client certificates: use RequireAndVerifyClientCert");
    if (tls["min_version"])
        c.minVersion = version(tls["min_version"], "tls_server_config.min_version");
    if (tls["max_version"])
        c.maxVersion = version(tls["max_version"], "tls_server_config.max_version");
    // Compared after both are read, so a version from the file is also held against the other's
    // default. The test relies on TlsVersion listing the oldest first; the one pair it refuses is
    // TLS13 as minimum with TLS12 as maximum.
    if (c.minVersion > c.maxVersion)
        fail(tls, "tls_server_config.min_version is newer than max_version");
    // The suite names are taken as they stand, unlike the curve names below, which must be in
    // curve's table.
    if (tls["cipher_suites"])
        c.cipherSuites = strings(tls["cipher_suites"], "tls_server_config.cipher_suites");
    if (tls["prefer_server_cipher_suites"])
        c.preferServerCipherSuites = boolean(
            tls["prefer_server_cipher_suites"], "tls_server_config.prefer_server_cipher_suites");
    if (const YAML::Node curves = tls["curve_preferences"]; curves && !curves.IsNull()) {
        if (!curves.IsSequence())
            fail(curves, "tls_server_config.curve_preferences must be a list");
        for (const auto& item : curves)
            c.curves.push_back(curve(item));
    }
    return c;
}

// The header names the toolkit lets a configuration set.
constexpr const char* kHeaderNames[] = { "Content-Security-Policy", "X-Frame-Options",
    "X-Content-Type-Options", "X-XSS-Protection", "Strict-Transport-Security" };

void httpServerConfig(const YAML::Node& http, WebConfig& config)
{
    checkKeys(http, "http_server_config", { "http2", "headers" });
    // HTTP/2 is never offered; Prometheus speaks HTTP/1.1 to such a server.
    if (http["http2"])
        boolean(http["http2"], "http_server_config.http2");
    const YAML::Node headers = http["headers"];
    if (!headers || headers.IsNull())
        return;
    // The names are written out by index because an initializer_list cannot be made from an array.
    // A name added to kHeaderNames must be added here too, or it is refused as an unknown key.
    checkKeys(headers, "http_server_config.headers",
        { kHeaderNames[0], kHeaderNames[1], kHeaderNames[2], kHeaderNames[3], kHeaderNames[4] });
    // Walking the table rather than the mapping puts the headers in the table's order, whatever
    // order the file has.
    for (const char* name : kHeaderNames) {
        if (!headers[name])
            continue;
        const std::string value
            = scalar(headers[name], std::string("http_server_config.headers.") + name);
        // A line break inside a value would end the header early and let the rest pass as further
        // header lines of the answer.
        if (value.find_first_of("\r\n") != std::string::npos)
            fail(headers[name],
                std::string("http_server_config.headers.") + name + " holds a line break");
        if (std::string_view(name) == "X-Frame-Options" && value != "deny" && value != "sameorigin"
            && !value.empty())
            fail(headers[name],
                "http_server_config.headers.X-Frame-Options must be deny or "
                "sameorigin");
        if (std::string_view(name) == "X-Content-Type-Options" && value != "nosniff"
            && !value.empty())
            fail(headers[name],
                "http_server_config.headers.X-Content-Type-Options must be "
                "nosniff");
        // An empty value passes the checks above and means that the header is not sent.
        if (!value.empty())
            config.headers.emplace_back(name, value);
    }
}

// Prometheus's durations: units from y to ms, each once and the larger first, such as 1h30m,
// 250ms or 1s500ms.
std::chrono::milliseconds duration(const YAML::Node& node, const std::string& name)
{
    // Milliseconds in each unit, largest first. The position serves as the unit's rank in the
    // order check, and ms must stay last because the search below reaches it as kNone - 1.
    static constexpr std::pair<std::string_view, long long> kUnits[]
        = { { "y", 31536000000 }, { "w", 604800000 }, { "d", 86400000 }, { "h", 3600000 },
              { "m", 60000 }, { "s", 1000 }, { "ms", 1 } };
    // One past the last unit: "no unit matched" for unit, "no unit read yet" for lastUnit.
    constexpr size_t kNone = std::size(kUnits);
    const std::string text = scalar(node, name);
    const auto bad = [&] {
        fail(node, name + " must be a duration such as 1s, 250ms or 1h30m, not '" + text + "'");
    };
    std::string_view rest = text;
    long long total = 0;
    size_t lastUnit = kNone;
    if (rest.empty())
        bad();
    // Each round takes a number and its unit off the front. For 1h30m, 1 with h (index 3) adds
    // 3600000 and 30 with m (index 4) adds 1800000, which makes 5400000. 30m1h fails at its h,
    // because 3 does not come after 4.
    while (!rest.empty()) {
        size_t digits = 0;
        long long n = 0;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))
            && n < (1LL << 40))
            n = n * 10 + (rest[digits++] - '0');
        rest.remove_prefix(digits);
        // The text "ms" also begins with "m", so ms is tried first; otherwise 250ms would be read
        // as 250 minutes with a stray s behind it.
        size_t unit = rest.rfind("ms", 0) == 0 ? kNone - 1 : 0;
        while (unit < kNone && rest.rfind(kUnits[unit].first, 0) != 0)
            ++unit;
        // Refuses a unit without a number, a number without a known unit, and a unit that repeats
        // or is larger than the one before.
        if (digits == 0 || unit == kNone || (lastUnit != kNone && unit <= lastUnit))
            bad();
        rest.remove_prefix(kUnits[unit].first.size());
        total += n * kUnits[unit].second;
        lastUnit = unit;
    }
    return std::chrono::milliseconds(total);
}

RateLimitConfig rateLimit(const YAML::Node& node)
{
    RateLimitConfig out;
    // A rate_limit without a value gives the defaults, whose interval of 0 sets no limit.
    if (node.IsNull())
        return out;
    checkKeys(node, "rate_limit", { "interval", "burst" });
    if (node["interval"])
        out.interval = duration(node["interval"], "rate_limit.interval");
    if (node["burst"]) {
        const std::string text = scalar(node["burst"], "rate_limit.burst");
        int burst = -1;
        // from_chars reports success even when it stops early, so 5x is caught by r.ptr falling
        // short of the end. Empty text and numbers too large for an int set r.ec, and -1 is
        // parsed, then refused by the sign test.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), burst);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || burst < 0)
            fail(node["burst"],
                "rate_limit.burst must be a whole number, 0 or more, not '" + text + "'");
        out.burst = burst;
    }
    return out;
}

// Checks the form alone, not whether any password matches. The length is tested first, so the
// indexing after it stays inside the string.
bool looksLikeBcrypt(const std::string& hash)
{
    // $2y$10$ + 53 characters of bcrypt's base64.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'y' && hash[2] != 'b' && hash[2] != 'a')
        return false;
    if (!std::isdigit(static_cast<unsigned char>(hash[4]))
        || !std::isdigit(static_cast<unsigned char>(hash[5])))
        return false;
    // In $2y$10$ the digits 1 and 0 give a cost of 10. bcrypt defines costs from 4 to 31.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31)
        return false;
    return std::all_of(hash.begin() + 7, hash.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '/';
    });
}

void basicAuthUsers(const YAML::Node& users, WebConfig& config)
{
    if (users.IsNull())
        return;
    if (!users.IsMap())
        fail(users, "basic_auth_users must map user names to bcrypt hashes");
    // User names are free, so checkKeys does not fit here and repeats are caught in the same
    // manner.
    std::set<std::string> seen;
    for (const auto& entry : users) {
        const std::string name = scalar(entry.first, "a basic_auth_users name");
        if (!seen.insert(name).second)
            fail(entry.first, "basic_auth_users." + name + " is given twice");
        // Basic authentication sends name and password joined by a colon and split at the first
        // one, so a name holding a colon could never match.
        if (name.empty() || name.find(':') != std::string::npos)
            fail(entry.first, "basic_auth_users: a user name must not be empty or hold ':'");
        const std::string hash = scalar(entry.second, "basic_auth_users." + name);
        if (!looksLikeBcrypt(hash))
            fail(entry.second,
                "basic_auth_users." + name
                    + " is not a bcrypt hash ($2y$10$... as htpasswd -nBC 10 makes it)");
        config.users.push_back({ name, hash });
    }
}

} // namespace

Result<WebConfig> parseWebConfig(const std::string& yaml)
{
    // Tested before YAML::Load, so that an oversized text is not parsed at all.
    if (yaml.size() > kMaxWebConfigSize)
        return Failure { "the file is larger than " + std::to_string(kMaxWebConfigSize)
            + " bytes" };
    try {
        const YAML::Node root = YAML::Load(yaml);
        WebConfig config;
        // An empty file, or one holding only comments, is valid and gives the defaults: no TLS, no
        // users, no added headers and no rate limit.
        if (root.IsNull())
            return config;
        checkKeys(root, "",
            { "tls_server_config", "http_server_config", "basic_auth_users", "rate_limit" });
        // A section without a value counts as absent. This one and http_server_config are skipped
        // here, while basicAuthUsers and rateLimit test for null themselves.
        if (root["tls_server_config"] && !root["tls_server_config"].IsNull())
            config.tls = tlsConfig(root["tls_server_config"]);
        if (root["http_server_config"] && !root["http_server_config"].IsNull())
            httpServerConfig(root["http_server_config"], config);
        if (root["basic_auth_users"])
            basicAuthUsers(root["basic_auth_users"], config);
        if (root["rate_limit"])
            config.rateLimit = rateLimit(root["rate_limit"]);
        return config;
    } catch (const ConfigError& e) {
        // The message can quote names and values from the file, line breaks included, while the
        // caller is promised a single line.
        return Failure { oneLine(e.message) };
    } catch (const YAML::Exception& e) {
        // msg is the bare text, whereas what() already carries a position of its own. The line
        // counts from 0 here too, hence the + 1.
        return Failure { "not YAML: " + oneLine(e.msg)
            + (e.mark.line >= 0 ? " at line " + std::to_string(e.mark.line + 1) : "") };
    }
}
