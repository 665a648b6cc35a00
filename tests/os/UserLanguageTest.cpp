/*
 * Checks how a locale name becomes a numeric language id and which environment value supplies that
 * name. The values are passed in as arguments, so the tests do not depend on the locale of the
 * machine.
 */
#include "os/UserLanguage.h"

#include <gtest/gtest.h>

namespace {

TEST(UserLanguage, MapsLocaleNamesToLanguageIds) {
    // The codeset never changes the id, and @euro does not either, but @latin and @valencia do. A
    // bare language gets a default region, as it gives 1040, while a known language with an
    // unlisted region, such as it_SM, gets the custom id.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"it_IT", 1040},
        {"it_IT.UTF-8", 1040},
        {"it_IT@euro", 1040},
        {"it_IT.ISO-8859-15@euro", 1040},
        {"it_CH.UTF-8", 2064},
        {"it", 1040},
        {"en_US.UTF-8", 1033},
        {"en_GB", 2057},
        {"de_DE.UTF-8", 1031},
        {"de_AT", 3079},
        {"fr_FR", 1036},
        {"fr_CA", 3084},
        {"es_ES", 3082},
        {"es", 3082},
        {"es_MX", 2058},
        {"pt_BR", 1046},
        {"zh_CN.GB18030", 2052},
        {"ja_JP.eucJP", 1041},
        {"sr_RS", 10266},
        {"sr_RS@latin", 9242},
        {"ca_ES@valencia", 2051},
        {"C", 1033},
        {"C.UTF-8", 1033},
        {"POSIX", 1033},
        {"", 1033},
        {"it_SM", os::UserLanguage::kCustomUnspecified},
        {"xx_YY", os::UserLanguage::kCustomUnspecified},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(os::UserLanguage::FromLocaleName(name), id) << name;
}

TEST(UserLanguage, TakesTheFirstNonEmptyOfLcAllLcMessagesLang) {
    // An empty string is passed over like an unset variable. C is not empty, so it wins over the
    // Italian values behind it and gives 1033.
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::uint16_t id;
    } cases[] = {
        {"it_IT.UTF-8", "de_DE", "fr_FR", 1040},
        {"", "it_CH", "en_US", 2064},
        {nullptr, nullptr, "it_IT", 1040},
        {"", "", "", 1033},
        {nullptr, nullptr, nullptr, 1033},
        {"C", "it_IT", "it_IT", 1033},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os::UserLanguage::FromEnvironment(c.lcAll, c.lcMessages, c.lang), c.id);
}

}  // namespace
