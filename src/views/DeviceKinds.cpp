#include "views/DeviceKinds.h"

#include <cassert>

std::span<const DeviceKindRow> deviceKinds()
{
    return kDeviceKinds;
}

size_t deviceKindIndex(DeviceKind kind)
{
    for (size_t i = 0; i < kDeviceKinds.size(); ++i) {
        if (kDeviceKinds[i].kind == kind)
            return i;
    }
    assert(!"a device kind without its row");
    return 0;
}

const DeviceKindRow& deviceKindRow(DeviceKind kind)
{
    return kDeviceKinds[deviceKindIndex(kind)];
}

const DeviceKindRow* findDeviceKind(std::string_view name)
{
    for (const DeviceKindRow& row : kDeviceKinds) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

std::string joinDeviceKindNames(std::string_view before, std::string_view after,
    std::string_view separator, std::string_view lastSeparator)
{
    std::string out;
    for (size_t i = 0; i < kDeviceKinds.size(); ++i) {
        if (i > 0)
            out.append(i + 1 == kDeviceKinds.size() ? lastSeparator : separator);
        out.append(before).append(kDeviceKinds[i].name).append(after);
    }
    return out;
}
