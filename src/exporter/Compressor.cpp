#include "exporter/Compressor.h"

#include <limits>
#include <zlib.h>

namespace {

// The fastest level: an answer is a few kilobytes of repetitive text, which it still shrinks to
// under a quarter, and the time goes to the next scrape.
constexpr int kLevel = Z_BEST_SPEED;
// A 4 KB window and small tables: an answer's repeats are its metric names, a line or a family
// apart, so the ratio is that of zlib's defaults, while the compressor's state is 20 KB instead of
// 260 KB, which a probe now and then would find out of the cache every time.
constexpr int kGzipWindowBits = 12 + 16;
constexpr int kMemLevel = 4;

class Deflater {
public:
    Deflater()
    {
        ready_
            = deflateInit2(&z_, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY)
            == Z_OK;
    }
    ~Deflater()
    {
        if (ready_)
            deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::optional<std::string> compress(const std::string& text)
    {
        // zlib counts a buffer in 32 bits.
        if (!ready_ || text.size() > std::numeric_limits<uInt>::max() || deflateReset(&z_) != Z_OK)
            return std::nullopt;
        std::string out(deflateBound(&z_, static_cast<uLong>(text.size())), '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = static_cast<uInt>(text.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z_, Z_FINISH) != Z_STREAM_END)
            return std::nullopt;
        out.resize(out.size() - z_.avail_out);
        return out;
    }

private:
    z_stream z_ {};
    bool ready_ = false;
};

} // namespace

std::optional<std::string> gzipCompress(const std::string& text)
{
    thread_local Deflater deflater;
    if (auto out = deflater.compress(text))
        return out;
    // A stream that failed once is set up afresh for this answer.
    return Deflater().compress(text);
}
