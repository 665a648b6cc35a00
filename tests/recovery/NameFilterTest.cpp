#include "recovery/NameFilter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace recovery {
namespace {

using namespace std::string_view_literals;

// For readable failure messages: UTF-16 shown as ASCII with \uXXXX for the rest.
std::string Show(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        }
    }
    return out;
}

// The matcher as first written: recursive, NUL-terminated, step by step. Exponential on
// adversarial input, so it only serves as the reference the bounded matcher must agree with.
int ReferenceMatch(const char16_t* S, const char16_t* P) {
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
        // 1. Literal run.
        while (S[i] != 0 && P[j] != 0 && P[j] != u'*' && P[j] != u'?') {
            if (S[i] != P[j]) return 0;
            ++i;
            ++j;
        }
        // 2. End of pattern.
        if (P[j] == 0) return S[i] == 0 ? 1 : 0;
        // 3. Question marks take one character each.
        if (P[j] == u'?') {
            while (P[j] == u'?') {
                if (S[i] == 0) return 0;
                ++i;
                ++j;
            }
            continue;
        }
        // 4. The name ended while the pattern still holds a literal.
        if (P[j] != u'*') return 0;
        // 5. Star: the run of '*' and '?' starting here counts as one '*'.
        const std::size_t k = j;
        ++j;
        while (P[j] == u'*' || P[j] == u'?') ++j;
        const char16_t c = P[j];
        // 6. Find the literal after the run.
        while (S[i] != c && S[i] != 0) ++i;
        if (S[i] != c) return 0;
        // 7. Trailing star run.
        if (c == 0) return 1;
        // 8. Run test.
        const std::size_t i0 = i;
        const std::size_t j0 = j;
        while (S[i] == c) ++i;
        while (P[j] == c) ++j;
        if (S[i] == 0 && P[j] == 0 && i - i0 >= j - j0) return 1;
        // 9. Retry with a longer star.
        if (ReferenceMatch(S + i0 + 1, P + k) == 1) return 1;
        // 10. The star takes exactly the characters before i0.
        i = i0;
        j = j0;
    }
}

bool Reference(const std::u16string& name, const std::u16string& pattern) {
    return ReferenceMatch(name.c_str(), pattern.c_str()) == 1;
}

// An independent oracle for inputs too long for the reference: the collapsed pattern
// matched by the textbook table over (name suffix, pattern suffix).
bool DpOracle(std::u16string_view name, std::u16string_view pattern) {
    std::u16string p;
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        p += pattern[j];
        if (pattern[j] == u'*') {
            while (j + 1 < pattern.size() && (pattern[j + 1] == u'*' || pattern[j + 1] == u'?')) ++j;
        }
    }
    const std::size_t n = name.size();
    const std::size_t m = p.size();
    std::vector<std::vector<char>> dp(n + 1, std::vector<char>(m + 1, 0));
    dp[n][m] = 1;
    for (std::size_t i = n + 1; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            if (p[j] == u'*') {
                dp[i][j] = dp[i][j + 1] || (i < n && dp[i + 1][j]);
            } else {
                dp[i][j] = i < n && (p[j] == u'?' || p[j] == name[i]) && dp[i + 1][j + 1];
            }
        }
    }
    return dp[0][0] != 0;
}

// Portable across standard libraries, unlike the <random> distributions.
struct Rng {
    std::mt19937 engine{20240611u};
    std::size_t Below(std::size_t bound) { return engine() % bound; }
    std::u16string Word(std::u16string_view alphabet, std::size_t length) {
        std::u16string out;
        for (std::size_t k = 0; k < length; ++k) out += alphabet[Below(alphabet.size())];
        return out;
    }
};

// Every string over `alphabet` with a length in [minLength, maxLength].
std::vector<std::u16string> AllWords(std::u16string_view alphabet, std::size_t minLength,
                                     std::size_t maxLength) {
    std::vector<std::u16string> out;
    std::vector<std::u16string> level{u""};
    for (std::size_t length = 0; length <= maxLength; ++length) {
        if (length >= minLength) out.insert(out.end(), level.begin(), level.end());
        std::vector<std::u16string> next;
        for (const auto& word : level) {
            for (char16_t c : alphabet) next.push_back(word + c);
        }
        level = std::move(next);
    }
    return out;
}

struct FilterCase {
    std::u16string_view filter;
    std::u16string_view pattern;
    std::u16string_view name;
    bool match;
};

TEST(NameFilter, TypedFilterGivesPatternAndMatch) {
    const FilterCase cases[] = {
        {u"", u"**", u"README", true},
        {u"*.*", u"**", u"report.doc", true},
        {u"*.*", u"**", u"README", true},
        {u"   ", u"", u"a.txt", false},
        {u"  *.doc ", u"*.DOC", u"Notes.DOC", true},
        {u"*.doc", u"*.DOC", u"report.doc", true},
        {u"*.doc", u"*.DOC", u"report.docx", false},
        {u"*.doc", u"*.DOC", u"report.doc.bak", false},
        {u"report.*", u"REPORT*", u"REPORT", true},
        {u"report.*", u"REPORT*", u"Reports2010.xls", true},
        {u"a?c.txt", u"A?C.TXT", u"abc.txt", true},
        {u"a?c.txt", u"A?C.TXT", u"ac.txt", false},
        {u"??.*", u"??*", u"ab", true},
        {u"??.*", u"??*", u"a", false},
        {u"*?", u"*?", u"x", true},
        {u"x*?", u"X*?", u"x", true},
        {u"*?.txt", u"*?.TXT", u".txt", true},
        {u"?*.txt", u"?*.TXT", u".txt", false},
        {u"*aa", u"*AA", u"xaaa", true},
        {u"*aa", u"*AA", u"xa", false},
        {u"*a*b*c", u"*A*B*C", u"xaybzc", true},
        {u"*a*b*c", u"*A*B*C", u"xaybz", false},
        {u"*~*", u"*~*", u"a~1.tmp", true},
        {u"img_??.jp*g", u"IMG_??.JP*G", u"IMG_07.JPEG", true},
        {u"*.", u"*.", u"name.", true},
        {u"*.", u"*.", u"name", false},
        {u".*", u"*", u"anything", true},
        {u"\u00E9*", u"\u00E9*", u"\u00C9.txt", false},
        {u"\u00E9*", u"\u00E9*", u"\u00E9.txt", true},
        {u"*.png", u"*.PNG", u"photo.png.bak", false},
        {u"data", u"DATA", u"data1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("filter '" + Show(c.filter) + "', name '" + Show(c.name) + "'");
        const std::u16string pattern = PrepareFilter(c.filter);
        EXPECT_EQ(Show(pattern), Show(c.pattern));
        std::u16string name(c.name);
        UpperCaseAscii(name);
        EXPECT_EQ(WildcardMatch(name, pattern), c.match);
    }
}

TEST(NameFilter, PrepareFilterTrimsOnlyWhiteSpaceAtTheEndsAndRewritesOneFinalDotStar) {
    const std::pair<std::u16string_view, std::u16string_view> cases[] = {
        {u"  abc.*  ", u"ABC*"},
        {u"\t\n\v\f\r abc \r\f\v\n\t", u"ABC"},
        {u"\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000x\u3000", u"X"},
        {u"a b", u"A B"},                        // inner blanks stay
        {u"\u00A0a\u0085", u"\u00A0A\u0085"},    // NBSP and NEL are not white space
        {u"\u200Ba\uFEFF", u"\u200BA\uFEFF"},    // nor zero-width space and BOM
        {u"\u001Fa\u2000\u200B", u"\u001FA\u2000\u200B"},
        {u"\u3000", u""},
        {u".*.*", u".**"},                       // rewritten once, at the end only
        {u"a.*b", u"A.*B"},
        {u".", u"."},
        {u"*", u"*"},
        {u"abc.* x", u"ABC.* X"},
        {u"f\u00E9z.Txt", u"F\u00E9Z.TXT"},
    };
    for (const auto& [filter, pattern] : cases) {
        EXPECT_EQ(Show(PrepareFilter(filter)), Show(pattern)) << "filter '" << Show(filter) << "'";
    }
}

TEST(NameFilter, UpperCaseAsciiFoldsOnlyAToZ) {
    std::u16string name = u"az`{AZ@[09_~\u00E9\u00FF\u0101\u03B1\uFF41*?";
    UpperCaseAscii(name);
    EXPECT_EQ(Show(name), Show(u"AZ`{AZ@[09_~\u00E9\u00FF\u0101\u03B1\uFF41*?"));
}

TEST(NameFilter, FurtherEdges) {
    const std::u16string longName(255, u'Q');
    const std::u16string_view names[] = {u"A", u"*", u"?", u".", u"\u00E9", u"A.B.C", longName};
    for (std::u16string_view name : names) {
        SCOPED_TRACE(Show(name));
        EXPECT_FALSE(WildcardMatch(name, u""));
        EXPECT_TRUE(WildcardMatch(name, u"*"));
        EXPECT_TRUE(WildcardMatch(name, u"**"));
    }
    // Wildcards in a name are plain characters.
    EXPECT_TRUE(WildcardMatch(u"A*B", u"A*B"));
    EXPECT_TRUE(WildcardMatch(u"?", u"?"));
    EXPECT_FALSE(WildcardMatch(u"?", u"A"));
    // A NUL ends a string, as it would end the record's name.
    EXPECT_TRUE(WildcardMatch(u"AB\0CD"sv, u"AB"));
    EXPECT_FALSE(WildcardMatch(u"AB"sv, u"A\0*"sv));
    EXPECT_TRUE(WildcardMatch(u"AB"sv, u"A?\0X"sv));
}

TEST(NameFilter, MatcherAgreesWithReferenceOnEverySmallCase) {
    // Names hold '*' and '?' as ordinary characters to catch a matcher that treats them as wildcards.
    const auto patterns = AllWords(u"AB*?", 0, 5);
    const auto names = AllWords(u"AB*?", 1, 5);
    std::size_t mismatches = 0;
    for (const auto& pattern : patterns) {
        for (const auto& name : names) {
            const bool expected = Reference(name, pattern);
            if (WildcardMatch(name, pattern) != expected && ++mismatches <= 10) {
                ADD_FAILURE() << "name '" << Show(name) << "' pattern '" << Show(pattern)
                              << "' reference " << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << patterns.size() * names.size() << " pairs";
}

TEST(NameFilter, MatcherAgreesWithReferenceOnRandomCases) {
    const std::u16string_view nameAlphabets[] = {
        u"A", u"AB", u"AB.", u"AB.*?", u"A.\u00E9\u20AC\uFFFF",
    };
    Rng rng;
    std::size_t mismatches = 0;
    for (int round = 0; round < 100000; ++round) {
        const auto alphabet = nameAlphabets[rng.Below(std::size(nameAlphabets))];
        std::u16string name = rng.Word(alphabet, 1 + rng.Below(24));
        // Pattern literals come from the name's alphabet so that they actually occur.
        std::u16string patternAlphabet = std::u16string(alphabet) + u"**?";
        if (rng.Below(4) == 0) patternAlphabet = u"*";
        std::u16string pattern = rng.Word(patternAlphabet, rng.Below(11));
        if (rng.Below(3) == 0) {
            // Often build the pattern from a piece of the name, so that matches are common.
            const std::size_t from = rng.Below(name.size());
            pattern = name.substr(from, rng.Below(name.size() - from + 1));
            for (char16_t& c : pattern) {
                const std::size_t roll = rng.Below(5);
                if (roll == 0) c = u'*';
                if (roll == 1) c = u'?';
            }
            if (rng.Below(2) == 0) pattern.insert(0, u"*");
        }
        const bool expected = Reference(name, pattern);
        EXPECT_EQ(DpOracle(name, pattern), expected);
        if (WildcardMatch(name, pattern) != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "name '" << Show(name) << "' pattern '" << Show(pattern)
                          << "' reference " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(NameFilter, ManyStarsOnLongNamesFinishQuicklyAndAgreeWithOracle) {
    std::vector<std::pair<std::u16string, std::u16string>> cases;
    const std::u16string runs[] = {
        std::u16string(255, u'A'),
        std::u16string(254, u'A') + u'B',
        u'B' + std::u16string(254, u'A'),
        std::u16string(127, u'A') + u'B' + std::u16string(127, u'A'),
    };
    std::u16string starsThenB, starsOnly, questions;
    for (int k = 0; k < 14; ++k) {
        starsThenB += u"*A";
        questions += u"?*";
    }
    starsOnly = starsThenB + u"*A";
    starsThenB += u"*B";
    questions += u"?A";
    for (const auto& name : runs) {
        for (const auto& pattern : {starsThenB, starsOnly, questions, starsThenB + u"A",
                                    u"*A" + starsThenB.substr(2, 26) + u"?B"}) {
            cases.emplace_back(name, pattern);
        }
    }
    // Random 30-character patterns with up to 15 stars over long names of two letters.
    Rng rng;
    for (int round = 0; round < 2000; ++round) {
        std::u16string name = rng.Word(rng.Below(2) ? u"AAAAAAAB" : u"AB", 200 + rng.Below(56));
        std::u16string pattern;
        const std::size_t stars = 1 + rng.Below(15);
        for (std::size_t k = 0; k < 30; ++k) {
            pattern += (k % 2 == 0 && k / 2 < stars) ? u'*' : u"AAB?"[rng.Below(4)];
        }
        cases.emplace_back(std::move(name), std::move(pattern));
    }

    // The step-by-step matcher would not finish these at all; the bounded one must.
    std::vector<char> results;
    for (const auto& [name, pattern] : cases) results.push_back(WildcardMatch(name, pattern));

    std::size_t matched = 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& [name, pattern] = cases[k];
        ASSERT_EQ(results[k] != 0, DpOracle(name, pattern))
            << "name '" << Show(name) << "' pattern '" << Show(pattern) << "'";
        matched += results[k] != 0;
    }
    // Both outcomes must be exercised for the agreement to mean something.
    EXPECT_GT(matched, 0u);
    EXPECT_LT(matched, cases.size());
}

}  // namespace
}  // namespace recovery
