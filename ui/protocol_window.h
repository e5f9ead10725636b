#pragma once

#include "archive/archive.h"
#include "data/protocol.h"
#include "output/report/prepared_report.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QTableWidget;

namespace t7 {

class ArchiveAsker;
class Prompts;

// "Сервис → Реквизиты лаборатории…": what the lab says of itself on every protocol, kept in
// the lab archive (a version at a time) so that every PC of the lab issues with the same.
class LabDetailsDialog : public QDialog
{
    Q_OBJECT

public:
    LabDetailsDialog(Prompts& prompts, QWidget* parent = nullptr);

    ArchiveAsker& asker() const { return *m_asker; }
    // The folder the logo's dialog starts in.
    std::function<QString()> dialogFolder = [] { return QString(); };

    // Reads the newest details from the archive into the form.
    void reload();
    // The details as the form holds them, and into the form.
    LabDetails edited() const;
    void fillForm(const LabDetails& lab);
    // Keeps the form's details as their next version.
    void store();
    // Takes the logo from an image file (PNG or JPEG).
    void chooseLogo(const QString& path);

    QLineEdit* nameEdit() const { return m_name; }
    QTableWidget* instrumentsTable() const { return m_instruments; }
    QTableWidget* peopleTable() const { return m_people; }
    QLabel* statusLabel() const { return m_status; }

signals:
    // The archive answered (the details read, or kept).
    void answered();

private:
    Prompts& m_prompts;
    ArchiveAsker* m_asker;
    QByteArray m_logo;
    QLineEdit* m_name;
    QLineEdit* m_address;
    QLineEdit* m_phone;
    QLineEdit* m_accreditation;
    QLineEdit* m_register;
    QLineEdit* m_prefix;
    QLineEdit* m_form;
    QPlainTextEdit* m_header;
    QPlainTextEdit* m_footer;
    QLabel* m_logoView;
    QTableWidget* m_instruments;
    QTableWidget* m_people;
    QLabel* m_status;
};

// "Файл → Протокол испытаний…": the per-protocol fields of the open file's series (they are
// remembered for the next protocol), a draft to look at whatever is missing, and the issue:
// checked, numbered and kept by the archive, its PDF saved where the operator says. The work
// runs on the archive reader's thread; the series are read from the table the window holds.
class ProtocolDialog : public QDialog
{
    Q_OBJECT

public:
    ProtocolDialog(Prompts& prompts, QSettings* settings, QWidget* parent = nullptr);

    ArchiveAsker& asker() const { return *m_asker; }
    // The open data file's path (empty when none), and its series read from the table the
    // window holds; throws t7::Error as reading a file does.
    std::function<QString()> filePath;
    std::function<std::vector<Series>(const QString& column)> readFile;
    // Shows pages (the draft, or the protocol issued) in the preview.
    std::function<void(const report::PreparedReport& pages)> preview;
    // The folder the save dialog starts in.
    std::function<QString()> dialogFolder = [] { return QString(); };
    // Shows a written PDF with the desktop's program for it; false when it cannot.
    std::function<bool(const QString& path)> openDocument = [](const QString&) { return false; };

    // Reads the lab's people, instruments, curves and rules for the lists.
    void reload();
    // The fields as the form holds them, and into the form.
    ProtocolFields edited() const;
    void fillForm(const ProtocolFields& fields);
    // Lays out a draft (marked "ПРОЕКТ", neither numbered nor kept) and previews it.
    void draft();
    // Issues the protocol: the archive numbers and keeps it; its PDF is then saved.
    void issue();
    // The protocols issued, in a window of their own beside this one.
    void listIssued();
    // Saves the stored PDF of an issued protocol where the operator says, byte for byte, and
    // shows it.
    void saveCopy(const QString& number);
    QTableWidget* issuedTable() const { return m_issuedTable; }

    QLineEdit* customerEdit() const { return m_customer; }
    QLineEdit* seriesEdit() const { return m_series; }
    QComboBox* instrumentBox() const { return m_instrument; }
    QComboBox* performerBox() const { return m_performer; }
    QComboBox* authoriserBox() const { return m_authoriser; }
    QPlainTextEdit* problemsView() const { return m_problems; }
    QLabel* statusLabel() const { return m_status; }
    // The protocol issued last, and the pages drawn last.
    const std::optional<archive::IssuedProtocol>& issued() const { return m_issued; }
    const std::optional<report::PreparedReport>& pages() const { return m_pages; }

signals:
    // The archive answered (the lists, a draft, an issue), or failed.
    void answered();

private:
    // The content worked out on the reader's thread: the pages, the problems, the protocol
    // issued.
    struct Made
    {
        report::PreparedReport pages;
        QStringList problems;
        std::optional<archive::IssuedProtocol> issued;
    };
    // Reads the series and starts `work` with them; false when there is no file.
    bool make(bool issuing);
    void remember(const ProtocolFields& fields);
    void showProblems(const QStringList& problems);

    Prompts& m_prompts;
    QSettings* m_settings;
    ArchiveAsker* m_asker;
    std::optional<archive::IssuedProtocol> m_issued;
    std::optional<report::PreparedReport> m_pages;
    QLineEdit* m_customer;
    QLineEdit* m_object;
    QLineEdit* m_place;
    QLineEdit* m_items;
    QLineEdit* m_standard;
    QLineEdit* m_conditions;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QDateEdit* m_issuedOn;
    QLineEdit* m_required;
    QComboBox* m_performer;
    QComboBox* m_authoriser;
    QComboBox* m_instrument;
    QComboBox* m_column;
    QComboBox* m_rule;
    QComboBox* m_curve;
    QCheckBox* m_median;
    QLineEdit* m_series;
    QLineEdit* m_replaces;
    QPlainTextEdit* m_problems;
    QLabel* m_status;
    QPushButton* m_draft;
    QPushButton* m_issue;
    QDialog* m_issuedWindow = nullptr;
    QTableWidget* m_issuedTable = nullptr;
};

// "1-3, 7" as series numbers; nothing for a text that is not such a list. Empty: every series.
std::optional<std::vector<int>> seriesNumbers(const QString& text);
QString seriesText(const std::vector<int>& numbers);

} // namespace t7
