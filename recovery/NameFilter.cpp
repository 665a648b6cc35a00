#include "recovery/NameFilter.h"

#include <algorithm>
#include <cstddef>

namespace recovery {

namespace {

// Fixed rather than iswspace(): the answer must not depend on the process locale.
bool IsFilterSpace(char16_t c) {
    if (c <= 0x00FF) {
        return (c >= 0x0009 && c <= 0x000D) || c == 0x0020;  // not U+0085, not U+00A0
    }
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::u16string_view UpToNul(std::u16string_view text) {
    return text.substr(0, std::min(text.find(u'\0'), text.size()));
}

}  // namespace

void UpperCaseAscii(std::u16string& name) {
    for (char16_t& c : name) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - 0x20);
        }
    }
}

std::u16string PrepareFilter(std::u16string_view filterText) {
    std::u16string pattern;
    if (filterText.empty()) {
        pattern = u"*.*";
    } else {
        // Trimming comes after the emptiness test: an all-blank filter stays empty and matches nothing.
        std::size_t begin = 0;
        std::size_t end = filterText.size();
        while (begin < end && IsFilterSpace(filterText[begin])) ++begin;
        while (end > begin && IsFilterSpace(filterText[end - 1])) --end;
        pattern.assign(filterText.substr(begin, end - begin));
    }
    UpperCaseAscii(pattern);
    if (pattern.size() >= 2 && pattern.ends_with(u".*")) {
        pattern.erase(pattern.size() - 2, 1);  // once only: "*.*" -> "**"
    }
    return pattern;
}

bool WildcardMatch(std::u16string_view name, std::u16string_view pattern) {
    const std::u16string_view s = UpToNul(name);
    const std::u16string_view p = UpToNul(pattern);
    const std::size_t n = s.size();
    const std::size_t m = p.size();

    // Skips a star together with the '*' and '?' glued to it; such a '?' demands no character.
    auto skipStarRun = [&p, m](std::size_t j) {
        ++j;
        while (j < m && (p[j] == u'*' || p[j] == u'?')) ++j;
        return j;
    };

    // Greedy match with backtracking to the most recent star only: once a later star has
    // matched, letting an earlier star take more can never help, so the cost stays O(n * m).
    std::size_t i = 0;
    std::size_t j = 0;
    bool haveStar = false;
    std::size_t afterStar = 0;  // pattern position just past the last star run
    std::size_t starFrom = 0;   // name position where that star's tail match was tried last
    while (i < n) {
        if (j < m && p[j] == u'*') {
            j = skipStarRun(j);
            haveStar = true;
            afterStar = j;
            starFrom = i;
        } else if (j < m && (p[j] == u'?' || p[j] == s[i])) {
            ++i;
            ++j;
        } else if (haveStar) {
            j = afterStar;
            i = ++starFrom;
        } else {
            return false;
        }
    }
    while (j < m && p[j] == u'*') j = skipStarRun(j);
    return j == m;
}

}  // namespace recovery
