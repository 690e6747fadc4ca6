#include "QtMessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

QtMessageBoxes::QtMessageBoxes(QWidget* owner) : owner_(owner) {}

QtMessageBoxes::~QtMessageBoxes() = default;

MsgResult QtMessageBoxes::show(const std::string& caption, const std::string& text, MsgIcon icon,
                               MsgButtons buttons) {
    if (QThread::currentThread() == context_.thread())
        return showHere(caption, text, icon, buttons);
    MsgResult result = MsgResult::Closed;
    QMetaObject::invokeMethod(
        &context_, [&] { return showHere(caption, text, icon, buttons); },
        Qt::BlockingQueuedConnection, &result);
    return result;
}

MsgResult QtMessageBoxes::showHere(const std::string& caption, const std::string& text,
                                   MsgIcon icon, MsgButtons buttons) {
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
    case MsgIcon::Information:
        qicon = QMessageBox::Information;
        break;
    case MsgIcon::Question:
        qicon = QMessageBox::Question;
        break;
    case MsgIcon::Warning:
        qicon = QMessageBox::Warning;
        break;
    case MsgIcon::Error:
        qicon = QMessageBox::Critical;
        break;
    }
    const auto qbuttons = buttons == MsgButtons::YesNo
                              ? QMessageBox::Yes | QMessageBox::No
                              : QMessageBox::StandardButtons(QMessageBox::Ok);
    QWidget* parent = owner_ && owner_->isVisible() ? owner_.data() : nullptr;
    QMessageBox box(qicon, QString::fromStdString(caption), QString::fromStdString(text), qbuttons,
                    parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setDefaultButton(buttons == MsgButtons::YesNo ? QMessageBox::Yes : QMessageBox::Ok);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MsgResult::Ok;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    default:
        return MsgResult::Closed;
    }
}
