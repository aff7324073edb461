/*
 * Shows a modal box with one OK button and returns once closed.
 */
#include "ui/message_box.h"

namespace zldr::ui {

void ShowMessage(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace zldr::ui
