/*
 * Tells what kind of disk image a path holds and opens the image as a device. Examine goes from
 * the first bytes to dearer checks: a signature names a format, a loaded module may then turn the
 * image down, and only what still looks raw is tested for a footer at its end and for sibling
 * pieces. Open and Files take the format as given and do not examine the path again. Formats that
 * need a library go through ImageModule under the name from ModuleOf, and BuiltIn says which
 * formats the build includes at all.
 */
#include "os/ImageFile.h"

#include "os/FileDevice.h"
#include "os/ImageModule.h"
#include "os/SplitRawDevice.h"
#include "os/SplitRawNames.h"
#include "os/VhdSectorBitmaps.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>
#include <system_error>

namespace os {

namespace {

constexpr std::size_t kProbe = 512;

// The size test comes first, so a file shorter than the signature is no match and memcmp stays
// within the bytes read.
bool StartsWith(const unsigned char* bytes, std::size_t size, std::string_view magic, std::size_t at = 0) {
    return size >= at + magic.size() && std::memcmp(bytes + at, magic.data(), magic.size()) == 0;
}

// Formats known by their first bytes. An NTFS boot sector or a partition table never starts so.
ImageFile::Format ByHead(const unsigned char* head, std::size_t size, std::string* kind) {
    using F = ImageFile::Format;
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of the literal. Both signatures are 8 bytes ending in a NUL,
    // which a view made from a plain character pointer would drop.
    if (StartsWith(head, size, "EVF\x09\x0d\x0a\xff\x00"sv) || StartsWith(head, size, "EVF2\x0d\x0a\x81\x00"sv))
        return F::Ewf;
    if (StartsWith(head, size, "LVF\x09\x0d\x0a\xff\x00"sv) || StartsWith(head, size, "LEF2\x0d\x0a\x81\x00"sv)) {
        *kind = "a logical evidence file (L01, Lx01): it holds files, not a disk";
        return F::Other;
    }
    if (StartsWith(head, size, "vhdxfile"sv)) return F::Vhdx;
    if (StartsWith(head, size, "conectix"sv)) return F::Vhd;  // dynamic and differencing: a copy of the footer
    if (StartsWith(head, size, "KDMV"sv) || StartsWith(head, size, "COWD"sv) ||
        StartsWith(head, size, "# Disk DescriptorFile"sv))
        return F::Vmdk;
    if (StartsWith(head, size, "QFI\xfb"sv)) return F::Qcow;
    if (StartsWith(head, size, "AFF10\r\n\0"sv)) return F::Aff;
    // This signature lies behind 64 bytes of other header, so the file must have at least 68 bytes
    // to match.
    if (StartsWith(head, size, "\x7f\x10\xda\xbe"sv, 0x40)) {
        *kind = "a VDI image: convert it with qemu-img convert -O raw first";
        return F::Other;
    }
    struct Foreign {
        std::string_view magic;
        const char* kind;
    };
    // The xz signature is written as two literals because a hex escape takes in every hex digit
    // that follows: joined, the 7 would become part of the escape.
    static constexpr Foreign foreign[] = {
        {"\x1f\x8b"sv, "gzip-compressed: unpack it first"},
        {"\xfd"
         "7zXZ\0"sv,
         "xz-compressed: unpack it first"},
        {"BZh"sv, "bzip2-compressed: unpack it first"},
        {"\x28\xb5\x2f\xfd"sv, "zstd-compressed: unpack it first"},
        {"PK\x03\x04"sv, "a zip archive: unpack it first"},
        {"7z\xbc\xaf\x27\x1c"sv, "a 7-Zip archive: unpack it first"},
    };
    for (const Foreign& f : foreign)
        if (StartsWith(head, size, f.magic)) {
            *kind = f.kind;
            return F::Other;
        }
    // Raw means only that no signature matched, so Examine goes on looking after this answer.
    return F::Raw;
}

// A folder of AFF files (an .afd image): AFFLIB names them file_000.aff, file_001.aff, …
bool IsAffFolder(const std::string& path) {
    // With an error code, a path that is missing or cannot be read gives false here instead of an
    // exception.
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return false;
    int ignored = 0;
    auto first = FileDevice::Open(path + "/file_000.aff", 0, 0, &ignored);
    unsigned char head[8] = {};
    return first && first->Size() >= sizeof head && first->ReadOnce(0, head, sizeof head) &&
           StartsWith(head, sizeof head, std::string_view("AFF10\r\n\0", 8));
}

// The module that reads `format` ("ewf" for image-ewf.so); null for the formats read here, and
// for those this build has no module of.
const char* ModuleOf(ImageFile::Format format) {
    using F = ImageFile::Format;
    // Null therefore has two meanings, a format that needs no module and one left out of the
    // build. Callers that must tell them apart ask BuiltIn.
    if (!ImageFile::BuiltIn(format)) return nullptr;
    switch (format) {
        case F::Ewf: return "ewf";
        case F::Vhd:
        case F::Vhdx: return "vhdi";
        case F::Vmdk: return "vmdk";
        case F::Qcow: return "qcow";
        case F::Aff: return "aff";
        case F::Raw:
        case F::SplitRaw:
        case F::Other: break;
    }
    return nullptr;
}

}  // namespace

// True means the path could be examined, not that the image can be read: a refused image also
// gives true, with Format::Other and the reason in *kind. On false, *error holds the cause and
// *format is not set.
bool ImageFile::Examine(const std::string& path, Format* format, std::string* kind, int* error) {
    if (IsAffFolder(path)) {
        *error = 0;
        kind->clear();
        *format = Format::Aff;
        return true;
    }
    auto file = FileDevice::Open(path, 0, 0, error);
    if (!file) return false;
    *error = 0;
    kind->clear();
    unsigned char head[kProbe] = {};
    // The minimum is taken in 64 bits before narrowing, so a huge file is not cut to its low bits
    // where size_t is smaller. A file of 100 bytes gives 100, and the signature tests then look no
    // further.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(file->Size(), kProbe));
    if (!file->ReadOnce(0, head, size)) {
        *error = EIO;
        return false;
    }
    *format = ByHead(head, size, kind);
    // Which EWF versions libewf reads only it can tell. Without its module the image is left an
    // E01 one, and opening it says that the module is missing.
    if (*format == Format::Ewf && StartsWith(head, size, "EVF2") && ModuleOf(Format::Ewf) != nullptr) {
        std::string missing;
        const ImageReader* ewf = ImageModule::Load(ModuleOf(Format::Ewf), &missing);
        if (ewf != nullptr && !ewf->Reads(path)) {
            *format = Format::Other;
            *kind =
                "an Ex01 image (EnCase 7 and later), which the libewf of this build cannot read: export it "
                "as E01 with the imager that made it";
        }
    }
    // libvhdi misreads some differencing chains: they are refused before anything is read.
    if ((*format == Format::Vhd || *format == Format::Vhdx) && ModuleOf(*format) != nullptr) {
        std::string missing;
        if (const ImageReader* vhd = ImageModule::Load(ModuleOf(*format), &missing)) {
            if (std::string misread = VhdSectorBitmaps::Refusal(vhd->Files(path)); !misread.empty()) {
                *format = Format::Other;
                *kind = std::move(misread);
            }
        }
    }
    // Formats with a signature are settled by now, as are those refused above.
    if (*format != Format::Raw) return true;
    // A fixed VHD is the disk's bytes with the footer after them.
    unsigned char tail[kProbe];
    // The size test asks for a sector of data besides the footer, and keeps the subtraction from
    // wrapping below zero. In a file of 1,049,088 bytes the footer is read at 1,048,576, just
    // after 1 MiB of disk.
    if (file->Size() >= 2 * kProbe && file->DeviceNumber() == 0 &&
        file->ReadOnce(file->Size() - kProbe, tail, kProbe) && StartsWith(tail, kProbe, "conectix")) {
        *format = Format::Vhd;
        return true;
    }
    if (file->DeviceNumber() == 0 && !SplitRawNames::Pieces(path).empty()) *format = Format::SplitRaw;
    return true;
}

const char* ImageFile::Name(Format format) {
    switch (format) {
        case Format::Raw: return "raw";
        case Format::SplitRaw: return "split raw";
        case Format::Ewf: return "E01";
        case Format::Vhd: return "VHD";
        case Format::Vhdx: return "VHDX";
        case Format::Vmdk: return "VMDK";
        case Format::Qcow: return "QCOW2";
        case Format::Aff: return "AFF";
        case Format::Other: break;
    }
    return "other";
}

// Tells what was compiled in, not whether the module loads, which is for Available to find out.
// Each macro must expand to a value, as an empty one would leave the return without its
// expression.
bool ImageFile::BuiltIn(Format format) {
    // Each library is a build option of its own: in one build the branches may well agree.
    // NOLINTBEGIN(bugprone-branch-clone)
    switch (format) {
        case Format::Raw:
        case Format::SplitRaw: return true;
        case Format::Ewf: return VANTREO_WITH_EWF;
        case Format::Vhd:
        case Format::Vhdx: return VANTREO_WITH_VHDI;
        case Format::Vmdk: return VANTREO_WITH_VMDK;
        case Format::Qcow: return VANTREO_WITH_QCOW;
        case Format::Aff: return VANTREO_WITH_AFF;
        case Format::Other: break;
    }
    // NOLINTEND(bugprone-branch-clone)
    return false;
}

// A format without a module is available just when it is built in: raw gives true, a format left
// out of the build false. For the others a module is really loaded.
bool ImageFile::Available(Format format) {
    const char* module = ModuleOf(format);
    std::string ignored;
    return module != nullptr ? ImageModule::Load(module, &ignored) != nullptr : BuiltIn(format);
}

std::string ImageFile::AvailableList() {
    std::string list;
    // A new format must be added here by hand, and this order is the order of the text, such as
    // "raw, split raw, E01".
    for (Format f : {Format::Raw, Format::SplitRaw, Format::Ewf, Format::Vhd, Format::Vhdx, Format::Vmdk, Format::Qcow,
                     Format::Aff})
        if (Available(f)) list += (list.empty() ? "" : ", ") + std::string(Name(f));
    return list;
}

// Gives null with the reason in *why on failure, and leaves *why alone on success.
std::unique_ptr<Device> ImageFile::Open(const std::string& path, Format format, std::string* why) {
    if (!BuiltIn(format)) {
        *why = std::string("a ") + Name(format) + " image, and this build reads no " + Name(format) + " images";
        return nullptr;
    }
    std::unique_ptr<Device> device;
    std::string reason;
    if (format == Format::SplitRaw) {
        device = SplitRawDevice::Open(SplitRawNames::Pieces(path), &reason);
    } else if (const char* module = ModuleOf(format)) {
        std::string missing;
        const ImageReader* reader = ImageModule::Load(module, &missing);
        // Returns at once, because the message at the end would blame the image for a module that
        // did not load.
        if (reader == nullptr) {
            *why = std::string("a ") + Name(format) +
                   " image, and the module that reads them cannot be loaded: " + missing;
            return nullptr;
        }
        device = reader->Open(path, &reason);
    } else {
        // Format::Raw also ends here: it passes BuiltIn but has no module, so it gets no device
        // from this method.
        reason = "not an image of a container format";
    }
    // A missing last segment or a cut file shows only when its bytes are read: libewf opens an
    // image without its last segments, and libqcow reads clusters past the end of a cut file.
    unsigned char sector[512];
    // Only the first and last 512 bytes are tried, so a gap in between goes unnoticed until it is
    // read. For a device of 1,000,000 bytes the second read starts at 999,488. Devices under 512
    // bytes skip the test.
    if (device && device->Size() >= sizeof sector &&
        (!device->ReadAt(0, sector, sizeof sector) ||
         !device->ReadAt(device->Size() - sizeof sector, sector, sizeof sector))) {
        device.reset();
        reason = "its last bytes cannot be read (a segment missing, or the file cut short?)";
    }
    if (!device) *why = std::string("a damaged or incomplete ") + Name(format) + " image: " + reason;
    return device;
}

// The path itself stands in for the list when no pieces are found, the format has no module or the
// module does not load.
std::vector<std::string> ImageFile::Files(const std::string& path, Format format) {
    if (format == Format::SplitRaw) {
        std::vector<std::string> pieces = SplitRawNames::Pieces(path);
        return pieces.empty() ? std::vector<std::string>{path} : pieces;
    }
    std::string missing;
    const char* module = ModuleOf(format);
    const ImageReader* reader = module != nullptr ? ImageModule::Load(module, &missing) : nullptr;
    return reader != nullptr ? reader->Files(path) : std::vector<std::string>{path};
}

}  // namespace os
