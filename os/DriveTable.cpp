/*
 * Keeps the list of lettered volumes and turns a letter back into an open device. AddImage builds
 * a batch of entries from a partition scan and gives out letters only once the whole batch fits.
 * Find is the lookup behind both NextLetter and OpenDevice, and the source is opened again at each
 * OpenDevice.
 */
#include "os/DriveTable.h"

#include "os/FileDevice.h"
#include "os/PartitionTable.h"

#include <cctype>
#include <cerrno>

namespace os {

bool DriveTable::NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            std::size_t si = i, sj = j;  // leading zeros do not change the number
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            // Without leading zeros the longer run is the larger number: in "sda2" and "sda10", 1
            // digit against 2 puts "sda2" first. No conversion, so no run is too long.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            if (int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0;
            // Equal numbers written differently still need an order: "a1" comes before "a01".
            if (ei - i != ej - j) return ei - i < ej - j;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // One name is used up here, so a prefix sorts first: "sda" before "sda1".
    return a.size() - i < b.size() - j;
}

char DriveTable::NextLetter() const {
    const std::uint32_t system = SystemLetters();
    for (char letter = kFirstLetter; letter <= kLastLetter; ++letter)
        if (Find(letter) == nullptr && (system & (1u << (letter - 'A'))) == 0) return letter;
    return 0;
}

bool DriveTable::AddImage(const std::string& path, int* error) {
    std::vector<PartitionEntry> volumes;
    if (!PartitionTable::FindVolumes(path, &volumes, error)) return false;
    if (volumes.empty()) {
        *error = EMEDIUMTYPE;
        return false;
    }
    // Opened just for its device number; a failure leaves that 0 and does not refuse the image.
    int ignored = 0;
    auto whole = FileDevice::Open(path, 0, 0, &ignored);
    std::vector<DriveEntry> found;
    for (const PartitionEntry& volume : volumes) {
        DriveEntry drive;
        drive.kind = DriveEntry::kFixed;
        drive.source = path;
        drive.image = true;
        drive.deviceNumber = whole ? whole->DeviceNumber() : 0;
        drive.offset = volume.offset;
        drive.length = volume.length;
        drive.partition = volume.number;
        drive.description = volume.number == 0 ? path : path + ", partition " + std::to_string(volume.number);
        found.push_back(std::move(drive));
    }
    // C to Z is 23 + 1 = 24 entries: 22 present and 3 found are refused before any is added.
    if (entries_.size() + found.size() > static_cast<std::size_t>(kLastLetter - kFirstLetter) + 1) {
        *error = ENOSPC;
        return false;
    }
    // Each entry must be stored before the next letter is chosen, since NextLetter looks through
    // entries_.
    for (DriveEntry& drive : found) {
        drive.letter = NextLetter();
        entries_.push_back(std::move(drive));
    }
    *error = 0;
    return true;
}

const DriveEntry* DriveTable::Find(char letter) const {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const DriveEntry& drive : entries_)
        if (drive.letter == upper) return &drive;
    return nullptr;
}

std::unique_ptr<Device> DriveTable::OpenDevice(char letter, int* error) const {
    const DriveEntry* drive = Find(letter);
    if (drive == nullptr) {
        *error = ENOENT;
        return nullptr;
    }
    const bool wholeSource = !drive->image || drive->partition == 0;  // kernel partitions are whole
    if (wholeSource) return FileDevice::Open(drive->source, 0, 0, error);
    return FileDevice::Open(drive->source, drive->offset, drive->length, error);
}

}  // namespace os
