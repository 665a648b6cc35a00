#include "os/UserLanguage.h"

#include <windows.h>

namespace os {

std::uint16_t UserLanguage::DefaultLangId() { return ::GetUserDefaultLangID(); }

}  // namespace os
