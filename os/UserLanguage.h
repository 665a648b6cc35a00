#pragma once

#include <cstdint>
#include <string_view>

namespace os {

// The Windows language id (LANGID) that corresponds to the user's POSIX locale.
class UserLanguage {
public:
    static constexpr std::uint16_t kEnglishUnitedStates = 1033;  // also for "C", "POSIX" and unset
    static constexpr std::uint16_t kItalian = 1040;
    static constexpr std::uint16_t kCustomUnspecified = 0x1000;  // a locale without an id of its own

    // From the first non-empty of LC_ALL, LC_MESSAGES and LANG.
    static std::uint16_t DefaultLangId();

    // Same rule with the three values given; null counts as empty.
    static std::uint16_t FromEnvironment(const char* lcAll, const char* lcMessages, const char* lang);

    // A locale name such as "it_CH.UTF-8" or "de_DE@euro". The codeset is ignored; a modifier
    // counts only where it selects a script or variant ("sr_RS@latin"). A bare language ("it")
    // gives its main country's id; an unknown language or country gives kCustomUnspecified.
    static std::uint16_t FromLocaleName(std::string_view name);
};

}  // namespace os
