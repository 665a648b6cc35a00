#pragma once

#include <string>
#include <sys/types.h>

namespace test {

// Mounts faultfs over a folder for the life of the object: files under Mount() are the folder's,
// and the rules written with SetRules() make chosen reads, writes, fsyncs or closes fail with the
// kernel's own errors. See tests/faultfs/README.md for the rules.
class FaultFs {
public:
    // Serves `backing` at `mountPoint` (both folders must exist). Mounted() tells whether it worked;
    // a machine without FUSE leaves it false, and tests then skip.
    FaultFs(std::string backing, std::string mountPoint);
    ~FaultFs();
    FaultFs(const FaultFs&) = delete;
    FaultFs& operator=(const FaultFs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Mount() const { return mountPoint_; }
    // Replaces the rules; they take effect at the next operation.
    void SetRules(const std::string& rules);
    // The path of the faultfs program, for scripts started by a test.
    static const char* Program();

private:
    std::string backing_;
    std::string mountPoint_;
    std::string rulesPath_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

}  // namespace test
