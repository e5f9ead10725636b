#pragma once

#include "archive/archive_reader.h"

#include <QLabel>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace t7 {

class Prompts;

// A window's questions to the lab archive, through an archive reader of the window's own
// made at the first question: the work runs on the reader's thread, its answer comes to
// `done` on the window's thread, and a failure shows in the window's status line.
class ArchiveAsker : public QObject
{
    Q_OBJECT

public:
    ArchiveAsker(Prompts& prompts, QLabel* status, QObject* parent = nullptr)
        : QObject(parent), m_prompts(prompts), m_status(status)
    {}
    ~ArchiveAsker() override;

    // Where the archive is; nothing when it is off in the settings.
    std::function<std::optional<archive::Location>()> location;

    // Asks; false (and says why) when the archive is off.
    template <typename Result>
    bool ask(std::function<Result(archive::Archive&)> work, std::function<void(Result)> done)
    {
        if (!reader())
            return false;
        const qint64 request = m_reader->fetch<Result>(std::move(work));
        m_waiting[request] = [done = std::move(done)](const QVariant& value) {
            done(value.value<Result>());
        };
        return true;
    }

signals:
    // A question was answered, or failed.
    void answered();
    void failed(const QString& why);

private:
    archive::ArchiveReader* reader();

    Prompts& m_prompts;
    QLabel* m_status;
    std::unique_ptr<archive::ArchiveReader> m_reader;
    std::map<qint64, std::function<void(const QVariant&)>> m_waiting;
};

} // namespace t7
