#pragma once

#include "archive/archive.h"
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

namespace t7 {

class Prompts;

// The observations a search of the lab archive found, read a page at a time: a million of
// them open at once, and scrolling reads only the pages it shows.
class ArchiveModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kPageRows = 500;
    static constexpr size_t kPagesKept = 16;

    explicit ArchiveModel(QObject* parent = nullptr);

    // The archive searched; the model does not own it.
    void setArchive(archive::Archive* store);
    // Counts what the query finds and shows it from the first page.
    void setQuery(const archive::SearchQuery& query);
    const archive::SearchQuery& query() const { return m_query; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // The observation in a row, its page read when it is not at hand.
    const archive::Observation& observation(int row) const;
    // The field a column shows ("" for the file and record columns).
    QString fieldOf(int column) const;
    int columnOf(const QString& field) const;
    // How many pages were read from the archive so far.
    qint64 pagesRead() const { return m_pagesRead; }

private:
    const std::vector<archive::Observation>& page(qint64 number) const;

    archive::Archive* m_store = nullptr;
    archive::SearchQuery m_query;
    qint64 m_rows = 0;
    mutable std::map<qint64, std::vector<archive::Observation>> m_pages;
    mutable std::list<qint64> m_recent; // most recent first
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

    // Connects to the archive the settings name; says why when it cannot.
    void connectArchive(const archive::Location& location);
    void setArchive(std::unique_ptr<archive::Archive> store);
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
    void showStatus();
    int currentRow() const;

    Prompts& m_prompts;
    std::unique_ptr<archive::Archive> m_store;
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

    // Tries the archive the fields name and says how it went.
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
};

} // namespace t7
