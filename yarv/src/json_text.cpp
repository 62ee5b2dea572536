/*
 * Checks, parses and writes JSON text, with limits on size and nesting. For parsing, a linear scan
 * in json_text_problem refuses text that is too deep or too large, and then the library's event
 * parser drives OrderedBuilder, which assembles the document in place. Failures come back as a
 * discarded value rather than an exception. For output, the quoting and bounding functions go
 * through compact_json, so they share its treatment of invalid UTF-8.
 */
#include "yarv/json_text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace yarv {
namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

// A keyed hash: a file written to collide under a fixed hash would make
// every lookup a long probe again.
class KeyHash {
public:
    // Two draws fill the high and low halves of the 64-bit seed.
    KeyHash() : seed_((std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()) {}

    // Takes 8 bytes at a time and pads the rest with zeros: an 11-byte key is one word and a
    // 3-byte tail. The length enters the starting state because padding alone would make "a" and
    // "a" followed by a NUL look alike.
    std::uint64_t operator()(std::string_view key) const noexcept {
        std::uint64_t h = seed_ ^ (key.size() * 0x9e3779b97f4a7c15ULL);
        std::size_t at = 0;
        for (; at + 8 <= key.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, key.data() + at, 8);
            h = mix(h ^ word);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, key.data() + at, key.size() - at);
        return mix(h ^ tail);
    }

private:
    // The shifts carry high bits down into the low ones, which matters because the caller picks a
    // slot from the low bits alone.
    static std::uint64_t mix(std::uint64_t h) noexcept {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }

    std::uint64_t seed_;
};

// Builds the document in one pass over the text. nlohmann's own builder looks
// every key up among the members before it, so one object of n members costs
// n^2; here members are appended as read, and repeated keys are merged once
// per object when it closes, as that builder merges them: the last value
// wins, at the place of the first.
class OrderedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    // JSON text has no binary values, so this event stops the parse.
    bool binary(binary_t&) { return false; }

    // The new object is put into its parent first and then filled through the pointer, so closing
    // it copies nothing. The size argument is ignored.
    bool start_object(std::size_t) {
        Json* slot = place();
        *slot = Json::object();
        open_.push_back(slot);
        return true;
    }
    bool key(string_t& name) {
        // The cast reaches the plain vector under the ordered map, whose own insertion would
        // search the earlier keys. The null is a placeholder that place() hands out for the value
        // that follows.
        auto& members = static_cast<Members&>(open_.back()->get_ref<Json::object_t&>());
        members.emplace_back(std::move(name), nullptr);
        pending_ = &members.back().second;
        return true;
    }
    bool end_object() {
        // Merging may leave pending_ pointing at a freed member. That does no harm, because the
        // next value in an enclosing object is preceded by key(), which sets it again.
        merge_repeated_keys(static_cast<Members&>(open_.back()->get_ref<Json::object_t&>()));
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        Json* slot = place();
        *slot = Json::array();
        open_.push_back(slot);
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    // Returning false makes sax_parse return false instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool complete() const noexcept { return open_.empty() && done_; }
    Json take() { return std::move(root_); }

private:
    // Where the next value goes. A parent never grows while a child is being
    // filled, so the pointers kept in open_ stay valid.
    Json* place() {
        if (open_.empty()) {
            done_ = true;
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            // Growing the array can move its earlier items, but those are already closed and no
            // pointer in open_ refers to them.
            auto& items = parent.get_ref<Json::array_t&>();
            items.emplace_back();
            return &items.back();
        }
        return pending_;
    }

    bool put(Json value) {
        *place() = std::move(value);
        return true;
    }

    // For {"a":1,"b":2,"a":3} first_ becomes 0, 1, 0; the 3 moves into member 0, and the result is
    // a:3, b:2. Objects without repeats are left untouched.
    void merge_repeated_keys(Members& members) {
        const std::size_t count = members.size();
        if (count < 2) {
            return;
        }
        // first_[i]: the index of the first member with i's key.
        first_.resize(count);
        bool repeated = false;
        // Up to 8 members need at most 28 key comparisons, so no hash table is set up for them.
        if (count <= 8) {
            for (std::size_t i = 0; i < count; ++i) {
                first_[i] = i;
                for (std::size_t j = 0; j < i; ++j) {
                    if (members[j].first == members[i].first) {
                        first_[i] = j;
                        repeated = true;
                        break;
                    }
                }
            }
        } else {
            // A power of two lets a mask replace division, and at least twice the count keeps half
            // the slots empty, so a probe always ends. Nine members get 32 slots.
            std::size_t capacity = 16;
            while (capacity < count * 2) {
                capacity *= 2;
            }
            constexpr std::size_t empty = static_cast<std::size_t>(-1);
            if (!hash_) {
                hash_.emplace();
            }
            table_.assign(capacity, empty);
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t slot = (*hash_)(members[i].first) & (capacity - 1);
                // Steps past slots held by other keys until it meets the same key or an empty
                // slot. Keys are compared in full, so a hash collision costs time but does not
                // merge different keys.
                while (table_[slot] != empty && members[table_[slot]].first != members[i].first) {
                    slot = (slot + 1) & (capacity - 1);
                }
                if (table_[slot] == empty) {
                    table_[slot] = i;
                    first_[i] = i;
                } else {
                    first_[i] = table_[slot];
                    repeated = true;
                }
            }
        }
        if (!repeated) {
            return;
        }
        Members merged;
        merged.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Runs in ascending order, so with three copies of a key the third value overwrites
            // the second.
            if (first_[i] != i) {
                members[first_[i]].second = std::move(members[i].second);
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (first_[i] == i) {
                // The key is const inside the member pair and has to be copied; the value can be
                // moved.
                merged.emplace_back(members[i].first, std::move(members[i].second));
            }
        }
        members.swap(merged);
    }

    Json root_;
    // Tells a document that is just null from one where no value arrived, since root_ is null in
    // both.
    bool done_ = false;
    // The containers still being filled, outermost first.
    std::vector<Json*> open_;
    Json* pending_ = nullptr;
    // Seeded only for an object large enough to need it.
    std::optional<KeyHash> hash_;
    // Scratch space for merge_repeated_keys, kept between objects to reuse its memory; the
    // contents mean nothing outside that call.
    std::vector<std::size_t> first_;
    std::vector<std::size_t> table_;
};

}  // namespace

// Indent -1 gives a single line, and false leaves non-ASCII text as UTF-8. Invalid UTF-8 is
// replaced by U+FFFD, where the default handler would throw.
std::string compact_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) {
    return compact_json(nlohmann::ordered_json(std::string(text)));
}

// The limit leaves out the three dots, so the result can be max_bytes + 3 long, and a cut text is
// no longer valid JSON. If byte max_bytes is the second half of a two-byte character, the cut
// moves back one and drops the whole character.
std::string bounded_json(const nlohmann::ordered_json& value, std::size_t max_bytes) {
    std::string text = compact_json(value);
    if (text.size() > max_bytes) {
        // Cut before a UTF-8 continuation byte would be split.
        std::size_t cut = max_bytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
        text += "...";
    }
    return text;
}

// Returns the reason for refusing the text, or nullopt. This is not a syntax check: "[}" passes
// here and is left to the parser. "[1,2,3]" counts as 4 values, the array and its items, while
// "[]" counts as 2.
std::optional<std::string> json_text_problem(std::string_view text, std::size_t max_values) {
    std::size_t depth = 0;
    // The whole value, then one for each container's first item and one per ','.
    std::size_t values = 1;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (c == '\0') {
            return "it holds a NUL byte";
        }
        // Brackets and commas inside a string are text and are not counted. The escape flag keeps
        // the quote in \" from ending the string.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth) {
                return "it nests deeper than " + std::to_string(max_json_depth) + " levels";
            }
            ++values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth test above keeps a stray closing bracket from wrapping the unsigned
            // counter.
            --depth;
        } else if (c == ',') {
            ++values;
        }
        if (values > max_values) {
            return "it holds more than " + std::to_string(max_values) + " values";
        }
    }
    return std::nullopt;
}

nlohmann::ordered_json parse_json_strictly(std::string_view text) {
    using nlohmann::ordered_json;
    if (json_text_problem(text)) {
        return ordered_json(ordered_json::value_t::discarded);
    }
    OrderedBuilder builder;
    // sax_parse is strict by default, so text after the first value fails the parse too.
    if (!ordered_json::sax_parse(text, &builder) || !builder.complete()) {
        return ordered_json(ordered_json::value_t::discarded);
    }
    return builder.take();
}

// The backslash is escaped as well, so a real line break and a typed backslash followed by n stay
// distinguishable in the result.
std::string escape_control(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': shown += "\\\\"; break;
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            case '\t': shown += "\\t"; break;
            default:
                // Compared as unsigned, since bytes of 0x80 and above may be negative as char.
                // They pass through, which keeps UTF-8 readable, while 0x1b becomes \x1b.
                if (byte < 0x20 || byte == 0x7f) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
                    shown += buffer;
                } else {
                    shown += c;
                }
        }
    }
    return shown;
}

}  // namespace yarv
