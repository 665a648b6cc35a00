/*
 * Finds the files of a split image from the name of its first piece. Pieces checks that the name
 * can begin a series, then lets Next count upwards until a name is used up or is no regular file.
 * A gap in the numbering therefore ends the list.
 */
#include "os/SplitRawNames.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace os {

namespace {

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string SplitRawNames::Next(const std::string& name) {
    std::string next = name;
    const bool digits = std::isdigit(static_cast<unsigned char>(name.back())) != 0;
    for (std::size_t i = next.size(); i-- > 0;) {
        char& c = next[i];
        // Works from the right like an odometer: in "x.009" the 9 becomes 0 and the carry turns
        // the 0 before it into 1, giving "x.010". In "x.999" the carry reaches the dot and the
        // series ends.
        if (digits ? c == '9' : c == 'z') {
            c = digits ? '0' : 'a';
            continue;  // carries into the character before
        }
        if (digits ? !std::isdigit(static_cast<unsigned char>(c)) : !std::islower(static_cast<unsigned char>(c)))
            return {};  // the series is used up
        ++c;
        return next;
    }
    return {};
}

std::vector<std::string> SplitRawNames::Pieces(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The first piece of each series: a run of two or more digits counting from 0 or 1
    // ("image.001", "x00"), or "aa" ("imageaa").
    std::size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[name.size() - 1 - digits]))) ++digits;
    // Something must precede the digits, and those before the last must be zeros. For "000" the
    // search finds nothing and returns npos, which also passes the comparison.
    const bool numbered = digits >= 2 && digits < name.size() &&
                          name.find_first_not_of('0', name.size() - digits) >= name.size() - 1 &&
                          (name.back() == '0' || name.back() == '1');
    const bool lettered = name.size() > 2 && name.compare(name.size() - 2, 2, "aa") == 0;
    if (!numbered && !lettered) return {};
    std::vector<std::string> pieces{path};
    for (std::string next = Next(path); !next.empty() && IsFile(next); next = Next(next)) pieces.push_back(next);
    if (pieces.size() < 2) return {};
    return pieces;
}

}  // namespace os
