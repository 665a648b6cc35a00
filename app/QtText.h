#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace app {

// The window's conversions between the engine's strings and Qt's.
class QtText {
public:
    // UTF-8 bytes, not NUL-terminated, as a QString; ill-formed bytes become U+FFFD.
    static QString FromUtf8(std::string_view text);
    // UTF-16 code units as stored, unpaired surrogates kept.
    static QString FromUtf16(std::u16string_view text);
    static std::u16string ToUtf16(const QString& text);
};

}  // namespace app
