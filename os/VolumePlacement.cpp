/*
 * Decides by comparing names and numbers alone, with no system call, whether a target folder lies
 * on the scanned source. KindOf sorts a path into image, volume or disk; OnSource then picks the
 * test for that kind, using SameVolume and Overlap for volumes and the disk number for disks.
 * Information that is missing matches nothing.
 */
#include "os/VolumePlacement.h"

namespace os {

namespace {

// Only ASCII letters are folded; other characters compare exactly.
char16_t Fold(char16_t c) {
    if (c == u'/') return u'\\';
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::u16string Folded(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = Fold(c);
    return out;
}

// Nine digits at most, so the largest value, 999999999, fits 32 bits without overflow. *value is
// untouched on failure.
bool Digits(std::u16string_view text, std::uint32_t* value) {
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        n = n * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    *value = n;
    return true;
}

}  // namespace

VolumePlacement::Kind VolumePlacement::KindOf(std::u16string_view path, std::uint32_t* disk) {
    // "//./physicaldrive2/" is folded to "\\.\PHYSICALDRIVE2\", loses its prefix and trailing
    // backslash, and gives Disk with number 2.
    std::u16string p = Folded(path);
    if (p.rfind(u"\\\\.\\", 0) != 0 && p.rfind(u"\\\\?\\", 0) != 0) return Kind::Image;
    std::u16string_view rest = std::u16string_view(p).substr(4);
    while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    std::uint32_t n = 0;
    if (rest.rfind(u"PHYSICALDRIVE", 0) == 0 && Digits(rest.substr(13), &n)) {
        if (disk) *disk = n;
        return Kind::Disk;
    }
    if (rest.size() == 2 && rest[1] == u':' && rest[0] >= u'A' && rest[0] <= u'Z') return Kind::Volume;
    if (rest.rfind(u"VOLUME{", 0) == 0 && rest.back() == u'}') return Kind::Volume;
    if (rest.rfind(u"HARDDISKVOLUME", 0) == 0 && Digits(rest.substr(14), &n)) return Kind::Volume;
    // Any other device (\\?\C:\image.img is a file through the long-path form).
    return Kind::Image;
}

bool VolumePlacement::Overlap(const Extent& a, const Extent& b) {
    if (a.disk != b.disk || a.length == 0 || b.length == 0) return false;
    // The ranges are half-open: [0, 100) and [100, 150) only touch and do not overlap, while [0,
    // 100) and [99, 150) share byte 99.
    return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

bool VolumePlacement::SameVolume(std::u16string_view a, std::u16string_view b) {
    while (!a.empty() && (a.back() == u'\\' || a.back() == u'/')) a.remove_suffix(1);
    while (!b.empty() && (b.back() == u'\\' || b.back() == u'/')) b.remove_suffix(1);
    // Two empty names are two unknown volumes, not the same one.
    return !a.empty() && Folded(a) == Folded(b);
}

bool VolumePlacement::OnSource(const Source& source, const Target& target) {
    switch (source.kind) {
        case Kind::Image: return false;
        case Kind::Volume:
            if (SameVolume(source.volume, target.volume)) return true;
            // The names may be unknown or differ while the space is shared, so the extents are
            // compared as well.
            for (const Extent& s : source.extents)
                for (const Extent& t : target.extents)
                    if (Overlap(s, t)) return true;
            return false;
        case Kind::Disk:
            // The source is the whole disk, so one extent on it is enough, wherever it lies.
            for (const Extent& t : target.extents)
                if (t.disk == source.disk) return true;
            return false;
    }
    return false;
}

}  // namespace os
