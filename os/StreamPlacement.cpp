/*
 * Chooses between a named stream and a plain file; the name is examined only when the target and
 * the file allow a stream.
 */
#include "os/StreamPlacement.h"

#include "os/FileNameRules.h"
#include "os/TerminalText.h"
#include "os/Utf16.h"

#include <algorithm>

namespace os {

namespace {

constexpr std::size_t kMaxStreamUnits = 255;

}  // namespace

StreamPlacement::Form StreamPlacement::For(bool targetHasStreams, bool fileBeingMade, std::u16string_view stream) {
    return targetHasStreams && fileBeingMade && KeepsItsName(stream) ? Form::NamedStream : Form::PlainFile;
}

bool StreamPlacement::KeepsItsName(std::u16string_view stream) {
    if (stream.empty() || stream.size() > kMaxStreamUnits) return false;
    // Testing single UTF-16 units is enough, as the controls all lie in the Basic Multilingual
    // Plane.
    if (std::any_of(stream.begin(), stream.end(), [](char16_t c) { return c == u'/' || TerminalText::IsControl(c); }))
        return false;
    // An unpaired surrogate would not come back from UTF-8 as it was.
    return FileNameRules::ForWindows(stream) == stream && Utf16::FromUtf8(Utf16::ToUtf8(stream)) == stream;
}

}  // namespace os
