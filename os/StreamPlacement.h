#pragma once

#include <string_view>

namespace os {

// How a recovered named data stream is written: as a named stream of the file recovered from the
// same record, or beside it as a plain file of its own ("name:stream" on Linux, "name_stream"
// where ':' is refused).
class StreamPlacement {
public:
    enum class Form {
        NamedStream,
        PlainFile,
    };

    // NamedStream only when all hold: the target folder's file system keeps named streams
    // (`targetHasStreams`), the file the stream belongs to is being made by this run and has no
    // name yet (`fileBeingMade`: nothing is ever added to a file that was there before), and
    // `stream` is a name Windows takes as it is, so the stream keeps its own name: 1 to 255 UTF-16
    // units that UTF-8 holds (no unpaired surrogate), no controls or bidirectional marks, none of / \ : * ? " < > |, no
    // trailing dot or space, no device name. PlainFile otherwise: the plain file's name is made safe as any file's is.
    static Form For(bool targetHasStreams, bool fileBeingMade, std::u16string_view stream);

    // The last rule above on its own.
    static bool KeepsItsName(std::u16string_view stream);
};

}  // namespace os
