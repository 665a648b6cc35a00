#pragma once

#include "ntfs/VolumeReader.h"
#include "os/UserLanguage.h"
#include "recovery/Reason.h"

#include <QString>

#include <cstdint>

namespace app {

// The dialog's texts (app/core/DialogText) as Qt strings.
class UiText {
public:
    explicit UiText(std::uint16_t langId) : langId_(langId) {}

    bool Italian() const { return langId_ == os::UserLanguage::kItalian; }

    // String-table text `id` in Italian, else the English wording.
    QString Pick(int id, const char* english) const;
    // One of two literals.
    QString Pick(const char* english, const char* italian) const;

    // Why a file could not be recovered, in this language; `error` is the errno of a failed
    // create or write.
    QString Reason(recovery::Reason reason, int error) const;
    // Why a drive cannot be read, in this language.
    QString Volume(ntfs::VolumeStatus status) const;

    // String-table text `id`, whatever the language (the table exists in Italian only).
    static QString Load(int id);

private:
    std::uint16_t langId_;
};

}  // namespace app
