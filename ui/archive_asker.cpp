/*
 * Creates the window's ArchiveReader at the first question and routes its replies by request
 * number. ask() stores a callback in m_waiting under the number fetch returns. The answered
 * handler takes that callback out and runs it. The failed handler drops it and shows the reason in
 * the status label. Both handlers also emit answered().
 */
#include "ui/archive_asker.h"

#include "common/guard.h"

namespace t7 {

namespace {

// The status text shown while a question is out. An answer clears the label only while it still
// shows this text, so an error written since stays visible.
const QString kAsking = QStringLiteral("Архив…");

} // namespace

ArchiveAsker::~ArchiveAsker() = default;

archive::ArchiveReader* ArchiveAsker::reader()
{
    if (!m_reader) {
        // With no location callback set, the archive counts as off.
        const std::optional<archive::Location> where = location ? location() : std::nullopt;
        if (!where) {
            m_status->setText(QStringLiteral("Архив лаборатории отключен в настройках"));
            return nullptr;
        }
        // The reader lives as long as the asker, so its two connections are made once and later
        // questions reuse it.
        m_reader = std::make_unique<archive::ArchiveReader>(*where);
        connect(m_reader.get(), &archive::ArchiveReader::answered, this,
                [this](qint64 request, const QVariant& value) {
                    guarded(m_prompts, [&] {
                        const auto waiting = m_waiting.find(request);
                        if (waiting == m_waiting.end())
                            return;
                        // The callback is moved out and its entry erased before it runs, so a
                        // callback that asks again adds its own entry without touching this one.
                        const auto take = std::move(waiting->second);
                        m_waiting.erase(waiting);
                        if (m_status->text() == kAsking)
                            m_status->clear();
                        take(value);
                        emit answered();
                    });
                });
        connect(m_reader.get(), &archive::ArchiveReader::failed, this,
                [this](qint64 request, const QString& why) {
                    guarded(m_prompts, [&] {
                        // Erasing a request that is not waiting does nothing, but the failure is
                        // still shown and signalled.
                        m_waiting.erase(request);
                        m_status->setText(why);
                        emit failed(why);
                        emit answered();
                    });
                });
    }
    // Set on every question, including when the reader already existed, so each question shows the
    // waiting text until it is answered or fails.
    m_status->setText(kAsking);
    return m_reader.get();
}

} // namespace t7
