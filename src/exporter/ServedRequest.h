// One request from its arrival to its answer, without the event loop. It is answered with the
// settings served when it arrived, and by the password check made then: a request found to need
// no bcrypt gets none later, whatever a reload or the forgetting of remembered pairs did since,
// so that a bcrypt never runs on the loop.
#pragma once

#include "exporter/Compressor.h"
#include "exporter/Exporter.h"
#include "exporter/RequestText.h"
#include "exporter/WebSettings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct ServedRequest {
    IncomingRequest in;
    std::shared_ptr<const WebSettings> web;
    AuthCheck auth = AuthCheck::NeedsBcrypt; // NeedsBcrypt: only a worker may answer it
    std::function<Client()> client; // for the exporter's probe; empty: always waiting
    std::optional<std::chrono::steady_clock::time_point> arrived; // none: just in
    std::string peer; // the client's address, where users are required
};

// On the loop: the request with the settings served now and its password check without a bcrypt.
ServedRequest admit(IncomingRequest in, std::shared_ptr<const WebSettings> web);

// What goes back: the exporter's reply, the headers of the web configuration, and whether the
// body is gzip.
struct Outgoing {
    ExporterReply reply;
    bool gzip = false;
};

// A body as one gzip member, nullopt when it could not be made.
using GzipCompressor = std::optional<std::string> (*)(const std::string& text);

// The exporter's answer, or 401 before it. A text body is compressed for a client that takes
// gzip; one that fails to compress goes as it is, and says so by `gzip` false.
Outgoing respond(
    Exporter& exporter, const ServedRequest& request, GzipCompressor gzip = gzipCompress);
// `reply` as it goes back to the client of `request`: the configuration's headers added, the body
// compressed as `respond` does.
Outgoing outgoing(
    ExporterReply reply, const ServedRequest& request, GzipCompressor gzip = gzipCompress);
// The same on a worker or a fiber, where a failure of the exporter's own is a 500, not silence.
Outgoing respondOrFail(Exporter& exporter, const ServedRequest& request);
