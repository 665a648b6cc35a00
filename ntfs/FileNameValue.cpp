#include "ntfs/FileNameValue.h"

#include <bit>
#include <cstring>

namespace ntfs {

namespace {
ByteView Checked(ByteView v) {
    if (!v.Has(0, filename::nameOffset)) return {};
    return v.Has(filename::nameOffset, std::size_t{2} * v.U8(filename::nameLengthOffset)) ? v : ByteView();
}
}  // namespace

// `value` is declared before nameLength, so the length comes from the checked view and is 0 when
// the name is absent.
FileNameValue::FileNameValue(ByteView fileName)
    : value(Checked(fileName)), nameLength(value.U8(filename::nameLengthOffset)) {}

int FileNameValue::GetFileName(char16_t* buffer, int capacity) const {
    if (value.Empty() || nameLength == 0) return 0;
    // The NUL needs room too: 10 characters in a capacity of 10 return -10.
    if (capacity <= nameLength) return -nameLength;
    const std::size_t bytes = 2 * static_cast<std::size_t>(nameLength);
    if (std::endian::native == std::endian::little && value.Has(filename::nameOffset, bytes)) {
        std::memcpy(buffer, value.Data() + filename::nameOffset, bytes);  // a scan takes one name per record
    } else {
        for (int i = 0; i < nameLength; ++i)
            buffer[i] = static_cast<char16_t>(value.U16(filename::nameOffset + 2 * static_cast<std::size_t>(i)));
    }
    buffer[nameLength] = u'\0';
    return nameLength;
}

}  // namespace ntfs
