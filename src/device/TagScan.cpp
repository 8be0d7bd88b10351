#include "device/TagScan.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

bool isNameByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

TagSet::TagSet(const std::vector<std::string>& names)
    : names_(names)
{
    if (names.size() > kMaxTags)
        throw std::invalid_argument("too many tags");
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty() || name.size() > kMaxNameSize)
            throw std::invalid_argument("tag name size: " + name);
        for (unsigned char c : name) {
            if (!isNameByte(c))
                throw std::invalid_argument("tag name not letters and digits: " + name);
        }
        if (find(name) >= 0)
            throw std::invalid_argument("tag given twice: " + name);
        size_t slot = slotOf(name);
        while (slots_[slot] != 0)
            slot = (slot + 1) & (kSlots - 1);
        slots_[slot] = static_cast<int16_t>(i + 1);
        firstBytes_[static_cast<unsigned char>(name[0])] = true;
        minSize_ = std::min(minSize_, name.size());
        maxSize_ = std::max(maxSize_, name.size());
    }
}

size_t TagSet::slotOf(std::string_view name)
{
    size_t h = name.size();
    for (unsigned char c : name)
        h = h * 31 + c;
    return (h ^ (h >> 7)) & (kSlots - 1);
}

int TagSet::find(std::string_view name) const
{
    if (name.size() < minSize_ || name.size() > maxSize_
        || !firstBytes_[static_cast<unsigned char>(name[0])])
        return -1;
    for (size_t slot = slotOf(name); slots_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
        const size_t i = static_cast<size_t>(slots_[slot] - 1);
        if (names_[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<std::string_view> scanTags(std::string_view document, const TagSet& tags)
{
    constexpr size_t none = std::string_view::npos;
    struct Found {
        size_t open = none, close = none;
    };
    std::array<Found, TagSet::kMaxTags> found;
    size_t unsettled = tags.size();

    const char* const data = document.data();
    const size_t size = document.size();
    size_t from = 0;
    // A tag's value is settled by its first close tag: an open tag after it changes nothing.
    while (unsettled > 0 && from < size) {
        const void* hit = std::memchr(data + from, '<', size - from);
        if (!hit)
            break;
        const size_t p = static_cast<size_t>(static_cast<const char*>(hit) - data);
        from = p + 1;
        size_t q = p + 1;
        const bool closing = q < size && data[q] == '/';
        if (closing)
            ++q;
        const size_t nameStart = q;
        while (q < size && q - nameStart <= TagSet::kMaxNameSize
            && isNameByte(static_cast<unsigned char>(data[q])))
            ++q;
        if (q == nameStart || q >= size || data[q] != '>')
            continue;
        const int i = tags.find(document.substr(nameStart, q - nameStart));
        if (i < 0)
            continue;
        Found& f = found[static_cast<size_t>(i)];
        if (closing && f.close == none) {
            f.close = p;
            --unsettled;
        } else if (!closing && f.open == none) {
            f.open = p;
        }
        from = q + 1;
    }

    std::vector<std::string_view> values(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        const Found& f = found[i];
        if (f.open == none || f.close == none || f.close < f.open)
            continue;
        // '<' + name + '>': the name's size follows from where the open tag's '>' is.
        const size_t start = static_cast<size_t>(
            static_cast<const char*>(std::memchr(data + f.open, '>', size - f.open)) - data + 1);
        if (f.close > start)
            values[i] = document.substr(start, f.close - start);
    }
    return values;
}
