#pragma once

#include "res/DialogTemplate.h"

#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace app {

// Creates the controls of a dialog template inside a dialog, as the dialog manager would: the
// template's font, positions from dialog units, tab order and z-order in template order.
class DialogBuilder {
public:
    // Returns each created control with its id, in template order. Sizes the dialog's client area.
    static std::vector<std::pair<int, QWidget*>> Build(const res::DialogTemplate& dialogTemplate, QDialog& dialog);
};

}  // namespace app
