/*
 * Passes the locale variables on in POSIX order of precedence, unset ones as null.
 */
#include "os/UserLanguage.h"

#include <cstdlib>

namespace os {

std::uint16_t UserLanguage::DefaultLangId() {
    return FromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace os
