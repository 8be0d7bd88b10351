/*
 * Finds the values of a fixed set of tags in one pass over a document. TagSet packs each name into
 * a two-word key and files it in a hash table; scanTags builds the same kind of key straight from
 * the document bytes, so a lookup needs no string. It records where each tag first opens and
 * closes, and valuesOf then cuts out the text between them.
 */
#include "device/TagScan.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::array<bool, 256> kNameBytes = [] {
    std::array<bool, 256> t {};
    for (int c = 0; c < 256; ++c)
        t[static_cast<size_t>(c)]
            = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return t;
}();

bool isNameByte(unsigned char c)
{
    return kNameBytes[c];
}

} // namespace

// A name's position in the list is its index in the scan's results. Names are limited to letters
// and digits because scanTags stops reading a name at any other byte.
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
        const Key key = keyOf(name);
        size_t slot = slotOf(key);
        // Linear probing: the mask wraps correctly only if kSlots is a power of two, and the loop
        // ends only while a slot is free.
        while (slots_[slot].index >= 0)
            slot = (slot + 1) & (kSlots - 1);
        slots_[slot] = { key, static_cast<int>(i) };
    }
}

// The first eight bytes fill low from its lowest byte up, the rest fill high: "AB" gives low
// 0x4241. scanTags must pack bytes the same way or its lookups miss.
TagSet::Key TagSet::keyOf(std::string_view name)
{
    Key key;
    for (size_t i = 0; i < name.size() && i < kMaxNameSize; ++i) {
        const uint64_t byte = static_cast<unsigned char>(name[i]);
        (i < 8 ? key.low : key.high) |= byte << (8 * (i % 8));
    }
    return key;
}

int TagSet::find(std::string_view name) const
{
    // A zero byte would pad a shorter name's key; names never hold one.
    if (name.empty() || name.size() > kMaxNameSize || name.find('\0') != std::string_view::npos)
        return -1;
    return find(keyOf(name));
}

namespace {

constexpr size_t none = std::string_view::npos;

// Where a tag's first open tag and its first close tag begin.
struct Found {
    size_t open = none, close = none;
};

// The views point into the document, which must outlive them. A missing or empty value is an empty
// view.
std::vector<std::string_view> valuesOf(
    std::string_view document, const std::array<Found, TagSet::kMaxTags>& found, size_t count)
{
    const char* const data = document.data();
    const size_t size = document.size();
    std::vector<std::string_view> values(count);
    for (size_t i = 0; i < count; ++i) {
        const Found& f = found[i];
        if (f.open == none || f.close == none || f.close < f.open)
            continue;
        // '<' + name + '>': the name's size follows from where the open tag's '>' is.
        const size_t start = static_cast<size_t>(
            static_cast<const char*>(std::memchr(data + f.open, '>', size - f.open)) - data + 1);
        // In "<AB>5</AB>" open is 0, start 4 and close 5, which leaves "5". The memchr above
        // cannot miss, since scanTags records an open tag only after seeing its '>'.
        if (f.close > start)
            values[i] = document.substr(start, f.close - start);
    }
    return values;
}

} // namespace

std::vector<std::string_view> scanTags(std::string_view document, const TagSet& tags)
{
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
        // The name's key is built as it is read: letters and digits are never zero.
        const size_t nameStart = q;
        TagSet::Key key;
        while (q < size && q - nameStart < TagSet::kMaxNameSize
            && isNameByte(static_cast<unsigned char>(data[q]))) {
            const size_t k = q - nameStart;
            (k < 8 ? key.low : key.high) |= uint64_t(static_cast<unsigned char>(data[q]))
                << (8 * (k % 8));
            ++q;
        }
        // Also drops tags with attributes and names over the size limit, as neither has '>' here.
        // The scan resumes just after this '<', so a tag starting inside the rejected text is
        // still found.
        if (q == nameStart || q >= size || data[q] != '>')
            continue;
        const int i = tags.find(key);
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
    return valuesOf(document, found, tags.size());
}
