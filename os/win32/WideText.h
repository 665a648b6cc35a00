#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace os {

// The UTF-16 that Win32 calls take, and the errno values the interface of os/ reports.
class WideText {
public:
    static std::wstring FromUtf8(std::string_view utf8);
    static std::string ToUtf8(std::wstring_view wide);

    // `path` as Win32 calls take it: backslashes, and the \\?\ form for an absolute path that
    // the old 260-character limit would cut (a relative one is made absolute first).
    static std::wstring Path(const std::string& utf8);

    // The path of `name` ("a/b/name" too) in the open folder `folder`, where that folder is now (in the \\?\ form,
    // good for any length); empty when the folder's path cannot be read.
    static std::wstring Inside(void* folder, const std::string& name);

    // The errno that stands for a Win32 error code (EIO for those without a close one).
    static int Errno(DWORD error);
};

}  // namespace os
