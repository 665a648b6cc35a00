#pragma once

#include "ntfs/VolumeReader.h"
#include "recovery/Reason.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace app {

// The dialog's texts in UTF-8, free of any toolkit. The language rule: Italian exactly for
// language id 1040, English for every other id; each place that shows a text asks at that moment.
class DialogText {
public:
    explicit DialogText(std::uint16_t langId) : langId_(langId) {}

    std::uint16_t LangId() const { return langId_; }
    bool Italian() const;

    // String-table text `id` in Italian, else the English wording.
    std::string Pick(int id, std::string_view english) const;
    // One of two literals.
    std::string Pick(std::string_view english, std::string_view italian) const;

    // Why a file could not be recovered; `error` is the errno of a failed create or write.
    std::string Reason(recovery::Reason reason, int error) const;
    // Why a drive cannot be read.
    std::string Volume(ntfs::VolumeStatus status) const;

    // String-table text `id`, whatever the language (the table exists in Italian only).
    static std::string Load(int id);
    // The English wording of string-table text `id`: the template's caption or the code's
    // literal; empty for an id the table does not have.
    static std::string English(int id);

    // `text` with every "%N" of the lowest N in it replaced by `value`; unchanged without one.
    static std::string Arg(std::string_view text, std::string_view value);
    static std::string Arg(std::string_view text, std::uint64_t value);

    // The Search button's captions; a caption is taken as Stop in either language.
    std::string Search() const;
    std::string Stop() const;
    static bool IsStopCaption(std::string_view caption);

    std::string FileNameHeader() const;
    std::string TimeHeader() const;
    std::string NeedAdmin() const;
    std::string NoDrive() const;
    std::string SelectDrive() const;
    std::string TooMany() const;
    std::string SameDrive() const;
    std::string SaveTitle() const;
    // The footer: the template's line in English, the program's own in Italian.
    std::string Footer(std::string_view templateText) const;
    // A named image that is not offered: `error` is an errno of adding or opening it, else 0 and
    // `status` says why its volume cannot be read.
    std::string Refused(std::string_view path, int error, ntfs::VolumeStatus status) const;
    // "%d files recovered!" with the count.
    std::string Recovered(int count) const;

    // The control captions replaced in Italian: control id and string-table id.
    static std::span<const std::pair<int, int>> ItalianCaptions();

    // The application name: the window caption and every message box's.
    static constexpr std::string_view kAppName = "Vantreo";
    static constexpr std::string_view kInitialFileName = "output.txt";
    static constexpr std::string_view kInitialFilter = "*.*";
    static constexpr std::string_view kApplicationError = "Application Error!";

private:
    std::uint16_t langId_;
};

}  // namespace app
