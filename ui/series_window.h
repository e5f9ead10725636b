#pragma once

#include "archive/archive.h"
#include "data/series.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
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
namespace archive {
class ArchiveReader;
}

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
    bool busy() const { return m_busy; }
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
        bool record = false;
        std::optional<OutlierRule> newRule; // kept in the archive first
        // Whether the run cannot do without the archive.
        bool needsArchive() const { return !curve.isEmpty() || record || newRule.has_value(); }
    };
    // What the archive gives a run: its curves and rules, the curve chosen, a rule just kept.
    struct Material
    {
        QStringList curves;
        std::vector<OutlierRule> rules;
        std::optional<Calibration> curve;
        std::optional<OutlierRule> kept;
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
    // A run: the archive's part through the reader, then the series judged on a thread of
    // their own, then the verdicts kept through the reader when asked.
    void start(bool record = false);
    void askArchive(const Request& request);
    void judgeAll(const Request& request, const Material& material);
    static Result judged(const Request& request, const Material& material);
    void keepVerdicts(const Result& result);
    // The run ended: its results show, and a run asked for meanwhile starts.
    void finished(const Result& result);
    archive::ArchiveReader& reader();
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
    bool m_busy = false; // a run is under way
    bool m_again = false;
    bool m_recordAgain = false;
    std::unique_ptr<archive::ArchiveReader> m_reader; // made at the first question
    Request m_running;                                // the run under way
    qint64 m_asked = 0;              // the reader's number of the question it waits for
    std::optional<Result> m_keeping; // a run's results while its verdicts are being kept
    QThread* m_worker = nullptr;     // judging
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
