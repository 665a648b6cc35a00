/*
 * Maps a POSIX locale name to a Windows language id through a fixed table. FromEnvironment picks
 * the one value that counts and hands it to FromLocaleName, which strips the codeset and then
 * tries ever looser matches: the name with its modifier, the name alone, and for a bare language
 * the first entry of that language. No setting at all gives US English, while a name that matches
 * nothing gives kCustomUnspecified.
 */
#include "os/UserLanguage.h"

#include <string>

namespace os {

namespace {

struct Locale {
    std::string_view name;
    // The low ten bits are the language and the bits above them the country or variant: it_CH is
    // 0x0810, language 0x10 with sublanguage 2.
    std::uint16_t id;
};

// The first entry of each language is the one a bare language name maps to.
// clang-format off
constexpr Locale kLocales[] = {
    {"af_ZA", 0x0436}, {"am_ET", 0x045E},
    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001},
    {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001},
    {"ar_YE", 0x2401}, {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001},
    {"ar_KW", 0x3401}, {"ar_AE", 0x3801}, {"ar_BH", 0x3C01}, {"ar_QA", 0x4001},
    {"az_AZ", 0x042C}, {"be_BY", 0x0423}, {"bg_BG", 0x0402}, {"bn_IN", 0x0445},
    {"bn_BD", 0x0845}, {"bs_BA", 0x141A}, {"ca_ES", 0x0403}, {"ca_ES@valencia", 0x0803},
    {"cs_CZ", 0x0405}, {"cy_GB", 0x0452}, {"da_DK", 0x0406},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007},
    {"de_LI", 0x1407}, {"el_GR", 0x0408},
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_JM", 0x2009},
    {"en_BZ", 0x2809}, {"en_TT", 0x2C09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409},
    {"en_IN", 0x4009}, {"en_MY", 0x4409}, {"en_SG", 0x4809},
    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A},
    {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A},
    {"es_PE", 0x280A}, {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A},
    {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A},
    {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"es_US", 0x540A},
    {"et_EE", 0x0425}, {"eu_ES", 0x042D}, {"fa_IR", 0x0429}, {"fi_FI", 0x040B},
    {"fil_PH", 0x0464}, {"fo_FO", 0x0438},
    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"ga_IE", 0x083C}, {"gl_ES", 0x0456},
    {"gu_IN", 0x0447}, {"he_IL", 0x040D}, {"hi_IN", 0x0439},
    {"hr_HR", 0x041A}, {"hr_BA", 0x101A}, {"hu_HU", 0x040E}, {"hy_AM", 0x042B},
    {"id_ID", 0x0421}, {"is_IS", 0x040F}, {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"ja_JP", 0x0411}, {"ka_GE", 0x0437}, {"kk_KZ", 0x043F}, {"km_KH", 0x0453},
    {"kn_IN", 0x044B}, {"ko_KR", 0x0412}, {"ky_KG", 0x0440}, {"lb_LU", 0x046E},
    {"lo_LA", 0x0454}, {"lt_LT", 0x0427}, {"lv_LV", 0x0426}, {"mk_MK", 0x042F},
    {"ml_IN", 0x044C}, {"mn_MN", 0x0450}, {"mr_IN", 0x044E}, {"ms_MY", 0x043E},
    {"ms_BN", 0x083E}, {"mt_MT", 0x043A}, {"nb_NO", 0x0414}, {"ne_NP", 0x0461},
    {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"nn_NO", 0x0814}, {"pa_IN", 0x0446},
    {"pl_PL", 0x0415}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"rm_CH", 0x0417},
    {"ro_RO", 0x0418}, {"ro_MD", 0x0818}, {"ru_RU", 0x0419}, {"ru_MD", 0x0819},
    {"si_LK", 0x045B}, {"sk_SK", 0x041B}, {"sl_SI", 0x0424}, {"sq_AL", 0x041C},
    {"sr_RS", 0x281A}, {"sr_RS@latin", 0x241A}, {"sr_ME", 0x301A}, {"sr_ME@latin", 0x2C1A},
    {"sv_SE", 0x041D}, {"sv_FI", 0x081D}, {"sw_KE", 0x0441}, {"ta_IN", 0x0449},
    {"te_IN", 0x044A}, {"tg_TJ", 0x0428}, {"th_TH", 0x041E}, {"tk_TM", 0x0442},
    {"tr_TR", 0x041F}, {"tt_RU", 0x0444}, {"uk_UA", 0x0422}, {"ur_PK", 0x0420},
    {"uz_UZ", 0x0443}, {"uz_UZ@cyrillic", 0x0843}, {"vi_VN", 0x042A}, {"xh_ZA", 0x0434},
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004},
    {"zh_MO", 0x1404}, {"zu_ZA", 0x0435},
};
// clang-format on

const Locale* Find(std::string_view name) {
    // The comparison is exact and case-sensitive, so "it_it" finds nothing.
    for (const Locale& locale : kLocales)
        if (locale.name == name) return &locale;
    return nullptr;
}

}  // namespace

std::uint16_t UserLanguage::FromLocaleName(std::string_view name) {
    // language[_territory][.codeset][@modifier]
    std::string_view modifier;
    // The modifier comes off first because it follows the codeset: "sr_RS.UTF-8@latin" leaves
    // "sr_RS.UTF-8" here and "sr_RS" after the next step.
    if (auto at = name.find('@'); at != std::string_view::npos) {
        // Keeps the '@', so that it can be appended to the bare name and match the table's
        // spelling.
        modifier = name.substr(at);
        name = name.substr(0, at);
    }
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    // Tested after the codeset is gone, so that "C.UTF-8" counts as "C".
    if (name.empty() || name == "C" || name == "POSIX") return kEnglishUnitedStates;

    // "sr_RS@latin" has an entry of its own and gives 0x241A. "de_DE@euro" has none and falls
    // through to "de_DE", 0x0407.
    if (!modifier.empty()) {
        std::string withModifier(name);
        withModifier += modifier;
        if (const Locale* hit = Find(withModifier)) return hit->id;
    }
    if (const Locale* hit = Find(name)) return hit->id;
    // Only a name without a country gets this fallback: "pt" gives pt_BR, the first of its
    // entries, while an unlisted country such as "de_XX" ends as kCustomUnspecified rather than as
    // German.
    if (name.find('_') == std::string_view::npos) {
        for (const Locale& locale : kLocales) {
            // The whole language part is compared, so "fi" cannot match "fil_PH".
            std::string_view language = locale.name.substr(0, locale.name.find('_'));
            if (language == name) return locale.id;
        }
    }
    return kCustomUnspecified;
}

std::uint16_t UserLanguage::FromEnvironment(const char* lcAll, const char* lcMessages, const char* lang) {
    // The first value set decides even when it is unknown: with LC_ALL "C" and LANG "it_IT" the
    // result is US English. Null is tested first, as it must not be dereferenced or made into a
    // string_view.
    for (const char* value : {lcAll, lcMessages, lang})
        if (value != nullptr && *value != '\0') return FromLocaleName(value);
    return kEnglishUnitedStates;
}

}  // namespace os
