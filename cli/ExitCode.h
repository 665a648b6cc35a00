#pragma once

namespace cli {

// Exit codes shared by every command.
enum ExitCode : int {
    exitDone = 0,
    exitIncomplete = 1,  // a record, stream or file could not be read or written whole
    exitUsage = 2,       // bad arguments, or a source or target that cannot be used
    exitStopped = 128,   // plus the signal's number: stopped by a signal, as shells report one
};

}  // namespace cli
