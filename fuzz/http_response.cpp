// The response reader on arbitrary bytes, fed in pieces whose size the first byte chooses, until
// the stream ends or an answer is refused: only the program's own errors may come out.
#include "device/HttpResponse.h"
#include "text/Errors.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 17;
    MemoryStream stream(
        std::string(reinterpret_cast<const char*>(data + 1), size - 1), chunk, data[0] & 0x80);
    BufferedReader reader(stream);
    try {
        for (int i = 0; i < 64; ++i) {
            const size_t before = stream.consumed() - reader.buffered();
            HttpResponse r = readHttpResponse(reader, ReadLimits {});
            // An answer never holds more body than the bytes it came in.
            if (r.body.size() > size)
                std::abort();
            if (stream.consumed() - reader.buffered() == before)
                break;
        }
    } catch (const Error&) {
    }
    return 0;
}
