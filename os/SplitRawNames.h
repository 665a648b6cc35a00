#pragma once

#include <string>
#include <vector>

namespace os {

// The names of a raw image cut into pieces, as split(1) and imagers name them: image.001,
// image.002, … or imageaa, imageab, … Names only: nothing is opened.
class SplitRawNames {
public:
    // The pieces of a split image whose first piece is `path`: it ends in digits ("001", "000")
    // or in "aa", and the piece after it exists; empty when `path` is no such first piece.
    static std::vector<std::string> Pieces(const std::string& path);

private:
    // The name after `name` in its series ("x.009" → "x.010", "xaz" → "xba"); empty past the last.
    static std::string Next(const std::string& name);
};

}  // namespace os
