/*
 * Runs a start-up box that is either a short splash or a language choice. Each time the box is
 * shown by the program, FormActivate reads the stored language: with one, Timer1 closes the box by
 * itself; without one, the box grows to show the list and the button, and Button1Click stores the
 * choice and closes. In both cases the edit text of `lans` carries the result, which LanguageText
 * returns after the box has closed.
 */
#include "Unit2.h"

#include "platform/MessageBox.h"
#include "platform/Registry.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

QString AboutText() {
    return QStringLiteral("Sonivue\n"
                          "Έκδοση " SONIVUE_VERSION "\n\n"
                          "Βρίσκει τις ηχογραφήσεις WAV και MP3 σε όλους τους δίσκους του "
                          "υπολογιστή και τις δείχνει με ημερομηνία, ώρα και όνομα αρχείου.\n\n"
                          "Πάτησε σε μία για να την ακούσεις, ψάξε μια λέξη στη λίστα και "
                          "διάγραψε όσες δεν χρειάζεσαι.");
}

QFont PixelFont(const char* family, int pixels, bool bold, QFont::StyleHint hint) {
    QFont font(QString::fromLatin1(family));
    font.setStyleHint(hint);
    // A size in pixels keeps the text in step with the fixed pixel geometry of the controls,
    // whatever the screen's resolution in dots per inch.
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

} // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), ProgramIcon(new QLabel(this)),
      Memo1(new QPlainTextEdit(this)), lans(new QComboBox(this)), Button1(new QPushButton(this)),
      Timer1(new QTimer(this)) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setFont(PixelFont("MS Sans Serif", 11, false, QFont::SansSerif));
    setFixedSize(kWidth, kSplashHeight);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(4, 4, 168, 98);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/lang/ProgramIcon.png")));

    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(4, 108, 169, 169);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setReadOnly(true);
    Memo1->setFont(PixelFont("MS Serif", 9, true, QFont::Serif));
    QPalette blue = Memo1->palette();
    blue.setColor(QPalette::Base, Qt::blue);
    blue.setColor(QPalette::Text, Qt::white);
    Memo1->setPalette(blue);
    Memo1->viewport()->setCursor(Qt::ArrowCursor);
    Memo1->setPlainText(AboutText());

    lans->setObjectName(QStringLiteral("lans"));
    lans->setGeometry(4, 280, 93, 21);
    lans->setEditable(true);
    // A typed language name stays as the current text but is not added to the list.
    lans->setInsertPolicy(QComboBox::NoInsert);
    lans->addItems({QStringLiteral("English"), kGreekLanguage, QStringLiteral("Francais"),
                    QStringLiteral("Deutsch")});
    lans->setCurrentText(QStringLiteral("English"));
    lans->hide();

    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(100, 281, 74, 22);
    Button1->setText(QStringLiteral(">>"));
    Button1->hide();
    connect(Button1, &QPushButton::clicked, this, &TAboutBox::Button1Click);

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TAboutBox::Timer1Timer);
}

TAboutBox::~TAboutBox() = default;

QString TAboutBox::LanguageText() const {
    // This is the edit text, so it can be a name that is not in the list.
    return lans->currentText();
}

void TAboutBox::FormActivate() {
    SplashTicks = 0;
    QString stored;
    std::string error;
    try {
        const platform::RegValue value =
            platform::ReadRegistryValue(platform::RegRoot::CurrentUser, kLanguageRegistryKey,
                                        kLanguageRegistryValue, std::string());
        stored = QString::fromStdString(std::get<std::string>(value));
    } catch (const platform::ERegistryException& e) {
        error = e.what(); // reported once the box is on screen; the choice is offered
    }
    // Because the box is editable, this takes over a stored name even if the list does not hold
    // it, and an empty value clears the "English" set by the constructor. The test below relies on
    // both.
    lans->setCurrentText(stored);
    if (!lans->currentText().isEmpty()) {
        Timer1->start();
    } else {
        setFixedSize(kWidth, kChoiceHeight);
        lans->show();
        Button1->show();
        lans->setCurrentText(QStringLiteral("English"));
    }
    // Centring comes after the resize above, since rect() must already have the final height.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    // A zero timer runs once control is back in the event loop. The lambda holds its own copy of
    // the error text, and `this` as context cancels the call if the box is destroyed first.
    if (!error.empty())
        QTimer::singleShot(0, this, [error] { platform::ReportError(error); });
}

void TAboutBox::Timer1Timer() {
    ++SplashTicks;
    // With a tick each 1000 ms the counter goes 1, 2, 3, and the box closes at the third tick,
    // about three seconds after it was shown.
    if (SplashTicks > 2) {
        Timer1->stop();
        close();
    }
}

void TAboutBox::Button1Click() {
    // `lans` is shown only when no language was stored, so an existing value is not written again.
    if (!lans->isHidden()) {
        try {
            platform::WriteRegistryValue(platform::RegRoot::CurrentUser, kLanguageRegistryKey,
                                         kLanguageRegistryValue, lans->currentText().toStdString());
        } catch (const platform::ERegistryException& e) {
            platform::ReportError(e.what()); // the choice holds for this run
        }
    }
    Timer1->stop();
    close();
}

void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; running FormActivate for them would restart the tick count.
    if (!event->spontaneous())
        FormActivate();
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
    // QDialog would treat Escape as a rejection and close the box, so the key is consumed here.
    if (event->key() == Qt::Key_Escape) { // the box closes only by the timer or ">>"
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
