#pragma once

#include "archive/archive.h"
#include "archive/archive_reader.h"
#include "data/figures.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <array>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSettings;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace t7 {

class Prompts;

// The observations a search of the lab archive found, read a page at a time by the
// archive's reader, off the window's thread: a million of them open at once, scrolling asks
// only for the pages it shows, and a row shows once its page has come.
class ArchiveModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kPageRows = 500;
    static constexpr size_t kPagesKept = 16;

    explicit ArchiveModel(QObject* parent = nullptr);

    // The reader the model asks; the model does not own it.
    void setReader(archive::ArchiveReader* reader);
    // Asks how many the query finds; the rows show from the first page once the count has
    // come. A query asked before it is forgotten.
    void setQuery(const archive::SearchQuery& query);
    const archive::SearchQuery& query() const { return m_query; }
    // Whether a count or a page is still awaited.
    bool busy() const { return m_counting || !m_asked.empty(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // The observation in a row; an empty one while its page has not come (it is asked for).
    const archive::Observation& observation(int row) const;
    bool isRead(int row) const;
    // The field a column shows ("" for the file and record columns).
    QString fieldOf(int column) const;
    int columnOf(const QString& field) const;
    // How many pages were asked of the archive so far.
    qint64 pagesRead() const { return m_pagesRead; }

signals:
    // The count came: the rows are there to show.
    void counted(qint64 rows);
    void busyChanged(bool busy);
    // The archive could not answer, in the operator's words.
    void failed(const QString& why);

private:
    void ask(qint64 number) const;
    void forgetPages();
    void onCounted(qint64 request, qint64 rows);
    void onFound(qint64 request, const std::vector<archive::Observation>& rows);
    void onFailed(qint64 request, const QString& why);

    archive::ArchiveReader* m_reader = nullptr;
    archive::SearchQuery m_query;
    qint64 m_rows = 0;
    qint64 m_countRequest = 0;
    bool m_counting = false;
    std::map<qint64, std::vector<archive::Observation>> m_pages;
    std::list<qint64> m_recent;               // most recent first
    mutable std::map<qint64, qint64> m_asked; // request → page awaited
    mutable qint64 m_pagesRead = 0;
};

// "Сервис → Архив лаборатории…": a search over every observation the lab keeps, the figures
// of the rows marked, the data file of an observation, its changes, and the rows found
// written as CSV.
class ArchiveWindow : public QDialog
{
    Q_OBJECT

public:
    ArchiveWindow(Prompts& prompts, QWidget* parent = nullptr);
    ~ArchiveWindow() override;

    // Opens a data file at a record (1-based), as "Открыть" would.
    std::function<void(const QString& path, int record)> openFile;
    // Where "Экспорт" suggests to write.
    std::function<QString()> dialogFolder = [] { return QString(); };

    // Searches the archive a location names (its reader connects on a thread of its own;
    // what fails is said when the answer comes).
    void connectArchive(const archive::Location& location);
    ArchiveModel& model() { return *m_model; }
    QTableView* table() const { return m_table; }

    // The search bar's fields, read into a query; throws t7::Error naming what is wrong.
    archive::SearchQuery queryOfFields() const;
    void find();
    void openSelected();
    void showHistory();
    void exportFound();
    // The status line: how many were found, and the figures of the rows marked.
    QString statusText() const;

    QLineEdit* From = nullptr;
    QLineEdit* To = nullptr;
    QLineEdit* Comment = nullptr;
    QComboBox* ValueField = nullptr;
    QLineEdit* ValueFrom = nullptr;
    QLineEdit* ValueTo = nullptr;
    QLineEdit* FileName = nullptr;
    QPushButton* Find = nullptr;
    QPushButton* Open = nullptr;
    QPushButton* History = nullptr;
    QPushButton* Export = nullptr;
    QLabel* Status = nullptr;

private:
    // The search bar's two lines: dates, comment and file; a value's range and "Найти".
    void addSearchFields(QVBoxLayout& layout);
    void showStatus();
    int currentRow() const;
    void tellFailed(qint64 request, const QString& why);
    void showChanges(const std::vector<archive::ChangeRecord>& changes);

    Prompts& m_prompts;
    std::unique_ptr<archive::ArchiveReader> m_reader;
    qint64 m_historyRequest = 0;
    archive::Observation m_shown;        // whose history was asked for
    std::map<qint64, QString> m_exports; // request → the file it writes
    QString m_done;                      // what the last finished work said
    bool m_widthsSet = false;
    ArchiveModel* m_model;
    QTableView* m_table;
};

// "Сервис → Настройки архива…": whether the program keeps the archive, and whether it is the
// user's own file or a lab's server (a PostgreSQL URI), with a test of the connection. The
// choice is kept in the settings values Archive_Off and Archive.
class ArchiveSettings : public QDialog
{
    Q_OBJECT

public:
    ArchiveSettings(Prompts& prompts, QSettings& settings, QWidget* parent = nullptr);

    // Tries the archive the fields name, off the window's thread, and says how it went.
    void checkConnection();
    // Keeps the fields in the settings; throws t7::Error when the URI is malformed.
    void save();

    QCheckBox* Keep = nullptr;
    QRadioButton* Own = nullptr;
    QRadioButton* Server = nullptr;
    QLineEdit* Uri = nullptr;
    QPushButton* Check = nullptr;

private:
    archive::Location chosen() const;

    Prompts& m_prompts;
    QSettings& m_settings;
    std::unique_ptr<archive::ArchiveReader> m_check;
};

} // namespace t7
