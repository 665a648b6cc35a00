#include "res/VersionInfo.h"

namespace res {

const VersionInfo& VersionInfo::Program() {
    static constexpr VersionInfo kProgram{
        1,
        0,
        0,
        1,
        "1, 0, 0, 1",
        "1, 0, 0, 1",
        0x0410,
        1200,
        "Vantreo",
        "Vantreo",
        "Vantreo",
        "vantreo",
        "Finds deleted files on NTFS drives and copies them out",
        "",
        "",
        "",
        "",
    };
    return kProgram;
}

}  // namespace res
