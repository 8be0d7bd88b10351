/*
 * Turns a request into what goes back for it. `admit` pairs it with one settings object and the
 * result of its password check; `respond` acts on that result, taking either the exporter's reply
 * or a 401, and passes both through `outgoing` for headers and compression. `respondOrFail` is the
 * same path with exceptions turned into a 500.
 */
#include "exporter/ServedRequest.h"

namespace {

bool compressible(const std::string& contentType)
{
    // rfind from position 0 tests the start alone: "text/plain; charset=utf-8" passes,
    // "application/json" does not.
    return contentType.rfind("text/", 0) == 0;
}

ExporterReply unauthorized()
{
    ExporterReply r;
    r.status = 401;
    r.body = "Unauthorized\n";
    r.headers.emplace_back("WWW-Authenticate", "Basic");
    return r;
}

ExporterReply exporterReply(Exporter& exporter, const ServedRequest& request)
{
    const IncomingRequest& in = request.in;
    ExporterRequest r;
    r.method = in.method;
    r.path = in.path;
    // Borrows the request's parameters, so it is good only while `request` lives.
    r.param = [&in](const std::string& name) -> std::optional<std::string> {
        auto it = in.params.find(name);
        if (it == in.params.end())
            return std::nullopt;
        return it->second;
    };
    r.scrapeTimeout = in.scrapeTimeout;
    r.client = request.client;
    r.arrived = request.arrived;
    return exporter.handle(r);
}

bool allowed(const ServedRequest& request)
{
    if (request.auth == AuthCheck::NeedsBcrypt)
        return request.web->auth.allows(request.in.authorization);
    return request.auth == AuthCheck::Passes;
}

} // namespace

ServedRequest admit(IncomingRequest in, std::shared_ptr<const WebSettings> web)
{
    // Checked before the return moves `in` and `web` away.
    const AuthCheck auth = web->auth.checkAtOnce(in.authorization);
    return { std::move(in), std::move(web), auth, {}, {}, {} };
}

Outgoing respond(Exporter& exporter, const ServedRequest& request, GzipCompressor gzip)
{
    return outgoing(
        allowed(request) ? exporterReply(exporter, request) : unauthorized(), request, gzip);
}

Outgoing outgoing(ExporterReply reply, const ServedRequest& request, GzipCompressor gzip)
{
    Outgoing out;
    out.reply = std::move(reply);
    // Appended after the reply's own, so a 401 carries them too.
    for (const auto& h : request.web->headers)
        out.reply.headers.push_back(h);
    // An empty body is left alone, as gzip would still add a header and trailer.
    if (request.in.gzip && !out.reply.body.empty() && compressible(out.reply.contentType)) {
        if (std::optional<std::string> compressed = gzip(out.reply.body)) {
            out.reply.body = std::move(*compressed);
            out.gzip = true;
        }
    }
    return out;
}

Outgoing respondOrFail(Exporter& exporter, const ServedRequest& request)
{
    try {
        return respond(exporter, request);
    } catch (const std::exception& e) {
        Outgoing out;
        out.reply.status = 500;
        out.reply.body = std::string("the exporter failed: ") + e.what() + "\n";
        return out;
    }
}
