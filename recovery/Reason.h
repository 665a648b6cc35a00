#pragma once

#include <cstdint>

namespace recovery {

// Why a file could not be recovered, or came back only in part. The engine says which; each front
// end words it in its user's language, and tests assert the value.
enum class Reason : std::uint8_t {
    None,
    VolumeUnopenable,        // the volume cannot be opened again
    RecordUnreadable,        // the record cannot be read from the volume
    RecordDamaged,           // bad signature or torn sectors
    AttributesDamaged,       // the record's attributes do not parse
    FileEncrypted,           // $STANDARD_INFORMATION says encrypted
    StreamEncrypted,         // the $DATA header says encrypted
    NoUnnamedStream,         // the record has no unnamed data stream
    NoFileName,              // the record has no file name
    InUse,                   // the record holds a live file again
    DirectoryNow,            // the record is a directory now
    NameChanged,             // the record no longer carries the listed name
    CreateFailed,            // the file cannot be created in the folder (with errno)
    WriteFailed,             // the file cannot be written (with errno)
    WriteBackFailed,         // written, but the data did not reach the target's storage (with errno)
    Stopped,                 // the user asked to stop
    CompressionUnsupported,  // compressed in units this reader does not decode
    NoSuchStream,            // the record has no data stream of that name
    FolderFailed,            // a folder for the file cannot be made or entered (with errno)
    // Why a file came back incomplete, or a row's sizes cannot be trusted.
    SizeBeyondAllocation,   // the stated size exceeds the allocated size
    AllocationBeyondRuns,   // the allocated size exceeds what the runs map
    InitializedBeyondSize,  // the initialized size exceeds the stated size
    DataUnreadable,         // some of the data cannot be read from the volume
    ClustersInUse,          // some clusters belong to a live file now ($Bitmap marks them in use)
    ClustersReclaimed,      // some clusters were written again by a later deleted file
    ClustersShared,         // another deleted file claims some clusters, and the volume cannot tell whose they are
    ClustersUnchecked,      // $Bitmap cannot be read where the clusters lie: whether they were reused is unknown
    NotReadByImager,        // some of the data lies where the imager of the disk read nothing (its mapfile says)
    RecordChanged,          // the record's sequence number is not the one listed: freed and used again since
};

}  // namespace recovery
