#pragma once

#include <string>
#include <string_view>

namespace os {

// The rules for names of files and folders the program makes: those every system has, and where
// the program runs on Windows those its file systems add.
class FileNameRules {
public:
    // A name for the stored name that lies directly inside a folder: UTF-8, with no '/', NUL or
    // other control (nor a bidirectional override), not "." or "..", at most 255 bytes (a short
    // extension kept), and on Windows also ForWindows.
    static std::string SafeFileName(std::u16string_view stored);

    // True where the program runs on Windows, whose file systems refuse more.
    static constexpr bool kWindows =
#if defined(_WIN32)
        true;
#else
        false;
#endif

    // `name` (one path component) as Windows takes it: each of \ : * ? " < > | becomes '_', so
    // does a trailing dot or space, and a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
    // LPT9, in any case, alone or before an extension, with or without spaces after it) gets a
    // '_' in front. Anything else is kept as it is.
    static std::u16string ForWindows(std::u16string_view name);

    // ForWindows on Windows, `name` unchanged elsewhere.
    static std::u16string ForThisSystem(std::u16string_view name) {
        return kWindows ? ForWindows(name) : std::u16string(name);
    }

    // True when `name` is one of Windows' device names as described above.
    static bool IsWindowsDeviceName(std::u16string_view name);
};

}  // namespace os
