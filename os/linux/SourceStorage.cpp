/*
 * Hands questions about a source to a const Found held by shared pointer, which the first
 * constructor builds from the path; the rotational check needs no source and goes straight to
 * Sysfs.
 */
#include "os/SourceStorage.h"

#include "os/linux/SourceStorageFound.h"
#include "os/linux/Sysfs.h"

namespace os {

SourceStorage::SourceStorage(const std::string& path) : found_(std::make_shared<const Found>(path)) {}

SourceStorage::SourceStorage(std::shared_ptr<const Found> found) : found_(std::move(found)) {}

bool SourceStorage::Holds(std::uint64_t folderDevice) const { return found_->Holds(folderDevice); }

bool SourceStorage::HoldsFolder(const std::string& path) const { return found_->HoldsFolder(path); }

bool SourceStorage::OnRotationalStorage(const std::string& path) { return Sysfs::OnRotationalStorage(path); }

}  // namespace os
