#include "os/win32/RelativeFile.h"

#include <cstddef>
#include <vector>

#include <winternl.h>

namespace os {

namespace {

UNICODE_STRING Counted(std::wstring_view text) {
    UNICODE_STRING counted{};
    counted.Buffer = const_cast<PWSTR>(text.data());
    counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
    return counted;
}

bool Done(NTSTATUS status, DWORD* error) {
    *error = NT_SUCCESS(status) ? ERROR_SUCCESS : ::RtlNtStatusToDosError(status);
    return NT_SUCCESS(status);
}

// The longest name a UNICODE_STRING holds, in UTF-16 units.
constexpr std::size_t kMaxUnits = 0x7FFF;

}  // namespace

HANDLE RelativeFile::Open(HANDLE root, std::wstring_view name, const Request& request, DWORD* error) {
    if (name.empty() || name.size() > kMaxUnits) {
        *error = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING counted = Counted(name);
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &counted, OBJ_CASE_INSENSITIVE, root, request.security);
    const ULONG disposition = request.disposition == Disposition::Open     ? FILE_OPEN
                              : request.disposition == Disposition::Create ? FILE_CREATE
                                                                           : FILE_OPEN_IF;
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
    if (request.kind == Kind::File) options |= FILE_NON_DIRECTORY_FILE;
    if (request.kind == Kind::Folder) options |= FILE_DIRECTORY_FILE;
    if (request.deleteOnClose) options |= FILE_DELETE_ON_CLOSE;
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtCreateFile(&handle, request.access | SYNCHRONIZE, &object, &io, nullptr,
                                           request.attributes, request.share, disposition, options, nullptr, 0);
    if (!Done(status, error)) return INVALID_HANDLE_VALUE;
    return handle;
}

bool RelativeFile::Rename(HANDLE file, HANDLE root, std::wstring_view name, DWORD* error) {
    if (name.empty() || name.size() > kMaxUnits) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    // The name runs on past the end of the structure.
    const std::size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(bytes + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    name.copy(info->FileName, name.size());
    IO_STATUS_BLOCK io{};
    return Done(::NtSetInformationFile(file, &io, info, static_cast<ULONG>(bytes), FileRenameInformation), error);
}

bool RelativeFile::SetDeletion(HANDLE file, bool remove, DWORD* error) {
    FILE_DISPOSITION_INFORMATION disposition{};
    disposition.DoDeleteFile = remove ? TRUE : FALSE;
    IO_STATUS_BLOCK io{};
    return Done(::NtSetInformationFile(file, &io, &disposition, sizeof disposition, FileDispositionInformation), error);
}

}  // namespace os
