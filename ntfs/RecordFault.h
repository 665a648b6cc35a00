#pragma once

namespace ntfs {

// What is wrong with a file record as stored, the first check that fails.
enum class RecordFault {
    None,
    Unreadable,  // the read failed
    Signature,   // no "FILE" signature (zeroed, or another structure)
    Fixups,      // the update sequence is malformed or a stride is torn
};

}  // namespace ntfs
