#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// One JSON object written key by key onto the end of a string, in the order the calls come,
// byte for byte as nlohmann::json's compact dump() writes the same object. Keys are the
// caller's literals and are written as they are; values are escaped where JSON needs it.
class JsonRow {
public:
    // Starts the object at the end of `out`, which must outlive the row.
    explicit JsonRow(std::string& out);

    template <std::integral Integer>
    JsonRow& Number(std::string_view key, Integer value) {
        Key(key);
        char digits[24];
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        return *this;
    }
    JsonRow& Number(std::string_view key, bool value) = delete;  // a flag is not a number: Flag()
    JsonRow& Flag(std::string_view key, bool value);
    JsonRow& Text(std::string_view key, std::string_view utf8);  // invalid UTF-8 comes out as U+FFFD
    JsonRow& Null(std::string_view key);

    // Where the value of the last key written begins in the string.
    std::size_t ValueAt() const { return valueAt_; }

    // Ends the object; nothing may be added after.
    void Close() { out_ += '}'; }

private:
    void Key(std::string_view key);

    std::string& out_;
    bool first_ = true;
    std::size_t valueAt_ = 0;
};

}  // namespace cli
