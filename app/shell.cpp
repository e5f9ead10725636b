/*
 * Builds the program's windows in a fixed order and wires them together: the prompts (given or
 * owned), the main form, the receive form whose result the main form's receive command collects,
 * two chart windows on the main form's Dbf1, a splash, an about dialog, and a help window made on
 * first use. start shows the splash modally, destroys it, then shows the main form maximized. main
 * calls the static loadTranslations before it builds the shell.
 */
#include "app/shell.h"

#include "app/screen_fit.h"

#include "common/product.h"

#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QTranslator>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this global helper.
static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace t7 {

namespace {

// With no prompts given, makes WidgetPrompts into `own` and returns them.
Prompts& chosen(Prompts* given, std::unique_ptr<WidgetPrompts>& own)
{
    if (given)
        return *given;
    own = std::make_unique<WidgetPrompts>();
    return *own;
}

} // namespace

Shell::Shell(Prompts* prompts) : m_prompts(chosen(prompts, m_ownPrompts))
{
    initAppResources();
    // Every window the program opens keeps inside the screen.
    static const bool fitted = [] {
        qApp->installEventFilter(new ScreenFit(qApp));
        return true;
    }();
    Q_UNUSED(fitted);
    setApplicationTitle(ProductTitle());
    m_form1 = std::make_unique<TForm1>(m_prompts);
    if (m_ownPrompts)
        m_ownPrompts->setParent(m_form1.get());
    m_form1->FormCreate();
    m_form2 = std::make_unique<TForm2>(m_prompts, m_form1.get());
    // Runs the receive form modally and hands back its result with the image, port name and two
    // label texts; the lambda keeps `this`, so the shell must outlive the main form's commands.
    m_form1->commands().receive = [this] {
        const auto result = ModalResult(m_form2->exec());
        return Received{result, m_form2->exchange().image().view(),
                        m_form2->exchange().portName(), m_form2->StaticText5->text(),
                        m_form2->StaticText1->text()};
    };
    m_form3 = std::make_unique<TForm3>(m_form1->Dbf1, m_prompts, m_form1.get());
    m_form4 = std::make_unique<TForm4>(m_form1->Dbf1, m_prompts, m_form1.get());
    m_form3->setSelection(*m_form4);
    m_form3->setPrinters(m_form1->reports().printers());
    m_form3->dialogFolder = m_form1->reports().dialogFolder;
    m_form1->setChartWindows(m_form4.get(), m_form3.get());
    // The splash lives only until start() is over.
    m_form5 = std::make_unique<TForm5>();
    m_form6 = std::make_unique<Tform6>(m_form1.get());
    // Reads the help file again on each request, then brings the window to the front with the
    // search field focused.
    m_form1->showHelp = [this] {
        HelpWindow& help = Help();
        help.openFile(m_form1->HelpFile);
        help.show();
        help.raise();
        help.activateWindow();
        help.finder()->setFocus();
    };
    m_form1->showAbout = [this] { m_form6->exec(); };
}

Shell::~Shell() = default;

HelpWindow& Shell::Help()
{
    // Made once, on first use, with the main form as its parent.
    if (!m_help)
        m_help = std::make_unique<HelpWindow>(m_form1.get());
    return *m_help;
}

void Shell::start()
{
    m_form5->exec();
    // The splash is destroyed before the main form is shown.
    m_form5.reset();
    m_form1->showMaximized();
}

void Shell::loadTranslations()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Each catalogue that loads is installed and owned by qApp; one that is not there is deleted
    // and skipped.
    for (const char* name : {"qtbase_ru", "qt_ru"}) {
        auto* translator = new QTranslator(qApp);
        if (translator->load(QLatin1String(name), folder))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

} // namespace t7
