/*
 * Builds a bare NTFS volume and four partitioned disk images in a scratch folder, for tests that
 * read real partition tables. The constructor finds the tools, formats the volume, then writes
 * each partition table and copies that volume into the partitions meant to hold NTFS. The steps
 * form one && chain, so the first failure stops the rest and leaves Available() false; callers ask
 * it before opening an image by path.
 */
#pragma once

#include "ScratchDir.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

namespace os::test {

// Disk images made at test time with the system's own tools (sfdisk, mkntfs, dd), so the
// partition code meets real tables. Available() is false when a tool is missing.
class TestImages {
public:
    static constexpr std::uint64_t kSector = 512;
    // 6144 * 512 is 3,145,728 bytes, the 3M given to truncate. The NTFS entries in the scripts
    // have this size too, so the copy fills its partition exactly.
    static constexpr std::uint64_t kVolumeSectors = 6144;  // a 3 MiB NTFS volume

    TestImages() {
        sfdisk_ = Tool("sfdisk");
        mkntfs_ = Tool("mkntfs");
        if (sfdisk_.empty() || mkntfs_.empty() || dir_.Path().empty()) return;
        // The volume comes first because Partitioned() copies it. In a dos script the entry after
        // type 5 starts inside that extended partition and becomes logical 5; in filled.img both
        // end at sector 16384 (8192 + 8192 and 10240 + 6144).
        ok_ = Run("truncate -s 3M " + Q(Volume()) + " && " + mkntfs_ + " -q -F -f -s 512 " + Q(Volume())) &&
              Partitioned(Mbr(), "24M",
                          "label: dos\\n"
                          "start=2048, size=6144, type=7\\n"
                          "start=8192, size=4096, type=83\\n"
                          "start=12288, size=6144, type=7\\n"
                          "start=20480, size=28672, type=5\\n"
                          "start=22528, size=6144, type=7\\n",
                          {2048, 12288, 22528}) &&
              Partitioned(Gpt(), "16M",
                          "label: gpt\\n"
                          "start=2048, size=6144, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=data\\n"
                          "start=8192, size=6144, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n",
                          {2048, 8192}) &&
              Partitioned(MbrFilled(), "12M",
                          "label: dos\\n"
                          "start=2048, size=6144, type=7\\n"
                          "start=8192, size=8192, type=5\\n"
                          "start=10240, size=6144, type=7\\n",
                          {2048, 10240}) &&
              Partitioned(NoNtfs(), "8M", "label: dos\\nstart=2048, size=4096, type=83\\n", {});
    }

    // One set per test program.
    static const TestImages& Shared() {
        static const TestImages images;
        return images;
    }

    bool Available() const { return ok_; }
    std::string Volume() const { return dir_ / "volume.img"; }  // a plain NTFS volume
    std::string Mbr() const { return dir_ / "mbr.img"; }        // NTFS as 1, 3 and logical 5
    std::string Gpt() const { return dir_ / "gpt.img"; }        // NTFS as 1 ("data") and 2
    std::string MbrFilled() const { return dir_ / "filled.img"; }  // NTFS as 1 and 5, which fills 2
    std::string NoNtfs() const { return dir_ / "linux.img"; }   // one Linux partition
    const ScratchDir& Dir() const { return dir_; }

private:
    static std::string Q(const std::string& path) { return "'" + path + "'"; }

    // The sbin folders are added because an ordinary user's PATH may lack them. The first
    // executable match wins; empty means not found.
    static std::string Tool(const std::string& name) {
        std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
        dirs += ":/usr/sbin:/sbin";
        std::stringstream list(dirs);
        for (std::string dir; std::getline(list, dir, ':');) {
            std::string path = dir + "/" + name;
            if (!dir.empty() && ::access(path.c_str(), X_OK) == 0) return path;
        }
        return {};
    }

    static bool Run(const std::string& command) {
        return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    bool Partitioned(const std::string& image, const char* size, const std::string& script,
                     std::initializer_list<std::uint64_t> ntfsStarts) const {
        // printf turns the script's \n into line breaks, so a script must hold no single quote or
        // percent sign.
        std::string command = "truncate -s " + std::string(size) + " " + Q(image) + " && printf '" +
                              script + "' | " + sfdisk_ + " -q --no-tell-kernel " + Q(image);
        // seek counts blocks of 512 bytes, so 2048 lands at 1 MiB. Without notrunc, dd would cut
        // off the image behind the copy.
        for (std::uint64_t start : ntfsStarts)
            command += " && dd if=" + Q(Volume()) + " of=" + Q(image) + " bs=512 seek=" +
                       std::to_string(start) + " conv=notrunc";
        return Run(command);
    }

    ScratchDir dir_;
    std::string sfdisk_, mkntfs_;
    bool ok_ = false;
};

}  // namespace os::test
