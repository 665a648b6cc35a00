/*
 * Turns status and fault codes into English phrases, with one switch for each kind of code. The
 * functions keep no state, and the only link between them is that BootFaultText hands the statuses
 * it does not word itself to VolumeStatusText. The phrases carry no final full stop or line end,
 * because callers build them into longer lines, as RecoverCommand does with its byte counts.
 */
#include "cli/ReasonText.h"

#include <cstring>

namespace cli {

// CreateFailed, WriteFailed, WriteBackFailed and FolderFailed append the system's message for
// `error`, so for these the caller must pass the errno saved at the failure; the other reasons
// ignore it.
std::string ReasonText(recovery::Reason reason, int error) {
    using recovery::Reason;
    // There is no default label, so a compiler that checks switches over enums can point out a
    // reason added without a text.
    switch (reason) {
        case Reason::None: return "no error";
        case Reason::VolumeUnopenable: return "the volume cannot be opened";
        case Reason::RecordUnreadable: return "the record cannot be read from the volume";
        case Reason::RecordDamaged: return "the record is damaged (bad signature or torn sectors)";
        case Reason::AttributesDamaged: return "the record's attributes are damaged";
        case Reason::FileEncrypted: return "the file is encrypted";
        case Reason::StreamEncrypted: return "the data stream is encrypted";
        case Reason::NoUnnamedStream: return "the record has no unnamed data stream";
        case Reason::NoFileName: return "the record has no file name";
        case Reason::InUse: return "the record is in use: it holds a live file";
        case Reason::DirectoryNow: return "the record is a directory now";
        case Reason::NameChanged: return "the record no longer carries this name";
        // The std::string on the left is needed because two char pointers cannot be added; it also
        // copies strerror's text at once, before a later call can overwrite it.
        case Reason::CreateFailed: return std::string("cannot create the file: ") + std::strerror(error);
        case Reason::WriteFailed: return std::string("cannot write the file: ") + std::strerror(error);
        case Reason::WriteBackFailed: return std::string("the data did not reach the disk: ") + std::strerror(error);
        case Reason::Stopped: return "stopped";
        case Reason::CompressionUnsupported: return "the data stream is compressed in a form that cannot be read";
        case Reason::NoSuchStream: return "the record has no data stream of this name";
        case Reason::FolderFailed: return std::string("cannot make the file's folder: ") + std::strerror(error);
        // This text and the next two cover one expected order: initialized size <= size <=
        // allocated size <= what the runs map.
        case Reason::SizeBeyondAllocation: return "damaged record: its size exceeds its allocated size";
        case Reason::AllocationBeyondRuns: return "damaged record: its allocated size exceeds what its runs map";
        case Reason::InitializedBeyondSize: return "damaged record: its initialized size exceeds its size";
        case Reason::DataUnreadable: return "some of the data cannot be read from the volume";
        // RecoverCommand puts this after a count, as in "4096 bytes overwritten, written as zeros:
        // some of its clusters belong to another file now", so it must read well after a colon.
        case Reason::ClustersInUse: return "some of its clusters belong to another file now";
        case Reason::ClustersReclaimed: return "some of its clusters were written again by a later deleted file";
        case Reason::ClustersShared: return "another deleted file claims some of its clusters; either may hold them";
        case Reason::ClustersUnchecked: return "could not check whether its clusters were reused";
        case Reason::NotReadByImager: return "not read by the imager";
        case Reason::RecordChanged:
            return "the record has been used again since the scan (its sequence number changed)";
    }
    // Reached only by a value that matches no case above.
    return "unknown reason";
}

std::string VolumeStatusText(ntfs::VolumeStatus status) {
    using ntfs::VolumeStatus;
    switch (status) {
        case VolumeStatus::Ready: return "ready";
        case VolumeStatus::NotNtfs: return "not an NTFS volume";
        // The adjacent literals join into a single line; the words in capitals are for the user to
        // replace.
        case VolumeStatus::BitLocker:
            return "a BitLocker volume, encrypted: unlock it first, with dislocker (dislocker-fuse -V VOLUME -u -- "
                   "DIR) "
                   "or libbde's bdemount (bdemount -p PASSWORD VOLUME DIR), then scan the unlocked volume "
                   "(DIR/dislocker-file, or DIR/bde1)";
        case VolumeStatus::Luks:
            return "a LUKS container, encrypted: open it first (cryptsetup open VOLUME NAME), then scan the unlocked "
                   "volume (/dev/mapper/NAME)";
        case VolumeStatus::ShortBootSector: return "the boot sector cannot be read";
        case VolumeStatus::BadGeometry: return "unsupported geometry in the boot sector";
        case VolumeStatus::NoVolumeInformation: return "the $Volume record cannot be read";
        case VolumeStatus::NoMftData: return "the $MFT record cannot be read";
    }
    return "unknown volume state";
}

// Worded to follow a mention of the boot sector, hence "it" and "its". BadGeometry reads "its
// geometry cannot be right" here, but "unsupported geometry in the boot sector" from
// VolumeStatusText.
std::string BootFaultText(ntfs::VolumeStatus status) {
    using ntfs::VolumeStatus;
    switch (status) {
        case VolumeStatus::NotNtfs: return "not an NTFS boot sector";
        case VolumeStatus::ShortBootSector: return "it cannot be read";
        case VolumeStatus::BadGeometry: return "its geometry cannot be right";
        default: return VolumeStatusText(status);
    }
}

std::string RecordFaultText(ntfs::RecordFault fault) {
    using ntfs::RecordFault;
    switch (fault) {
        case RecordFault::None: return "intact";
        case RecordFault::Unreadable: return "it cannot be read";
        case RecordFault::Signature: return "no FILE signature";
        case RecordFault::Fixups: return "torn: its update sequence does not match";
    }
    // As in ReasonText, only a value outside the listed ones gets here.
    return "unknown fault";
}

}  // namespace cli
