#pragma once

#include "res/ResourceId.h"

#include <string_view>

namespace res {

// The string table. It exists in Italian (language 1040) only, so a load yields the Italian
// text whatever the user's language; the English wording lives in the template and the code.
class StringTable {
public:
    static constexpr unsigned kLanguage = kLanguageItalian;

    // UTF-8 text of `id`, or an empty view when the table has no such id.
    static std::string_view Load(int id);
};

}  // namespace res
