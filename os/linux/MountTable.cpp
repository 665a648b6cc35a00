#include "os/linux/MountTable.h"

#include "os/linux/Sysfs.h"

#include <fstream>
#include <sstream>

namespace os {

std::vector<MountTable::Entry> MountTable::Read(const std::string& path) {
    std::vector<Entry> entries;
    std::ifstream table(path);
    for (std::string line; std::getline(table, line);) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream fields(line);
        std::string id, parent, number, root, point;
        fields >> id >> parent >> number >> root >> point;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        Entry entry;
        tail >> entry.type >> entry.source;
        entry.device = Sysfs::ParseDeviceNumber(number);
        entry.mountPoint = Unescape(point);
        entry.source = Unescape(entry.source);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string MountTable::Unescape(const std::string& field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace os
