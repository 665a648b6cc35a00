#pragma once

#include <string>
#include <string_view>

namespace recovery {

// Turns the filter text typed by the user into the pattern a scan matches names against:
// "" becomes "**", white space is trimmed from both ends, a-z are upper-cased and a final
// ".*" collapses to "*" so that "report.*" also finds "REPORT" without an extension.
std::u16string PrepareFilter(std::u16string_view filterText);

// True when the whole name matches the whole pattern. '*' takes any run of characters, '?'
// exactly one, and every other code unit only itself; a run of '*' and '?' that starts with
// '*' counts as a single '*'. Code units are compared as they are, so the caller passes an
// upper-cased name. A NUL ends either string. Costs at most O(name x pattern), allocates nothing.
bool WildcardMatch(std::u16string_view name, std::u16string_view pattern);

// Replaces a-z by A-Z in place; every other code unit, accented letters included, stays.
void UpperCaseAscii(std::u16string& name);

}  // namespace recovery
