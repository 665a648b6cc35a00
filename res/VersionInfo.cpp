/*
 * Gathers the build's version constants into one constant block that all callers share by
 * reference.
 */
#include "res/VersionInfo.h"

#include "Version.h"
#include "os/UserLanguage.h"

namespace res {

const VersionInfo& VersionInfo::Program() {
    // Values are matched to fields by position, so their order must follow the struct. The same
    // text serves as file and product version.
    static constexpr VersionInfo kProgram{
        vantreo::versionMajor,
        vantreo::versionMinor,
        vantreo::versionPatch,
        vantreo::versionBuild,
        vantreo::versionCommas,
        vantreo::versionCommas,
        os::UserLanguage::kItalian,
        1200,
        vantreo::productName,
        vantreo::productName,
        vantreo::productName,
        "vantreo",
        vantreo::description,
        "",
        "",
        "",
        "",
    };
    return kProgram;
}

}  // namespace res
