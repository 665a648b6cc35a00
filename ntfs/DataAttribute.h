#pragma once

#include "ntfs/NonResidentAttribute.h"
#include "ntfs/ResidentAttribute.h"

namespace ntfs {

// $DATA: one data stream of the file; the unnamed one is its contents.
template <typename Base>
class DataAttribute : public Base {
public:
    using Base::Base;
};

}  // namespace ntfs
