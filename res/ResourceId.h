#pragma once

#include "os/UserLanguage.h"

// Numbers of the resources and of the controls of the main dialog.
namespace res {

enum ResourceId : int {
    kMainDialog = 102,
    kMainIcon = 128,
    kStep1Marker = 130,
    kStep2Marker = 131,
    kStep3Marker = 132,
};

enum ControlId : int {
    kUnaddressed = -1,  // frames and markers: the code never looks them up
    kFilterBox = 1000,
    kSearchButton = 1001,
    kRecoverButton = 1003,
    kDriveBox = 1004,
    kResultList = 1005,
    kDriveLabel = 1009,
    kFilterLabel = 1010,
    kHeadline = 1011,
    kStep1Hint = 1012,
    kStep2Hint = 1013,
    kStep3Hint = 1014,
    kFooter = 1015,
    kTotalLabel = 1016,
    kSelectedLabel = 1017,
    kTotalCount = 1018,
    kSelectedCount = 1019,
    kProgress = 1020,
};

// Language ids the resources are written in.
inline constexpr unsigned kLanguageEnglishUs = os::UserLanguage::kEnglishUnitedStates;
inline constexpr unsigned kLanguageItalian = os::UserLanguage::kItalian;

}  // namespace res
