#pragma once

#include "recovery/ScanRow.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// Digital Forensics XML (DFXML) as fiwalk writes it: one `fileobject` per file inside the
// `volume` it lies on, with its byte runs at volume (fs_offset) and image (img_offset) offsets.
// What DFXML has no element for goes into elements of this program's own namespace.
class DfxmlWriter {
public:
    static constexpr std::string_view ownNamespace = "urn:x-vantreo:dfxml";

    struct Volume {
        std::string image;         // the source as named on the command line
        std::uint64_t offset = 0;  // of the volume inside the image
        std::uint32_t clusterSize = 0;
        std::uint64_t length = 0;  // bytes of the volume
    };
    // One file of a report.
    struct File {
        std::string filename;  // path from the volume's root without its leading '/', or the name
        std::uint64_t record = 0;
        std::uint16_t sequence = 0;
        std::optional<std::uint64_t> size;
        bool deleted = true;
        std::uint64_t modifiedUtc = 0, changedUtc = 0, accessedUtc = 0, createdUtc = 0;  // 0: not known
        std::vector<recovery::ByteRun> runs;
        std::vector<std::pair<std::string, std::string>> hashes;  // ("sha256", hex digits)
        std::vector<std::pair<std::string, std::string>> own;     // own-namespace elements, in order
    };

    // The document up to and with the volume's opening and its properties.
    static std::string Header(const Volume& volume);
    // What closes the volume and the document.
    static std::string Footer();
    // Appends one fileobject; image offsets are the volume's offsets plus `volumeOffset`.
    static void Append(const File& file, std::uint64_t volumeOffset, std::string& out);
    // The file of a scan's row (a named stream's row as "path:stream"), with its free share.
    static File FromRow(const recovery::ScanRow& row, bool paths);

    // `text` (UTF-8) as XML character data or an attribute value in quotes; characters XML 1.0
    // cannot carry at all (most C0 controls) are written as \xNN.
    static std::string Escape(std::string_view text);
    // "2004-02-29T19:00:40Z" of a UTC file time.
    static std::string Time(std::uint64_t utcTicks);
};

}  // namespace cli
