// Many tags of one document in one pass, each with the value GetTagValue gives it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// A fixed set of tag names of letters and digits, looked up while a document is scanned.
class TagSet {
public:
    static constexpr size_t kMaxTags = 64;
    static constexpr size_t kMaxNameSize = 16;

    // Raises std::invalid_argument for a name that is empty, too long, not letters and digits,
    // or given twice, and for more than kMaxTags names.
    explicit TagSet(const std::vector<std::string>& names);

    size_t size() const { return names_.size(); }
    // The index of `name`, or -1.
    int find(std::string_view name) const;

    // A name of at most kMaxNameSize bytes as two words, its bytes in order from the low end,
    // zero-filled: two names are equal when their keys are.
    struct Key {
        uint64_t low = 0, high = 0;
        bool operator==(const Key&) const = default;
    };
    static Key keyOf(std::string_view name);
    // The index of the name whose key this is, or -1.
    int find(const Key& key) const
    {
        for (size_t slot = slotOf(key);; slot = (slot + 1) & (kSlots - 1)) {
            const Slot& s = slots_[slot];
            if (s.index < 0)
                return -1;
            if (s.key == key)
                return s.index;
        }
    }

private:
    static constexpr size_t kSlots = 256; // a power of two, at least four times kMaxTags
    static size_t slotOf(const Key& key)
    {
        const uint64_t h = (key.low ^ (key.high * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(h >> 56) & (kSlots - 1);
    }

    struct Slot {
        Key key;
        int index = -1; // -1 for empty
    };
    std::vector<std::string> names_;
    std::array<Slot, kSlots> slots_ {};
};

// For every tag of `tags`, what GetTagValue(document, tag) returns, as a view into `document`:
// the text between its first "<tag>" and its first "</tag>", empty when either is missing or
// the close tag comes first. One pass, which ends once every tag's first close tag is seen.
std::vector<std::string_view> scanTags(std::string_view document, const TagSet& tags);
