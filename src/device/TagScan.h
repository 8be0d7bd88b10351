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

private:
    static constexpr size_t kSlots = 256; // a power of two, at least four times kMaxTags
    static size_t slotOf(std::string_view name);

    std::vector<std::string> names_;
    std::array<int16_t, kSlots> slots_ {}; // index + 1, 0 for empty
    std::array<bool, 256> firstBytes_ {};
    size_t minSize_ = kMaxNameSize, maxSize_ = 0;
};

// For every tag of `tags`, what GetTagValue(document, tag) returns, as a view into `document`:
// the text between its first "<tag>" and its first "</tag>", empty when either is missing or
// the close tag comes first. One pass, which ends once every tag's first close tag is seen.
std::vector<std::string_view> scanTags(std::string_view document, const TagSet& tags);
