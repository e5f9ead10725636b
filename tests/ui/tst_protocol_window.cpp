/*
 * Drives the main window's lab-details and protocol dialogs as an operator would, answering each
 * question a dialog puts from a scripted queue of prompts that cleanup checks has been used up.
 * Each test gets a fresh main window in init, and initTestCase sends settings into the temporary
 * folder, so nothing kept earlier outside the run is seen. The dialogs work asynchronously, so
 * every action is followed by a wait for the dialog's answered signal before its labels and
 * results are read. Hooks such as preview, openDocument, filePath and readFile are replaced by
 * lambdas that count, record or supply data instead of reaching the screen or the main window.
 */
#include "common/product.h"
#include "data/measurement.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tests/support/trigger.h"
#include "ui/archive_asker.h"
#include "ui/main.h"
#include "ui/protocol_window.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace t7;

namespace {

// Every text on the pages, one after the other.
QString pagesText(const report::PreparedReport& pages)
{
    // A form feed after each page keeps one page's last text from running into the next page's
    // first, so a search cannot match across the join.
    QString all;
    for (const report::PreparedPage& page : pages.pages)
        all += page.texts + QLatin1Char('\f');
    return all;
}

} // namespace

// The lab's details and the test protocol, from the main window's menus.
class TestProtocolWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Answers handed out in order to whatever the windows ask, file names and reasons alike; any
    // answer pushed but never asked for fails the test in cleanup.
    test::ScriptedPrompts prompts;
    // Made again for every test in init and destroyed in cleanup, so no window state carries from
    // one test to the next.
    std::unique_ptr<TForm1> form;
    QString path(const QString& name) { return dir.filePath(name); }

    // Two series of four readings of T_2 each.
    QString seriesFile()
    {
        const QString file = path(QStringLiteral("series.db"));
        createMeasurementFile(file, QDate(2026, 12, 14));
        dbf::Table table;
        table.open(file, measurementRequirements());
        for (int number : {1, 2})
            for (const char* t2 : {"30,0", "30,5", "31,0", "30,5"}) {
                // Each row goes through append, then its fields, then post, giving eight rows:
                // series 1 first, then series 2, each with mean 122 / 4 = 30,5.
                table.append();
                table.setInteger(u"N", number);
                table.setText(u"T_2", QString::fromLatin1(t2));
                table.post();
            }
        return file;
    }

private slots:
    void initTestCase()
    {
        // Done once for the class; the temporary folder lives as long as this object, so whatever
        // one test keeps there is still present in the next.
        test::isolateSettings(dir);
        // Decimal commas and day-first dates in the expected texts below rely on this locale.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    void init()
    {
        setApplicationTitle(ProductTitle());
        form = std::make_unique<TForm1>(prompts);
        // FormCreate is called by hand after construction and before show, as the form's setup
        // step.
        form->FormCreate();
        form->resize(900, 600);
        form->show();
        // Waiting for exposure keeps later menu triggers from acting on a window not yet on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        form->close();
        form.reset();
        // An answer left over means a step that should have asked a question did not.
        QVERIFY2(prompts.exhausted(), "an answer was left unused");
    }

    // The lab's details kept; a draft shows what is missing and is marked; the protocol
    // issued is numbered by the archive, its PDF saved where the operator said, and its
    // fields remembered for the next one.
    void detailsDraftAndIssue()
    {
        // Protocol1 stays disabled until a measurement file has been opened.
        QVERIFY(!form->findChild<QAction*>(QStringLiteral("Protocol1"))->isEnabled()); // no file
        QVERIFY(test::trigger(form.get(), "LabDetails1"));
        LabDetailsDialog* details = form->labDetailsDialog();
        QVERIFY(details);
        // The dialog loads the stored details in the background; its first answered signal means
        // loading is done, and with nothing kept yet the status says so.
        QVERIFY(QSignalSpy(details, &LabDetailsDialog::answered).wait(10000));
        QVERIFY(details->statusLabel()->text().contains(QStringLiteral("не сохранялись")));
        LabDetails lab;
        lab.name = QStringLiteral("ИЛ «Бетон»");
        lab.address = QStringLiteral("Самара");
        lab.accreditation = QStringLiteral("RA.RU.1");
        lab.instruments.push_back({QStringLiteral("ТЕСКАР-7"), QStringLiteral("0042"),
                                   QStringLiteral("С-1"), QDate(2030, 1, 1)});
        lab.people.push_back({QStringLiteral("Петров П. П."), QStringLiteral("инженер"), false});
        lab.people.push_back({QStringLiteral("Сидорова А. В."), QStringLiteral("начальник"), true});
        details->fillForm(lab);
        // fillForm writes the verification date day-first, as the Russian locale formats it.
        QCOMPARE(details->instrumentsTable()->item(0, 3)->text(), QStringLiteral("01.01.2030"));
        // A verification date that is no date is refused before anything is kept.
        details->instrumentsTable()->item(0, 3)->setText(QStringLiteral("31.02.2030"));
        details->store();
        // No wait comes before this check: the refusal is reported at once through the prompts,
        // whose last text names the impossible date.
        QVERIFY(prompts.texts().last().contains(QStringLiteral("«31.02.2030» — не дата")));
        details->instrumentsTable()->item(0, 3)->setText(QStringLiteral("01.01.2030"));
        // The spy is made before store so the answered signal cannot be missed.
        QSignalSpy kept(details, &LabDetailsDialog::answered);
        details->store();
        QVERIFY(kept.wait(10000));
        QCOMPARE(details->statusLabel()->text(), QStringLiteral("Реквизиты сохранены, версия 1"));
        // edited reads the form back; the second person's authorise flag survives the round trip
        // through the table.
        QCOMPARE(details->edited().people.at(1).mayAuthorise, true);

        // This path answers the open-file question that N3 asks.
        prompts.push(seriesFile());
        QVERIFY(test::trigger(form.get(), "N3"));
        QVERIFY(form->findChild<QAction*>(QStringLiteral("Protocol1"))->isEnabled());
        QVERIFY(test::trigger(form.get(), "Protocol1"));
        ProtocolDialog* protocol = form->protocolDialog();
        QVERIFY(protocol);
        QVERIFY(QSignalSpy(protocol, &ProtocolDialog::answered).wait(10000));
        // The lists come from the lab's details: only who may authorise is offered for it.
        QCOMPARE(protocol->performerBox()->count(), 2);
        QCOMPARE(protocol->authoriserBox()->count(), 1);
        QCOMPARE(protocol->instrumentBox()->itemText(0), QStringLiteral("0042"));
        int previews = 0;
        // Counting here instead of showing: one prepared report is expected per draft and one per
        // issue, hence 1 and then 2 below.
        protocol->preview = [&previews](const report::PreparedReport&) { ++previews; };

        protocol->customerEdit()->setText(QStringLiteral("АО «Заказчик»"));
        // Height before the draft, the bound for how far the problem list may grow the window.
        const int height = protocol->height();
        QSignalSpy answered(protocol, &ProtocolDialog::answered);
        protocol->draft();
        QVERIFY(answered.wait(10000));
        // However many problems it names, the window does not grow off the screen.
        QVERIFY(protocol->height() <= height + protocol->problemsView()->maximumHeight());
        QCOMPARE(previews, 1);
        QVERIFY(protocol->pages());
        QVERIFY(pagesText(*protocol->pages()).contains(QStringLiteral("ПРОЕКТ")));
        QVERIFY2(protocol->problemsView()->toPlainText().contains(
                     QStringLiteral("не заполнено: объект, место испытаний")),
                 qPrintable(protocol->problemsView()->toPlainText()));
        // Issuing with the same gaps is refused with the same words.
        protocol->issue();
        // A refused issue also answers, with the status naming it as not issued.
        QVERIFY(answered.wait(10000));
        QVERIFY(protocol->statusLabel()->text().contains(QStringLiteral("не выпущен")));
        QVERIFY(!protocol->issued());

        // Starting from edited keeps the customer typed into the form above.
        ProtocolFields fields = protocol->edited();
        fields.object = QStringLiteral("Каркас");
        fields.place = QStringLiteral("Самара");
        fields.items = QStringLiteral("колонны");
        fields.conditions = QStringLiteral("+18 °C");
        fields.required = 25;
        fields.performer = QStringLiteral("Петров П. П.");
        fields.authoriser = QStringLiteral("Сидорова А. В.");
        fields.instrument = QStringLiteral("0042");
        fields.series = {1, 2};
        protocol->fillForm(fields);
        // seriesText turns the list 1, 2 into the text shown in the series field.
        QCOMPARE(protocol->seriesEdit()->text(), QStringLiteral("1, 2"));
        const QString pdf = path(QStringLiteral("issued.pdf"));
        // Answers the question of where to save the issued PDF.
        prompts.push(pdf);
        protocol->issue();
        QVERIFY(answered.wait(10000));
        QVERIFY(protocol->issued());
        // The first protocol in an archive that is new for this run is expected to get 001 with
        // the current year.
        const QString number = QStringLiteral("ИЛ-001/%1").arg(QDate::currentDate().year());
        QCOMPARE(protocol->issued()->number, number);
        QVERIFY2(protocol->statusLabel()->text().startsWith(
                     QStringLiteral("Протокол № %1 выпущен и сохранен в архиве").arg(number)),
                 qPrintable(protocol->statusLabel()->text()));
        QFile written(pdf);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The file written must equal, byte for byte, the PDF held in the issued record.
        QCOMPARE(written.readAll(), protocol->issued()->pdf);
        QCOMPARE(previews, 2);
        // Issued pages carry no draft mark, and the problem list is emptied.
        QVERIFY(!pagesText(*protocol->pages()).contains(QStringLiteral("ПРОЕКТ")));
        QVERIFY(protocol->problemsView()->toPlainText().isEmpty());

        // The protocols issued, newest first, and a copy of one's stored PDF, byte for byte.
        protocol->listIssued();
        QVERIFY(answered.wait(10000));
        QCOMPARE(protocol->issuedTable()->rowCount(), 1);
        QCOMPARE(protocol->issuedTable()->item(0, 0)->text(), number);
        QString shown;
        // openDocument records the path it was given and reports success, so the copy is checked
        // without opening a viewer.
        protocol->openDocument = [&shown](const QString& path) {
            shown = path;
            return true;
        };
        const QString copy = path(QStringLiteral("copy.pdf"));
        prompts.push(copy);
        // The copy is looked up by the protocol's number; the pushed path answers where to put it.
        protocol->saveCopy(number);
        QVERIFY(answered.wait(10000));
        QCOMPARE(shown, copy);
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), protocol->issued()->pdf);

        // The next protocol starts from these fields.
        ProtocolDialog next(prompts, form->settings());
        QCOMPARE(next.customerEdit()->text(), QStringLiteral("АО «Заказчик»"));
        QCOMPARE(next.seriesEdit()->text(), QStringLiteral("1, 2"));
    }

    // An archive that does not open: the dialog says why in its status line and its buttons
    // come back, nothing issued.
    void archiveThatDoesNotOpen()
    {
        // Built with no settings: the archive location, the file path and the readings come from
        // the hooks set below instead of the main window.
        ProtocolDialog protocol(prompts, nullptr);
        const QString folder = path(QStringLiteral("not-a-file.sqlite"));
        // A folder made where the archive file should be makes opening it fail.
        QVERIFY(QDir().mkpath(folder));
        protocol.asker().location = [folder] {
            return std::optional<archive::Location>(archive::parseLocation(folder));
        };
        const QString file = seriesFile();
        protocol.filePath = [file] { return file; };
        protocol.readFile = [file](const QString& column) { return readSeries(file, column); };
        QSignalSpy answered(&protocol, &ProtocolDialog::answered);
        protocol.issue();
        QVERIFY(answered.wait(10000));
        QVERIFY2(protocol.statusLabel()->text().contains(QStringLiteral("это не файл")),
                 qPrintable(protocol.statusLabel()->text()));
        QVERIFY(!protocol.issued());
        // After the failure every button must be enabled again.
        for (QPushButton* button : protocol.findChildren<QPushButton*>())
            QVERIFY2(button->isEnabled(), qPrintable(button->text()));
    }

    void seriesLists()
    {
        // Ranges take a hyphen or an en dash, with or without spaces: 1-3 gives 1, 2, 3 and 9 – 10
        // gives 9, 10.
        QCOMPARE(*seriesNumbers(QStringLiteral("1-3, 7,9 – 10")),
                 (std::vector<int>{1, 2, 3, 7, 9, 10}));
        // An empty text is an empty list, not a failure.
        QCOMPARE(seriesNumbers(QStringLiteral(""))->size(), size_t(0));
        // A descending range and a letter both give no value at all.
        QVERIFY(!seriesNumbers(QStringLiteral("3-1")));
        QVERIFY(!seriesNumbers(QStringLiteral("а")));
        // Runs of three or more collapse to a range; 7 and 8 stay listed one by one.
        QCOMPARE(seriesText({1, 2, 3, 5, 7, 8}), QStringLiteral("1-3, 5, 7, 8"));
    }
};

// The class is declared in this .cpp with Q_OBJECT, so the moc output is included after it.
T7_TEST_MAIN(TestProtocolWindow)
#include "tst_protocol_window.moc"
