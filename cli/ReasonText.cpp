#include "cli/ReasonText.h"

#include <cstring>

namespace cli {

std::string ReasonText(recovery::Reason reason, int error) {
    using recovery::Reason;
    switch (reason) {
        case Reason::None: return "no error";
        case Reason::VolumeUnopenable: return "the volume cannot be opened";
        case Reason::RecordUnreadable: return "the record cannot be read from the volume";
        case Reason::RecordDamaged: return "the record is damaged (bad signature or torn sectors)";
        case Reason::AttributesDamaged: return "the record's attributes are damaged";
        case Reason::FileCompressed: return "the file is compressed";
        case Reason::FileEncrypted: return "the file is encrypted";
        case Reason::StreamCompressed: return "the data stream is compressed";
        case Reason::StreamEncrypted: return "the data stream is encrypted";
        case Reason::NoUnnamedStream: return "the record has no unnamed data stream";
        case Reason::NoFileName: return "the record has no file name";
        case Reason::InUse: return "the record is in use: it holds a live file";
        case Reason::DirectoryNow: return "the record is a directory now";
        case Reason::NameChanged: return "the record no longer carries this name";
        case Reason::CreateFailed: return std::string("cannot create the file: ") + std::strerror(error);
        case Reason::WriteFailed: return std::string("cannot write the file: ") + std::strerror(error);
        case Reason::Stopped: return "stopped";
        case Reason::CompressionUnsupported: return "the data stream is compressed in a form that cannot be read";
        case Reason::NoSuchStream: return "the record has no data stream of this name";
        case Reason::FolderFailed: return std::string("cannot make the file's folder: ") + std::strerror(error);
    }
    return "unknown reason";
}

}  // namespace cli
