/*
 * Looks up rows of the device table by kind or name, and tells a document's kind from the tags it
 * fills. That test rests on tags found in a single row's list: they are worked out once, scanned
 * for in the document, and a filled one points to its row. Lookups hand out pointers and
 * references into the constant table itself, so they never dangle.
 */
#include "views/DeviceKinds.h"

#include "device/TagScan.h"

#include <algorithm>
#include <cassert>

namespace {

// The tags only one kind reads, each with the index of that kind's row.
struct OwnTags {
    std::vector<std::string> names;
    std::vector<size_t> rows;
};

OwnTags ownTags()
{
    // The two vectors grow together: rows[i] is the row that names[i] belongs to.
    OwnTags own;
    for (size_t r = 0; r < kDeviceKinds.size(); ++r) {
        for (const std::string& tag : kDeviceKinds[r].tags()) {
            bool shared = false;
            for (size_t other = 0; other < kDeviceKinds.size(); ++other) {
                const std::vector<std::string> theirs = kDeviceKinds[other].tags();
                shared = shared
                    || (other != r && std::find(theirs.begin(), theirs.end(), tag) != theirs.end());
            }
            if (!shared) {
                own.names.push_back(tag);
                own.rows.push_back(r);
            }
        }
    }
    return own;
}

} // namespace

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

std::optional<DeviceKind> kindOfDocument(std::string_view document)
{
    // Built on the first call and kept. The tag set takes its order from own.names, so values[i]
    // goes with own.rows[i] below.
    static const OwnTags own = ownTags();
    static const TagSet tags(own.names);
    const std::vector<std::string_view> values = scanTags(document, tags);
    std::optional<size_t> found;
    for (size_t i = 0; i < values.size(); ++i) {
        // An empty text proves nothing, and another text for the row already found changes
        // nothing. A filled "min0" finds row 0; a filled "n12" after it points to row 1, so the
        // answer is no kind.
        if (values[i].empty() || found == own.rows[i])
            continue;
        if (found)
            return std::nullopt;
        found = own.rows[i];
    }
    if (!found)
        return std::nullopt;
    return kDeviceKinds[*found].kind;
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
