#include "cli/JsonRow.h"

#include <nlohmann/json.hpp>

namespace cli {

namespace {

// Printable ASCII other than the two characters JSON escapes: copied as it is.
bool Plain(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

JsonRow::JsonRow(std::string& out) : out_(out) { out_ += '{'; }

void JsonRow::Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
    valueAt_ = out_.size();
}

JsonRow& JsonRow::Flag(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonRow& JsonRow::Text(std::string_view key, std::string_view utf8) {
    Key(key);
    if (Plain(utf8)) {
        out_ += '"';
        out_ += utf8;
        out_ += '"';
    } else {
        // The rest as the library escapes it, so that every string comes out as it always did.
        out_ += nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return *this;
}

JsonRow& JsonRow::Null(std::string_view key) {
    Key(key);
    out_ += "null";
    return *this;
}

}  // namespace cli
