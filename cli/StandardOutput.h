#pragma once

#include <string_view>

namespace cli {

// Standard output with its failures kept: a full disk or a closed descriptor must not pass for
// a listing that was printed.
class StandardOutput {
public:
    // Writes `text`; false once any write has failed.
    static bool Write(std::string_view text);
    // Sends what is buffered on now, for rows that should show as they come; false as Write.
    static bool Flush();
    // Flushes; false, after saying so on standard error, when anything written did not arrive.
    static bool Finish();
};

}  // namespace cli
