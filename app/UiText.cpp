#include "app/UiText.h"

#include "app/QtText.h"
#include "app/core/DialogText.h"

namespace app {

QString UiText::Load(int id) { return QtText::FromUtf8(DialogText::Load(id)); }

QString UiText::Pick(int id, const char* english) const {
    return QtText::FromUtf8(DialogText(langId_).Pick(id, english));
}

QString UiText::Pick(const char* english, const char* italian) const {
    return QtText::FromUtf8(DialogText(langId_).Pick(english, italian));
}

QString UiText::Reason(recovery::Reason reason, int error) const {
    return QtText::FromUtf8(DialogText(langId_).Reason(reason, error));
}

QString UiText::Volume(ntfs::VolumeStatus status) const { return QtText::FromUtf8(DialogText(langId_).Volume(status)); }

}  // namespace app
