/*
 * Checks a probe's two query parameters and builds the ProbeTarget from them, reporting the first
 * problem found. The target is judged before the device, so a request wrong in both hears about
 * the target.
 */
#include "exporter/ProbeRequest.h"

#include "service/HostPort.h"
#include "text/Win1252.h"
#include "views/DeviceKinds.h"

namespace {

// Returns the end of a sentence that parseProbeRequest starts with "parameter 'target' ", or
// nullopt when nothing is wrong. The size limit counts bytes, with the port included.
std::optional<std::string> targetProblem(const std::string& t)
{
    if (t.empty())
        return "is empty";
    if (t.size() > kMaxTargetSize)
        return "is longer than " + std::to_string(kMaxTargetSize) + " bytes";
    // Unsigned, so that the bytes of a UTF-8 name, 0x80 and up, do not turn negative and pass for
    // control characters.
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

PollTarget pollTargetOf(const ProbeTarget& target)
{
    return { cp1252::fromUtf8(target.host), target.port, target.device };
}

Result<ProbeTarget, BadProbeRequest> parseProbeRequest(
    const std::optional<std::string>& target, const std::optional<std::string>& device)
{
    if (!target)
        return BadProbeRequest { "parameter 'target' is missing: give target=HOST[:PORT]" };
    if (auto problem = targetProblem(*target))
        return BadProbeRequest { "parameter 'target' " + *problem };

    const Result<HostPort> address = parseDeviceAddress(*target);
    if (!address)
        return BadProbeRequest { "parameter 'target' " + address.message() };
    ProbeTarget t;
    t.port = address->port;
    t.host = address->host;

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
