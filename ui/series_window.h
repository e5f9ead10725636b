#pragma once

#include "archive/archive.h"
#include "data/series.h"

#include <QDialog>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QThread;

namespace t7 {

class Prompts;

// "Сервис → Серии…": the open file's series (the rows of one N) with their figures, the
// readings the lab's rule left out and why, and each series' verdict through a calibration
// curve against what is required. It follows the file: every change of it, an undo among
// them, works the series out again. The work (reading the file, asking the archive) runs off
// the window's thread.
class SeriesWindow : public QDialog
{
    Q_OBJECT

public:
    SeriesWindow(Prompts& prompts, QWidget* parent = nullptr);
    ~SeriesWindow() override;

    // The lab archive its curves come from and its verdicts go to.
    std::function<archive::Location()> archiveLocation;
    // The series of the open file, read from the table the window holds (on the window's
    // thread: the table is the window's); throws t7::Error as reading a file does.
    std::function<std::vector<Series>(const QString& column)> readFile;
    // Selects the rows of these records (0-based) in the grid.
    std::function<void(const std::vector<quint32>& records)> selectRecords;
    // Marks the readings left out in the grid: record (0-based) → why, in the field read.
    std::function<void(const std::map<quint32, QString>& marks, const QString& field)> markReadings;

    // The file shown (its path; nothing when none is open), worked out afresh.
    void follow(const QString& path);
    // The file changed: worked out again.
    void refresh();

    // What the window shows now, for the tests.
    const std::vector<Verdict>& verdicts() const { return m_verdicts; }
    bool busy() const { return m_worker != nullptr; }
    QTableWidget* seriesTable() const { return m_table; }
    QTableWidget* readingsTable() const { return m_readings; }
    QComboBox* ruleBox() const { return m_rule; }
    QComboBox* curveBox() const { return m_curve; }
    QLineEdit* requiredEdit() const { return m_required; }
    QLabel* statusLabel() const { return m_status; }
    // Leaves the current reading out by hand (asks why), or takes it back.
    void leaveOutCurrent();
    // Keeps every series' verdict in the archive.
    void recordVerdicts();
    // Keeps a rule of the lab's in the archive (its next version) and judges by it.
    void addRule(const OutlierRule& rule);

signals:
    // A run of the work ended and its results show.
    void shown();

private:
    struct Request
    {
        QString path;
        std::optional<std::vector<Series>> series; // of the open file, as read
        QString column;
        OutlierRule rule;
        std::vector<ManualLeftOut> manual;
        QString curve; // its name; empty for none
        std::optional<double> required;
        bool fromMedian = false;
        std::optional<archive::Location> archive;
        bool record = false;
        std::optional<OutlierRule> newRule; // kept in the archive first
    };
    struct Result
    {
        std::vector<Verdict> verdicts;
        QStringList curves;
        std::vector<OutlierRule> rules; // the lab's, from the archive
        OutlierRule rule;               // the one judged by, with its version
        QString failure;
        QString done;
    };
    static Result work(const Request& request);
    void start(bool record = false);
    void finished(const Result& result);
    void fillSeries();
    void fillReadings();
    void choose();
    // The rules to choose from: the program's own three, then the lab's from the archive.
    std::vector<OutlierRule> rules() const;
    void setRules();

    Prompts& m_prompts;
    std::vector<OutlierRule> m_labRules;
    std::optional<OutlierRule> m_newRule;
    QString m_path;
    std::vector<ManualLeftOut> m_manual;
    std::vector<Verdict> m_verdicts;
    QThread* m_worker = nullptr;
    bool m_again = false;
    bool m_recordAgain = false;
    Result m_result;

    QComboBox* m_column;
    QComboBox* m_rule;
    QComboBox* m_curve;
    QLineEdit* m_required;
    QCheckBox* m_median;
    QTableWidget* m_table;
    QTableWidget* m_readings;
    QPushButton* m_leaveOut;
    QPushButton* m_addRule;
    QPushButton* m_record;
    QLabel* m_status;
};

} // namespace t7
