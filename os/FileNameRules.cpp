#include "os/FileNameRules.h"

#include "os/TerminalText.h"
#include "os/Utf16.h"

#include <array>

namespace os {

namespace {

constexpr std::size_t maxNameBytes = 255;

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameLetters(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

}  // namespace

std::string FileNameRules::SafeFileName(std::u16string_view stored) {
    // Controls and bidirectional overrides (all in the BMP) would act on whoever lists the folder.
    std::u16string safe(stored);
    for (char16_t& c : safe)
        if (c == u'/' || TerminalText::IsControl(c)) c = u'_';
    std::string name = Utf16::ToUtf8(ForThisSystem(safe));
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    if (name.size() <= maxNameBytes) return name;
    // Keep a short extension, so the file still opens with the right program.
    const std::size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    return Utf16::CutUtf8(name.substr(0, name.size() - extension.size()), maxNameBytes - extension.size()) + extension;
}

bool FileNameRules::IsWindowsDeviceName(std::u16string_view name) {
    // Windows reads a device name in the part before the first dot, spaces after it dropped.
    std::u16string_view stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
    for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL"})
        if (SameLetters(stem, device)) return true;
    if (stem.size() != 4 || stem[3] < u'1' || stem[3] > u'9') return false;
    return SameLetters(stem.substr(0, 3), u"COM") || SameLetters(stem.substr(0, 3), u"LPT");
}

std::u16string FileNameRules::ForWindows(std::u16string_view name) {
    static constexpr std::u16string_view refused = u"\\:*?\"<>|";
    std::u16string safe(name);
    for (char16_t& c : safe)
        if (refused.find(c) != std::u16string_view::npos) c = u'_';
    // Windows drops a trailing dot or space, so the file would come out under another name.
    if (!safe.empty() && (safe.back() == u'.' || safe.back() == u' ')) safe.back() = u'_';
    if (IsWindowsDeviceName(safe)) safe.insert(safe.begin(), u'_');
    return safe;
}

}  // namespace os
