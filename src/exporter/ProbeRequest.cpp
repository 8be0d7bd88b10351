#include "exporter/ProbeRequest.h"

#include "exporter/DeviceKinds.h"
#include "text/Win1252.h"

namespace {

std::optional<std::string> targetProblem(const std::string& t)
{
    if (t.empty())
        return "is empty";
    if (t.size() > kMaxTargetSize)
        return "is longer than " + std::to_string(kMaxTargetSize) + " bytes";
    for (unsigned char c : t) {
        if (c <= ' ' || c == 0x7f)
            return std::string("holds a blank or a control character");
        if (c == '/' || c == '?' || c == '#' || c == '@')
            return std::string("holds '") + static_cast<char>(c)
                + "': give HOST or HOST:PORT, not a URL";
    }
    return std::nullopt;
}

} // namespace

std::variant<ProbeTarget, BadProbeRequest> parseProbeRequest(
    const std::optional<std::string>& target, const std::optional<std::string>& device)
{
    if (!target)
        return BadProbeRequest { "parameter 'target' is missing: give target=HOST[:PORT]" };
    if (auto problem = targetProblem(*target))
        return BadProbeRequest { "parameter 'target' " + *problem };

    ProbeTarget t;
    std::string host = *target;
    if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        host.erase(colon);
        unsigned long value = 0;
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) {
            digits = digits && c >= '0' && c <= '9';
            if (digits)
                value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (!digits || value < 1 || value > 65535)
            return BadProbeRequest { "parameter 'target' has port '" + port
                + "': it must be a number from 1 to 65535" };
        t.port = static_cast<uint16_t>(value);
    }
    if (host.empty())
        return BadProbeRequest { "parameter 'target' has no host before its port" };
    if (host.find(':') != std::string::npos)
        return BadProbeRequest { "parameter 'target' holds more than one ':'; devices have IPv4 "
                                 "addresses or names" };
    t.host = cp1252::fromUtf8(host);

    if (!device)
        return BadProbeRequest { "parameter 'device' is missing: give "
            + joinDeviceKindNames("device=", "", ", ", " or ") };
    const DeviceKindRow* kind = findDeviceKind(*device);
    if (!kind)
        return BadProbeRequest { "parameter 'device' must be "
            + joinDeviceKindNames("'", "'", ", ", " or ") };
    t.device = kind->kind;
    return t;
}
