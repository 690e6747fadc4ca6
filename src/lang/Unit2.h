#pragma once
// TAboutBox: the borderless splash window with the program's picture and about
// text, which on the first run offers the interface language and stores it.
//
// Shown modally once at start-up. At its activation it reads the stored choice
// (the registry value "language" under Software\Talvex\Sonivue of the current
// user). With a choice stored it is 176 x 280 and closes itself on the third
// tick of Timer1 (1000 ms). Without one (or with an empty one) it grows to
// 176 x 332, uncovering lans (with "English" in it) and ">>", and waits; ">>"
// stores the text of lans and closes the box. The language text is the text
// of lans once the box has closed.
//
// Errors of the store never keep the box on screen: a stored value of another
// type is reported and the choice is offered (">>" then stores a text over
// it); a choice that cannot be stored is reported and the box closes with it,
// so it holds for this run and is offered again at the next start.
//
// Thread: the user-interface thread only.

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The Greek interface: the language text for which no language file is read.
inline const QString kGreekLanguage = QStringLiteral("Ελληνικά");
// Where the choice is stored.
inline constexpr char kLanguageRegistryKey[] = "Software\\Talvex\\Sonivue";
inline constexpr char kLanguageRegistryValue[] = "language";

class TAboutBox : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 176;
    static constexpr int kSplashHeight = 280;
    static constexpr int kChoiceHeight = 332;

    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    // The controls, owned by the box.
    QLabel* ProgramIcon;   // the program's picture, 168 x 98
    QPlainTextEdit* Memo1; // the about text
    QComboBox* lans;       // the language choice; hidden unless offered
    QPushButton* Button1;  // ">>"; hidden unless offered
    QTimer* Timer1;        // 1000 ms; runs while the box shows as a splash

    int SplashTicks = 0; // ticks of Timer1 since the box was last activated

    // The text of lans: after the box has closed, the language text.
    QString LanguageText() const;

public slots:
    void FormActivate();
    void Timer1Timer();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
