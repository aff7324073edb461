#pragma once
// The window's message boxes: modal, with the title and icon each message calls for.

#include <QMessageBox>
#include <QString>

namespace zldr::ui {

void ShowMessage(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon);

}  // namespace zldr::ui
