#pragma once

#include <QFont>
#include <QString>

namespace app {

// A font asked for by its character-cell height in pixels (a positive height of the Windows font
// description: ascent plus descent, internal leading included) rather than by its em size.
class CellFont {
public:
    static QFont Create(const QString& face, int cellHeight, int weight, bool italic);
};

}  // namespace app
