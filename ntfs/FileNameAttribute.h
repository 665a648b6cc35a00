#pragma once

#include "ntfs/FileNameValue.h"
#include "ntfs/ResidentAttribute.h"

namespace ntfs {

// $FILE_NAME: one of the file's names, in one namespace.
class FileNameAttribute : public ResidentAttribute, public FileNameValue {
public:
    FileNameAttribute(ByteView attribute, const MftRecord& owner)
        : ResidentAttribute(attribute, owner), FileNameValue(ResidentAttribute::value) {}

    const FileNameValue* AsFileName() const override { return this; }
};

}  // namespace ntfs
