/*
 * Draws the bar by rewriting one line of standard error. Update keeps the latest count and limits
 * how often Draw runs; Draw works out share, rate and time left, and Amount formats the numbers.
 * The flag drawn_ is true while a bar stands on the line, and without it Clear and Finish do
 * nothing.
 */
#include "cli/ProgressBar.h"

#include "os/Terminal.h"

#include <cmath>
#include <cstdio>

namespace cli {

// lastDraw_ copies start_, so start_ must stay declared before it in the class.
ProgressBar::ProgressBar(std::string label, std::string unit)
    : label_(std::move(label)),
      unit_(std::move(unit)),
      enabled_(os::Terminal::StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

ProgressBar::~ProgressBar() { Finish(); }

// With unit "bytes", 1536 is divided once and gives "1.5 KiB"; beyond TiB the number just grows.
std::string ProgressBar::Amount(double value) const {
    char text[32];
    if (unit_ != "bytes") {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (value >= 1024 && u < 4) value /= 1024, ++u;
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", value, units[u]);
    return text;
}

void ProgressBar::Update(std::uint64_t done) {
    // Kept even when drawing is skipped, so that Finish shows the latest count.
    last_ = done;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Draw(done);
}

void ProgressBar::Draw(std::uint64_t done) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const double share = total_ ? static_cast<double>(done) / static_cast<double>(total_) : 0;
    constexpr int width = 30;
    const auto filled = static_cast<int>(std::lround(share * width));
    std::string bar(static_cast<std::size_t>(filled > width ? width : filled), '#');
    bar.resize(width, '.');
    std::string left = "--:--";
    // Without total_ >= done the unsigned subtraction below would wrap.
    if (rate > 0 && total_ >= done) {
        // 150 left at 2 per second is 75 seconds, shown as 01:15.
        const auto remaining = static_cast<long>(static_cast<double>(total_ - done) / rate);
        char text[48];
        std::snprintf(text, sizeof text, "%02ld:%02ld", remaining / 60, remaining % 60);
        left = text;
    }
    std::fprintf(stderr, "\r%s [%s] %3.0f%%  %s of %s %s  %s/s  %s left ", label_.c_str(), bar.c_str(), share * 100,
                 Amount(static_cast<double>(done)).c_str(), Amount(static_cast<double>(total_)).c_str(),
                 unit_ == "bytes" ? "" : unit_.c_str(), Amount(rate).c_str(), left.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Clear() {
    if (!enabled_ || !drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void ProgressBar::Finish() {
    if (!enabled_ || !drawn_) return;
    Draw(last_);
    std::fputc('\n', stderr);
    drawn_ = false;
    // Turns the destructor's call to Finish into a no-op after an explicit one.
    enabled_ = false;
}

}  // namespace cli
