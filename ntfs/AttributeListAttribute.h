#pragma once

#include "ntfs/MftRecord.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/ObjectList.h"
#include "ntfs/ResidentAttribute.h"

namespace ntfs {

// $ATTRIBUTE_LIST: where the attributes of a file lie when they spill into extension records.
// It owns the extension records whose attributes the factory moved into the base record, so that
// those attributes' views stay valid as long as this attribute lives.
template <typename Base>
class AttributeListAttribute : public Base {
public:
    using Base::Base;

    ObjectList<MftRecord> extensionRecords;
};

}  // namespace ntfs
