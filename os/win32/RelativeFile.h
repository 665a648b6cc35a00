#pragma once

#include <string_view>

#include <windows.h>

namespace os {

// Files opened, made and renamed by name inside an open folder, through ntdll: the name is looked
// up from the folder's handle, never through a path that someone could change in between. Errors
// are Win32 error codes.
class RelativeFile {
public:
    enum class Disposition {
        Open,        // only what is there
        Create,      // only anew: what is there, a link included, is never opened
        OpenOrMake,  // a folder: the one there, or a new one
    };

    enum class Kind { File, Folder, Any };

    struct Request {
        ACCESS_MASK access = 0;
        ULONG share = 0;
        Disposition disposition = Disposition::Open;
        Kind kind = Kind::File;                    // what it must be; a file includes a stream
        bool deleteOnClose = false;                // gone when its last handle closes
        PSECURITY_DESCRIPTOR security = nullptr;   // for what is made; null: what the folder hands on
        ULONG attributes = FILE_ATTRIBUTE_NORMAL;  // for what is made
    };

    // `name` inside the folder (or file, for ":stream") `root`: one component, several separated by
    // backslashes, or a stream of `root` itself as ":name". A link or junction in the last component
    // is opened itself, never followed. INVALID_HANDLE_VALUE with *error set on failure.
    static HANDLE Open(HANDLE root, std::wstring_view name, const Request& request, DWORD* error);

    // Gives the open file `file` the name `name` in the folder `root`, only if nothing has that
    // name: ERROR_ALREADY_EXISTS when something has. `file` needs DELETE access.
    static bool Rename(HANDLE file, HANDLE root, std::wstring_view name, DWORD* error);

    // Marks the open file `file` to go when its last handle closes, or takes that mark back.
    static bool SetDeletion(HANDLE file, bool remove, DWORD* error);
};

}  // namespace os
