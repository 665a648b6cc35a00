#pragma once

#include <string_view>

namespace res {

// The version block. The program reports `fileVersion` as its version; the desktop entry is
// written from the same values at build time.
struct VersionInfo {
    int major;
    int minor;
    int patch;
    int build;
    std::string_view fileVersionText;  // "1, 0, 0, 1"
    std::string_view productVersionText;
    unsigned translationLanguage;  // 0x0410
    unsigned translationCodePage;  // 1200
    std::string_view fileDescription;
    std::string_view internalName;
    std::string_view productName;
    std::string_view originalFilename;
    std::string_view comments;
    std::string_view companyName;
    std::string_view legalTrademarks;
    std::string_view privateBuild;
    std::string_view specialBuild;

    static const VersionInfo& Program();
};

}  // namespace res
