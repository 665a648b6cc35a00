#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace os::test {

// Puts the local time zone as a POSIX TZ rule ("XXX-02": two hours ahead of UTC) in force for one
// scope. Linux takes TZ at any moment. Windows, and Wine, read the zone once, at the start, from
// the system (Wine: from TZ as the process found it), so there only the zone the process started
// in can be in force: Applies() says whether the one asked for is, and a test that needs it skips
// when not (the Windows run starts its tests in the zone they ask for most).
class TestZone {
public:
    explicit TestZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
#if defined(_WIN32)
        applies_ = old_ && *old_ == tz;
#else
        ::setenv("TZ", tz, 1);
        ::tzset();
        applies_ = true;
#endif
    }
    ~TestZone() {
#if !defined(_WIN32)
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    TestZone(const TestZone&) = delete;
    TestZone& operator=(const TestZone&) = delete;

    bool Applies() const { return applies_; }

private:
    std::optional<std::string> old_;
    bool applies_ = false;
};

}  // namespace os::test
