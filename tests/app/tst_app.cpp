/*
 * Checks the program's windows as the operator meets them, working on real widgets, real child
 * processes and a simulated instrument reached over a pseudo-terminal. Settings live in a
 * temporary folder for the whole case. Tests that change them, or the application title, set them
 * back for the tests that follow. Modal windows are driven from single-shot or repeating timers
 * that act inside exec. Scripted prompts queue the answers to file dialogs and record every
 * message shown, which the tests then compare.
 */
#include "app/shell.h"
#include "app/version_info.h"
#include "common/product.h"
#include "common/settings.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "device/ports_dialog.h"
#include "output_ui/preview_window.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tests/support/trigger.h"
#include "tools/sim/archive_gen.h"
#include "ui/archive_window.h"
#include "ui/curves_window.h"
#include "ui/protocol_window.h"
#include "ui/series_window.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

using namespace t7;

namespace {

// The windows the program opens besides the main one, made as it makes them.
struct ProgramWindows
{
    // Declared first, so it is destroyed last and outlives every window built on it.
    test::ScriptedPrompts prompts;
    Shell shell{&prompts};
    PortsDialog ports;
    PreviewWindow preview;
    ArchiveWindow archiveWindow{prompts};
    // Declared before archiveSettings and protocol, which take it, because members are built in
    // declaration order.
    std::unique_ptr<QSettings> settings = openSettings();
    ArchiveSettings archiveSettings{prompts, *settings};
    SeriesWindow seriesWindow{prompts};
    CurvesWindow curvesWindow{prompts};
    LabDetailsDialog labDetails{prompts};
    ProtocolDialog protocol{prompts, settings.get()};
};

} // namespace

class TestApp : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        // Every later test reads and writes settings under the temporary folder. The Russian
        // default locale makes locale-dependent text come out as it does for the operator.
        test::isolateSettings(dir);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    void versionOfTheProgramFile()
    {
        const QString program = test::builtProgram(QStringLiteral("teskar7"));
        QVERIFY(QFile::exists(program));
        QCOMPARE(fileVersionOf(program), QStringLiteral(TESKAR7_VERSION));
        // A program file built without version information.
        QCOMPARE(fileVersionOf(test::builtProgram(QStringLiteral("teskar7-sim"))),
                 QStringLiteral("0.0.0.0"));
        // A file that does not exist also reads as 0.0.0.0.
        QCOMPARE(fileVersionOf(dir.filePath(QStringLiteral("missing"))), QStringLiteral("0.0.0.0"));
    }

    void aboutWindow()
    {
        Tform6 about;
        // Before a program path is set, the label shows the version written into the form.
        QCOMPARE(about.StaticText3->text(), QStringLiteral("Версия 1.0"));
        about.programPath = test::builtProgram(QStringLiteral("teskar7"));
        // Shown twice, and the label holds the built version after each showing.
        for (int shown = 0; shown < 2; ++shown) {
            // Queued with zero delay, so the click runs inside exec's event loop and closes the
            // modal dialog.
            QTimer::singleShot(0, &about, [&about] { about.Button1->click(); });
            QCOMPARE(about.exec(), int(QDialog::Accepted));
            QCOMPARE(about.StaticText3->text(), QStringLiteral("Версия " TESKAR7_VERSION));
        }
        // A program file without version information then replaces the earlier version in the
        // label.
        about.programPath = test::builtProgram(QStringLiteral("teskar7-sim"));
        QTimer::singleShot(0, &about, [&about] { about.Button1->click(); });
        about.exec();
        QCOMPARE(about.StaticText3->text(), QStringLiteral("Версия 0.0.0.0"));
        QCOMPARE(about.windowTitle(), QStringLiteral("О программе"));
        QCOMPARE(about.StaticText2->text(),
                 QStringLiteral("Программа для передачи данных с прибора ТЕСКАР-7."));
    }

    // Every window the program opens keeps inside the screen: the preview made larger than
    // the screen (as 1000 × 700 is at a scale of 1.5 on a 1000-pixel screen), and a window
    // placed partly off it.
    void windowsFitTheScreen()
    {
        test::ScriptedPrompts prompts;
        Shell shell(&prompts);
        PreviewWindow preview;
        const QRect area = preview.screen()->availableGeometry();
        // Resized past the available area on purpose; the window must bring itself back inside
        // when shown.
        preview.resize(area.width() + 300, area.height() + 200);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // On failure, the message prints the frame's position and size.
        QVERIFY2(area.contains(preview.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(preview.frameGeometry().x())
                                .arg(preview.frameGeometry().y())
                                .arg(preview.frameGeometry().width())
                                .arg(preview.frameGeometry().height())));
        QDialog away;
        away.resize(300, 200);
        // Placed so that it runs roughly 200 pixels past the right edge and 150 past the bottom.
        away.move(area.right() - 100, area.bottom() - 50);
        away.show();
        QVERIFY(QTest::qWaitForWindowExposed(&away));
        QVERIFY(area.contains(away.frameGeometry()));
    }

    // Each window the program opens, at the size it opens with, lies on the screen with its
    // frame and title bar, whatever the screen's size and scale (run on a virtual X screen
    // with a window manager at 1 and 1.5 as well as offscreen).
    void everyWindowOnTheScreen()
    {
        // The binding names all eleven members of ProgramWindows in declaration order, so a member
        // added there needs a name here too.
        ProgramWindows made;
        auto& [prompts, shell, ports, preview, archiveWindow, settings, archiveSettings,
               seriesWindow, curvesWindow, labDetails, protocol] = made;
        // Form2 and the help window are included here, although the keyboard check below skips
        // them.
        const QList<QWidget*> windows{
            &shell.Form2(), &shell.Form3(), &shell.Form4(), &shell.Form6(),   &shell.Help(),
            &ports,         &preview,       &archiveWindow, &archiveSettings, &seriesWindow,
            &curvesWindow,  &labDetails,    &protocol};
        // A window manager (the suite's runs on an X screen start one) frames a window a
        // moment after it shows, and may place it then.
        const bool managed = qEnvironmentVariableIsSet("TESKAR7_WINDOW_MANAGER");
        for (QWidget* window : windows) {
            const QString name = window->objectName();
            window->show();
            QVERIFY2(QTest::qWaitForWindowExposed(window), qPrintable(name));
            // Framed a moment after it shows. Qt reads the frame's extents once, and read while
            // the window manager is still building the frame they can come out as nonsense (a
            // frame of 0 × 0 around a window of 515 × 151, seen once under load); where no
            // frame, or no frame that holds the window, comes, the window is taken as it is.
            const auto framed = [window] {
                const QRect frame = window->frameGeometry();
                // A real frame differs from the client geometry and encloses it; a 0 × 0 frame
                // fails the containment check.
                return frame != window->geometry() && frame.contains(window->geometry());
            };
            // The wait happens only under a window manager, since without one no frame ever comes.
            // A missing frame gives a warning, not a failure.
            if (managed && !QTest::qWaitFor(framed, 5000))
                qWarning("%s: no frame from the window manager (frame %dx%d)", qPrintable(name),
                         window->frameGeometry().width(), window->frameGeometry().height());
            const auto outline = [&] {
                return framed() ? window->frameGeometry() : window->geometry();
            };
            // The window's own screen is used, so the check holds for each screen.
            const QRect area = window->screen()->availableGeometry();
            const auto where = [&] {
                const QRect frame = outline();
                return QStringLiteral("%1 at %2,%3 %4x%5 on %6x%7")
                    .arg(name)
                    .arg(frame.x())
                    .arg(frame.y())
                    .arg(frame.width())
                    .arg(frame.height())
                    .arg(area.width())
                    .arg(area.height());
            };
            // Retried for up to 3 s, because the window manager may still move the window after
            // framing it.
            QTRY_VERIFY2_WITH_TIMEOUT(area.contains(outline()), qPrintable(where()), 3000);
            window->close();
        }
    }

    // Every dialog answers Esc as Qt's own do (it closes), Enter presses its default button
    // where it has one, and Tab moves in reading order: left to right, then down.
    void dialogsByKeyboard()
    {
        ProgramWindows made;
        auto& [prompts, shell, ports, preview, archiveWindow, settings, archiveSettings,
               seriesWindow, curvesWindow, labDetails, protocol] = made;
        const QList<QDialog*> dialogs{
            &shell.Form3(),   &shell.Form4(), &shell.Form6(), &ports,      &preview, &archiveWindow,
            &archiveSettings, &seriesWindow,  &curvesWindow,  &labDetails, &protocol};
        for (QDialog* dialog : dialogs) {
            const QString name = dialog->objectName();
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            // Activated so that the key clicks below reach this dialog.
            dialog->activateWindow();
            // Reading order along the focus chain, from the first field.
            QWidget* first = dialog->nextInFocusChain();
            // Finds the first visible, enabled widget that accepts Tab; if there is none, the walk
            // stops back at the dialog.
            while (first != dialog && !(first->focusPolicy() & Qt::TabFocus && first->isVisible() &&
                                        first->isEnabled()))
                first = first->nextInFocusChain();
            QPoint last(-1, -1);
            int steps = 0;
            // At most 40 steps, and the walk ends on returning to the first widget, so a chain
            // that never loops back cannot hang the test.
            for (QWidget* w = first; w && steps < 40; w = w->nextInFocusChain()) {
                if (w == first && steps > 0)
                    break;
                ++steps;
                if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled() ||
                    w->window() != dialog || w->focusProxy())
                    continue; // not a stop of its own (an editable list's line)
                // Positions are taken in dialog coordinates, so widgets in different layouts
                // compare on one grid.
                const QPoint at = w->mapTo(dialog, QPoint(0, 0));
                if (at == last)
                    continue; // a view and its own parts
                // The same line (tops within half a line) goes right; a new line goes down.
                const bool sameLine = std::abs(at.y() - last.y()) < 12;
                // With the last stop at (100, 40), a widget at (200, 45) is on the same line and
                // must lie right of 100. One at (10, 70) starts a new line and must lie lower. The
                // first stop, with last.y() at -1, always passes.
                QVERIFY2(last.y() < 0 || (sameLine ? at.x() > last.x() : at.y() > last.y()),
                         qPrintable(QStringLiteral("%1: %2 after (%3,%4) at (%5,%6)")
                                        .arg(name, QLatin1String(w->metaObject()->className()) +
                                                       w->objectName())
                                        .arg(last.x())
                                        .arg(last.y())
                                        .arg(at.x())
                                        .arg(at.y())));
                last = at;
            }
            // Esc goes to the focused widget where there is one, as a real key press would.
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget()
                                                  : static_cast<QWidget*>(dialog),
                            Qt::Key_Escape);
            // Retried, since closing may complete through the event loop.
            QTRY_VERIFY2(!dialog->isVisible(), qPrintable(name));
        }
        // Enter in the archive window's search bar searches.
        archiveWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&archiveWindow));
        QSignalSpy found(archiveWindow.Find, &QPushButton::clicked);
        // Return in the comment field must click Find exactly once.
        QTest::keyClick(archiveWindow.Comment, Qt::Key_Return);
        QCOMPARE(found.size(), 1);
        archiveWindow.close();
    }

    void splashClosesByItself()
    {
        TForm5 splash;
        QCOMPARE(splash.size(), QSize(400, 77));
        QVERIFY(!splash.Image1->pixmap().isNull());
        // The pixmap is one pixel taller than the window, and the test expects exactly that.
        QCOMPARE(splash.Image1->pixmap().size(), QSize(400, 78));
        QElapsedTimer clock;
        clock.start();
        // exec returns only when the splash closes itself.
        QCOMPARE(splash.exec(), int(QDialog::Accepted));
        // The splash must have stayed up at least 2.9 s.
        QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));
    }

    void startShowsTheSplashFirst()
    {
        test::ScriptedPrompts prompts;
        Shell shell(&prompts);
        // Every window is there from the start, hidden until asked for.
        QVERIFY(!shell.Form2().isVisible() && !shell.Form3().isVisible() &&
                !shell.Form4().isVisible() && !shell.Form6().isVisible());
        QCOMPARE(shell.Form4().windowTitle(), QStringLiteral("Построение графиков"));
        bool splashAlone = false;
        // Because the assertion after start requires this to have run, it fires inside start. It
        // records whether the splash was visible while the main window was still hidden.
        QTimer::singleShot(500, &shell.Form1(), [&] {
            bool splash = false;
            for (QWidget* widget : QApplication::topLevelWidgets())
                splash |= widget->objectName() == QLatin1String("Form5") && widget->isVisible();
            splashAlone = splash && !shell.Form1().isVisible();
        });
        shell.start();
        QVERIFY(splashAlone);
        QVERIFY(shell.Form1().isVisible());
        QVERIFY(shell.Form1().windowState().testFlag(Qt::WindowMaximized));
        // After start, no top-level widget named Form5 remains, so the splash is gone rather than
        // merely hidden.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(widget->objectName() != QLatin1String("Form5"));
        shell.Form1().close();
    }

    void helpWindow()
    {
        test::ScriptedPrompts prompts;
        Shell shell(&prompts);
        // The manual lies beside the program under its fixed name.
        QVERIFY(shell.Form1().HelpFile.endsWith(QStringLiteral("vardo.hlp")) ||
                shell.Form1().HelpFile == QStringLiteral("TESKAR.HLP"));
        HelpWindow& help = shell.Help();
        // section drops the last part of the program's path, which is its file name, so the manual
        // is looked for in the program's folder.
        QVERIFY(help.openFile(
            test::builtProgram(QStringLiteral("teskar7")).section(QLatin1Char('/'), 0, -2) +
            QStringLiteral("/vardo.hlp")));
        QVERIFY(help.contents()->topLevelItemCount() >= 5);
        help.finder()->setText(QStringLiteral("dialout"));
        QVERIFY(help.findNext());
        // An empty status means the text was found.
        QVERIFY(help.searchStatus()->text().isEmpty());
        help.finder()->setText(QStringLiteral("никогда-не-встречается"));
        QVERIFY(!help.findNext());
        QCOMPARE(help.searchStatus()->text(),
                 QStringLiteral("«никогда-не-встречается» в справке не найдено"));
        // A successful search after a miss clears the not-found message.
        help.finder()->setText(QStringLiteral("dialout"));
        QVERIFY(help.findNext());
        QVERIFY(help.searchStatus()->text().isEmpty());
        // A manual that is not there makes openFile return false and puts a notice in the text
        // area.
        QVERIFY(!help.openFile(dir.filePath(QStringLiteral("TESKAR.HLP"))));
        QVERIFY(help.text()->toPlainText().contains(QStringLiteral("не найден")));
    }

    void translationsGiveRussianButtons()
    {
        Shell::loadTranslations();
        QMessageBox box(QMessageBox::Question, QString(), QString(),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Ampersands are removed, since button texts may carry mnemonic markers.
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')),
                 QStringLiteral("Да"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')),
                 QStringLiteral("Нет"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')),
                 QStringLiteral("Отмена"));
    }

    void settingsAtStart()
    {
        {
            // Scoped so that this QSettings is destroyed, and its changes stored, before the shell
            // reads the settings.
            auto settings = openSettings();
            settings->remove(QStringLiteral("Default_dir"));
            settings->setValue(QStringLiteral("Table_1"), QStringLiteral("kept"));
        }
        test::ScriptedPrompts prompts;
        auto shell = std::make_unique<Shell>(&prompts);
        // With no Default_dir stored, the working folder is the current directory, and it is then
        // written back as Default_dir.
        QCOMPARE(shell->Form1().commands().WorkingFolder,
                 QDir::toNativeSeparators(QDir::currentPath()));
        QCOMPARE(openSettings()->value(QStringLiteral("Default_dir")).toString(),
                 QDir::toNativeSeparators(QDir::currentPath()));
        // A key the shell does not manage is left as it was.
        QCOMPARE(openSettings()->value(QStringLiteral("Table_1")).toString(),
                 QStringLiteral("kept"));
        // Open in another folder: the dialogs of this run keep their folder, the next start
        // uses the new one.
        QDir().mkpath(dir.filePath(QStringLiteral("other")));
        // The file does not exist, yet the folder it names becomes the one for the next start.
        prompts.push(dir.filePath(QStringLiteral("other/none.db")));
        shell->Form1().N3Click();
        QVERIFY2(prompts.shown.last().text.endsWith(QStringLiteral("none.db не найден")),
                 qPrintable(prompts.shown.last().text));
        // This run's dialogs keep the folder they started with.
        QCOMPARE(shell->Form1().commands().DialogFolder,
                 QDir::toNativeSeparators(QDir::currentPath()));
        shell->Form1().close();
        // Destroying the shell stores the new folder, which is checked next.
        shell.reset();
        QCOMPARE(openSettings()->value(QStringLiteral("Default_dir")).toString(),
                 QDir::toNativeSeparators(dir.filePath(QStringLiteral("other"))));
    }

    void receiveWindowCancelled()
    {
        {
            auto settings = openSettings();
            // A long path makes a long report: it must stay readable above the progress bar.
            settings->setValue(QStringLiteral("Port_COM1"),
                               dir.filePath(QStringLiteral("a-long-folder-name/").repeated(6) +
                                            QStringLiteral("no-tty")));
        }
        test::ScriptedPrompts prompts;
        TForm2 form(prompts);
        // A title with a prefix, which the receive window must leave unchanged.
        setApplicationTitle(QStringLiteral("a - ТЕСКАР-7"));
        QCOMPARE(form.size(), QSize(490, 245));
        QVERIFY(form.CheckBox1->isHidden());
        // Each value in its own column, clear of its caption: "Количество записей: 200".
        QVERIFY(form.StaticText7->x() >= 164);
        // Each value must start right of its caption and share its top.
        for (auto [caption, value] : {std::pair{form.StaticText4, form.StaticText5},
                                      std::pair{form.StaticText3, form.StaticText1},
                                      std::pair{form.StaticText6, form.StaticText7}}) {
            QVERIFY(value->x() > caption->geometry().right());
            QCOMPARE(value->y(), caption->y());
        }
        // The checks run 100 ms into exec, after the form has tried the missing port.
        QTimer::singleShot(100, &form, [&form] {
            QCOMPARE(form.windowTitle(), QStringLiteral("Прием данных"));
            QLabel* status = form.StaticText2;
            QVERIFY(status->text().contains(QStringLiteral("Порт недоступен")));
            // The status ends above the progress bar and its wrapped text fits its height. It is
            // elided with an ellipsis, and the tooltip keeps the full path.
            QVERIFY(status->geometry().bottom() < form.ProgressBar1->y());
            QVERIFY(status->heightForWidth(status->width()) <= status->height());
            QVERIFY(status->text().endsWith(QStringLiteral("…")));
            QVERIFY(status->toolTip().contains(QStringLiteral("no-tty")));
            QVERIFY(form.Timer1->isActive());
            form.Button1->click();
        });
        // Cancelling ends exec with 2. Afterwards both timers are stopped and the port is closed.
        QCOMPARE(form.exec(), 2);
        QVERIFY(!form.Timer1->isActive());
        QVERIFY(!form.Timer2->isActive());
        QVERIFY(!form.CommPortDriver1->IsOpen());
        QCOMPARE(applicationTitle(), QStringLiteral("a - ТЕСКАР-7"));
        QVERIFY(prompts.shown.isEmpty());
        // The product title is restored for the tests that follow.
        setApplicationTitle(ProductTitle());
    }

    void unwritableSettings()
    {
        // A settings folder that cannot be made: under a plain file.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The settings path lies under a plain file, so its folder cannot be made.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           dir.filePath(QStringLiteral("blocker/config")));
        test::ScriptedPrompts prompts;
        {
            Shell shell(&prompts);
            // Exactly one message, the one about the settings key.
            QCOMPARE(prompts.shown.size(), 1);
            QCOMPARE(prompts.shown.first().text,
                     QStringLiteral("Failed to create key \\Software\\Kelmet\\VARDO\\1.0."));
            // No table is open, and N5 stays disabled.
            QVERIFY(!shell.Form1().commands().TableOpen());
            QVERIFY(!shell.Form1().N5->isEnabled());
            shell.Form1().close();
        }
        // Normal isolated settings are restored for the tests that follow.
        test::isolateSettings(dir);
    }

    // "График": the selection window, then the chart of the chosen series; cancelled, the
    // table stays on its last row; built, it is unfiltered on its first row, and the grid
    // follows the table both times.
    void chartFromThePopup()
    {
        const QString file = dir.filePath(QStringLiteral("chart.db"));
        {
            // Six rows with N cycling 1, 2, 3, 1, 2, 3, so there are three series of two rows
            // each; series 2 is rows 1 and 4.
            createMeasurementFile(file, QDate(2012, 3, 9));
            dbf::Table table;
            table.open(file, measurementRequirements());
            for (int i = 0; i < 6; ++i) {
                table.append();
                table.setInteger(u"N", i % 3 + 1);
                table.setText(u"T_1", QString::number(i * 10));
                table.setText(u"T_2", QStringLiteral("5"));
                table.setText(u"F", QString::number(i));
                table.post();
            }
        }
        test::ScriptedPrompts prompts;
        Shell shell(&prompts);
        prompts.push(file);
        // Opens the file whose name was pushed for the open dialog.
        QVERIFY(test::trigger(&shell.Form1(), "N3"));
        TForm1& main = shell.Form1();

        // Answers the modal windows as they come up.
        QString series;
        int listed = -1;
        qsizetype points = -1;
        QString title;
        QString caption;
        bool typedIntoTheList = false;
        const QString png = dir.filePath(QStringLiteral("chart.png"));
        const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
        // Checks every 20 ms whichever modal window is up, because the trigger below blocks inside
        // their event loops.
        QTimer answer;
        connect(&answer, &QTimer::timeout, &answer, [&] {
            if (shell.Form4().isVisible()) {
                listed = shell.Form4().ComboBox1->count();
                // With no series chosen, the selection window is cancelled.
                if (series.isEmpty()) {
                    // Left with the focus on "Построить", as after a click on it.
                    shell.Form4().Button1->setFocus();
                    shell.Form4().reject();
                } else {
                    // The number typed goes to the series list, Enter draws it.
                    QWidget* focused = shell.Form4().focusWidget();
                    const QLineEdit* line = shell.Form4().ComboBox1->lineEdit();
                    // Checks that the list had focus with its text "1" fully selected, so typing
                    // replaces it.
                    typedIntoTheList = focused &&
                                       (focused == shell.Form4().ComboBox1 || focused == line) &&
                                       line->text() == QStringLiteral("1") &&
                                       line->selectedText() == line->text(); // typed over
                    // If focus was elsewhere, the keys still go to the list's line edit, and the
                    // failure shows up in typedIntoTheList.
                    if (!typedIntoTheList)
                        focused = shell.Form4().ComboBox1->lineEdit();
                    QTest::keyClicks(focused, series);
                    QTest::keyClick(focused, Qt::Key_Return);
                }
            } else if (shell.Form3().isVisible()) {
                points = shell.Form3().Series1->count();
                title = shell.Form3().Chart1->chart()->title();
                caption = shell.Form3().windowHandle()->title();
                // Saves only a chart that has points. Each save gets its file name pushed just
                // before its command.
                if (points > 0) {
                    prompts.push(png);
                    QVERIFY(test::trigger(&shell.Form3(), "SavePng1"));
                    prompts.push(pdf);
                    QVERIFY(test::trigger(&shell.Form3(), "SavePdf1"));
                }
                // Closing the chart ends the blocked trigger.
                shell.Form3().reject();
            }
        });
        answer.start(20);

        // In the cancelled run, three series are listed, no chart appears, and the table and grid
        // stay on the last row, 5.
        QVERIFY(test::trigger(&main, "N15"));
        QCOMPARE(listed, 3);
        QCOMPARE(points, qsizetype(-1));
        QCOMPARE(main.Dbf1.position(), qint64(5));
        QCOMPARE(main.DBGridPro1->currentIndex().row(), 5);

        // The second run types 2 and builds that series.
        series = QStringLiteral("2");
        QVERIFY(test::trigger(&main, "N15"));
        QVERIFY(typedIntoTheList);
        QCOMPARE(points, qsizetype(2));
        QCOMPARE(title, QStringLiteral("Серия №2"));
        // The chart window has no caption, not the application's name.
        QCOMPARE(caption.trimmed(), QString());
        // The chart as drawn, to a picture and to a PDF.
        QImage picture(png);
        QVERIFY(!picture.isNull());
        // The saved picture is at least as wide as the chart widget.
        QVERIFY(picture.width() >= shell.Form3().Chart1->width());
        QFile written(pdf);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // A PDF file starts with this header.
        QVERIFY(written.read(5) == "%PDF-");
        // After building, the table is unfiltered, shows all six rows and stands on the first.
        QVERIFY(!main.Dbf1.filtered());
        QCOMPARE(main.Dbf1.visibleCount(), qint64(6));
        QCOMPARE(main.Dbf1.position(), qint64(0));
        QCOMPARE(main.DBGridPro1->currentIndex().row(), 0);
        // The open dialog, the two save dialogs, and where the PDF went.
        QCOMPARE(prompts.shown.size(), 4);
        // The last message names the PDF in native separators.
        QCOMPARE(prompts.shown.last().text,
                 QStringLiteral("Файл записан: ") + QDir::toNativeSeparators(pdf));
        answer.stop();
        main.close();
    }

    // "Сервис → Порты…": the devices found with their access, the choices of COM1 and COM2
    // kept in the settings, "Автоматически" leaving the choice to the program; the command
    // line tells the same.
    void portsDialog()
    {
        // Cleared first, so the dialog starts at the automatic choice.
        openSettings()->remove(QStringLiteral("Port_COM1"));
        openSettings()->remove(QStringLiteral("Port_COM2"));
        PortsDialog dialog;
        // Two devices: one accessible with a description, and one without access, with its reason.
        dialog.load({{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FTDI FT232R"), true, {}},
                     {QStringLiteral("/dev/ttyS0"), QString(), false, QStringLiteral("нет прав")}});
        QCOMPARE(dialog.Devices->topLevelItemCount(), 2);
        QCOMPARE(dialog.Devices->topLevelItem(0)->text(1), QStringLiteral("FTDI FT232R"));
        QCOMPARE(dialog.Devices->topLevelItem(1)->text(2), QStringLiteral("нет"));
        QVERIFY(dialog.Access->text().contains(QStringLiteral("/dev/ttyS0")));
        QVERIFY(dialog.Access->text().contains(QStringLiteral("dialout")));
        QCOMPARE(dialog.Com1->currentText(), PortsDialog::automatic());
        QCOMPARE(dialog.Com1->count(), 3);
        // Index 1 is /dev/ttyUSB0, as the saved value confirms.
        dialog.Com1->setCurrentIndex(1);
        // A device that is not listed can still be typed in.
        dialog.Com2->setEditText(QStringLiteral("/dev/ttyX7"));
        dialog.save();
        QCOMPARE(openSettings()->value(QStringLiteral("Port_COM1")).toString(),
                 QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(openSettings()->value(QStringLiteral("Port_COM2")).toString(),
                 QStringLiteral("/dev/ttyX7"));

        QProcess cli;
        // The command-line program reports both ports as taken from the settings.
        cli.start(test::builtProgram(QStringLiteral("teskar7-cli")), {QStringLiteral("ports")});
        QVERIFY(cli.waitForFinished(30000));
        const QString listed = QString::fromUtf8(cli.readAllStandardOutput());
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY2(listed.contains(QStringLiteral("COM1: /dev/ttyUSB0 (задан в настройках)")) &&
                     listed.contains(QStringLiteral("COM2: /dev/ttyX7 (задан в настройках)")),
                 qPrintable(listed));

        // With no devices found, the typed COM2 choice is kept and the access text says none were
        // found.
        dialog.load({});
        QCOMPARE(dialog.Com2->currentText(), QStringLiteral("/dev/ttyX7"));
        QVERIFY(dialog.Access->text().contains(QStringLiteral("не найдены")));
        dialog.Com1->setCurrentText(PortsDialog::automatic());
        dialog.Com2->setCurrentText(PortsDialog::automatic());
        // Choosing automatic removes the keys rather than storing a value.
        dialog.save();
        QVERIFY(!openSettings()->contains(QStringLiteral("Port_COM1")));
        QVERIFY(!openSettings()->contains(QStringLiteral("Port_COM2")));
    }

    // "Отмена" in the middle of a paced transfer, then at once a new exchange: the rest of the
    // archive that the instrument still sends is let pass, and the instrument is not blamed.
    void newExchangeRightAfterCancel()
    {
        QProcess sim;
        // A paced run of 60 records, long enough to cancel midway. The first line the simulator
        // prints is its port.
        sim.start(test::builtProgram(QStringLiteral("teskar7-sim")),
                  {QStringLiteral("--pace"), QStringLiteral("--records"), QStringLiteral("60")});
        QVERIFY(sim.waitForStarted());
        QTRY_VERIFY(sim.canReadLine());
        const QString port = QString::fromLocal8Bit(sim.readLine().trimmed());
        openSettings()->setValue(QStringLiteral("Port_COM1"), port);
        test::ScriptedPrompts prompts;
        TForm2 form(prompts);
        bool waited = false;
        // Cancels once the progress bar has passed 5.
        QTimer::singleShot(0, &form, [&form] {
            QTRY_VERIFY_WITH_TIMEOUT(form.ProgressBar1->value() > 5, 15000);
            form.Button1->click();
        });
        QCOMPARE(form.exec(), 2);
        QTimer watch;
        // Watches the second exchange for the message about waiting for the transfer to end.
        connect(&watch, &QTimer::timeout, &form, [&] {
            waited |= form.StaticText2->text().contains(QStringLiteral("окончания передачи"));
        });
        watch.start(20);
        // 1 means the new exchange completed.
        QCOMPARE(form.exec(), 1);
        watch.stop();
        QVERIFY(waited);
        // On failure, every message shown is listed, joined by bars.
        QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.texts().join(QLatin1Char('|'))));
        openSettings()->remove(QStringLiteral("Port_COM1"));
        sim.terminate();
        sim.waitForFinished();
    }

    void wrongInstrumentThroughTheWindow()
    {
        QProcess sim;
        // The simulator answers as an instrument of the wrong type.
        sim.start(test::builtProgram(QStringLiteral("teskar7-sim")),
                  {QStringLiteral("--fault"), QStringLiteral("wrong-type")});
        QVERIFY(sim.waitForStarted());
        QTRY_VERIFY(sim.canReadLine());
        const QString port = QString::fromLocal8Bit(sim.readLine().trimmed());
        openSettings()->setValue(QStringLiteral("Port_COM1"), port);
        test::ScriptedPrompts prompts;
        Shell shell(&prompts);
        const QString file = dir.filePath(QStringLiteral("wrong.db"));
        prompts.push(file);
        // The message is an error. No file is created, no table opens and the port is closed
        // again.
        shell.Form1().N2Click();
        QCOMPARE(prompts.shown.last().text, QStringLiteral("Вы подключили не тот прибор !"));
        QCOMPARE(prompts.shown.last().caption, QStringLiteral("Ошибка"));
        QCOMPARE(prompts.shown.last().icon, Icon::Error);
        QVERIFY(!QFile::exists(file));
        QVERIFY(!shell.Form1().commands().TableOpen());
        QVERIFY(!shell.Form2().CommPortDriver1->IsOpen());
        shell.Form1().close();
        sim.terminate();
        sim.waitForFinished();
    }

    // The whole road: "Создать" → the receive window talks to the simulated instrument on a
    // pseudo-terminal mapped as COM1 → the grid shows the archive's rows.
    void newFromTheSimulatedInstrument()
    {
        QProcess sim;
        // Twelve records from seed 4; the same arguments are used below to regenerate the expected
        // values.
        sim.start(test::builtProgram(QStringLiteral("teskar7-sim")),
                  {QStringLiteral("--records"), QStringLiteral("12"), QStringLiteral("--seed"),
                   QStringLiteral("4")});
        QVERIFY(sim.waitForStarted());
        QTRY_VERIFY(sim.canReadLine());
        const QString port = QString::fromLocal8Bit(sim.readLine().trimmed());
        {
            auto settings = openSettings();
            // Both COM ports map to the one pseudo-terminal.
            settings->setValue(QStringLiteral("Port_COM1"), port);
            settings->setValue(QStringLiteral("Port_COM2"), port);
        }
        test::ScriptedPrompts prompts;
        Shell shell(&prompts);
        TForm1& form = shell.Form1();
        form.show();
        const QString file = dir.filePath(QStringLiteral("from-instrument.db"));
        prompts.push(file);
        bool sawProgress = false;
        QTimer watch;
        // Records whether the receive window showed the instrument's type during the transfer.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (shell.Form2().isVisible() &&
                shell.Form2().StaticText5->text() == QStringLiteral("КВ-73-ЛР2(Тин)"))
                sawProgress = true;
        });
        watch.start(20);
        // The click returns only after the receive window has closed.
        form.ToolButton1->click();
        QVERIFY(sawProgress);
        QVERIFY(form.commands().TableOpen());
        QCOMPARE(form.DBGridPro1->model()->rowCount(), 12);
        QVERIFY(form.DBGridPro1->isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("ТЕСКАР-7"));
        QCOMPARE(applicationTitle(), QStringLiteral("ТЕСКАР-7"));
        // Regenerated with the same count and seed, so row 11's ST must match the grid.
        const auto expected = sim::generateObservations(12, 4);
        const int st = form.DBGridPro1->columnIndex(QStringLiteral("ST"));
        QCOMPARE(form.DBGridPro1->model()->index(11, st).data().toString(),
                 QString::number(expected[11].st));
        QCOMPARE(shell.Form2().ProgressBar1->value(), 100);

        // Append with the same archive adds nothing.
        QVERIFY(test::trigger(&form, "N4"));
        QCOMPARE(form.DBGridPro1->model()->rowCount(), 12);
        form.close();
        sim.terminate();
        sim.waitForFinished();
    }
};

T7_TEST_MAIN(TestApp)
#include "tst_app.moc"
