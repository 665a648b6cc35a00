#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

// A one-line progress bar on standard error: done of total, rate and time left. Shows nothing
// when standard error is not a terminal, so scripts and logs stay clean.
class ProgressBar {
public:
    // `unit` names what is counted: "records" or "bytes" (shown in KiB/MiB/GiB).
    ProgressBar(std::string label, std::string unit);
    ~ProgressBar();

    void SetTotal(std::uint64_t total) { total_ = total; }
    // Redraws at most ten times a second.
    void Update(std::uint64_t done);
    // Erases the bar, so that a line can be printed; the next Update draws it again.
    void Clear();
    // Draws the final state and ends the line.
    void Finish();

private:
    void Draw(std::uint64_t done);
    std::string Amount(double value) const;

    std::string label_;
    std::string unit_;
    bool enabled_;
    bool drawn_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t last_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace cli
