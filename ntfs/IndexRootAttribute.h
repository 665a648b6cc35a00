#pragma once

#include "ntfs/IndexEntry.h"
#include "ntfs/ObjectList.h"
#include "ntfs/ResidentAttribute.h"

namespace ntfs {

// $INDEX_ROOT: the top of a directory index, kept in the file record. Its entries are parsed
// only for an index of file names.
class IndexRootAttribute : public ResidentAttribute, public ObjectList<IndexEntry> {
public:
    IndexRootAttribute(ByteView attribute, const MftRecord& owner);

private:
    void ParseEntries();
};

}  // namespace ntfs
