#pragma once

#include <QIcon>
#include <QImage>

namespace res {

// Draws the program's artwork: icon 128 and the step markers 130 to 132. Everything is painted
// from shapes at run time, then reduced to 16 or 256 colours.
class ArtPainter {
public:
    // A step marker (kStep1Marker .. kStep3Marker): 40 x 38, 16 colours, a yellow square with
    // rounded corners, a black border and the black digit. Null for any other id.
    static QImage Marker(int resourceId);

    // Icon 128 at one of its sizes: 16 and 32 in 16 colours, 100 in 256 colours, with a
    // transparent surround. Null for any other size.
    static QImage Icon(int size);

    // Icon 128 with all three images.
    static QIcon MainIcon();

    // The sixteen colours of a 16-colour image.
    static QList<QRgb> SixteenColours();
};

}  // namespace res
