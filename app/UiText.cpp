#include "app/UiText.h"

#include "res/StringTable.h"

namespace app {

QString UiText::Load(int id) {
    const std::string_view text = res::StringTable::Load(id);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString UiText::Pick(int id, const char* english) const { return Italian() ? Load(id) : QString::fromUtf8(english); }

QString UiText::Pick(const char* english, const char* italian) const {
    return QString::fromUtf8(Italian() ? italian : english);
}

}  // namespace app
