// GetTagValue against the two searches from the start it stands for: the input is a tag name up to
// the first NUL, then the document.
#include "device/DeviceDocument.h"
#include "support/PlainTagValue.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string tag = nul == std::string::npos ? "t0" : input.substr(0, nul);
    const std::string doc = nul == std::string::npos ? input : input.substr(nul + 1);
    if (GetTagValue(doc, tag) != plainTagValue(doc, tag))
        std::abort();
    return 0;
}
