/*
 * Gives the abstract window interface its out-of-line destructor.
 */
#include "ui/main_window_model.h"

namespace zldr::ui {

MainWindowModel::~MainWindowModel() = default;

}  // namespace zldr::ui
