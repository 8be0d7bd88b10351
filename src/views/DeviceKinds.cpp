#include "views/DeviceKinds.h"

#include <array>
#include <cassert>

namespace {

template <typename Reading, Reading (*reader)(std::string_view)>
DeviceReading readAs(std::string_view document)
{
    return reader(document);
}

const std::array kRows = {
    DeviceKindRow {
        DeviceKind::Meter, "meter", "sensor meter", readAs<SensorTableReading, readSensorTable> },
    DeviceKindRow {
        DeviceKind::Gateway, "gateway", "RF gateway", readAs<GatewayReading, readGateway> },
};

} // namespace

std::span<const DeviceKindRow> deviceKinds()
{
    return kRows;
}

size_t deviceKindIndex(DeviceKind kind)
{
    for (size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].kind == kind)
            return i;
    }
    assert(!"a device kind without its row");
    return 0;
}

const DeviceKindRow& deviceKindRow(DeviceKind kind)
{
    return kRows[deviceKindIndex(kind)];
}

const DeviceKindRow* findDeviceKind(std::string_view name)
{
    for (const DeviceKindRow& row : kRows) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

std::string joinDeviceKindNames(std::string_view before, std::string_view after,
    std::string_view separator, std::string_view lastSeparator)
{
    std::string out;
    for (size_t i = 0; i < kRows.size(); ++i) {
        if (i > 0)
            out.append(i + 1 == kRows.size() ? lastSeparator : separator);
        out.append(before).append(kRows[i].name).append(after);
    }
    return out;
}
