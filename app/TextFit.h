#pragma once

class QLabel;

namespace app {

// Makes a static text fit the rectangle the template gives it. The template's rectangles were
// drawn for the dialog's own font; the bolder and larger fonts some statics get, and the Italian
// texts, need more room than that in places, so such a text takes the largest font size below
// its own at which every line shows whole.
class TextFit {
public:
    // True when the label's text, word-wrapped as the label draws it, lies inside the label.
    static bool Fits(const QLabel& label);
    // Lowers the label's font a pixel at a time until its text fits (never below kSmallest
    // pixels); true when it fits then.
    static bool Fit(QLabel& label);

    static constexpr int kSmallest = 8;
};

}  // namespace app
