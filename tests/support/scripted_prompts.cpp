/*
 * Implements Prompts for tests. Every call appends what would have been shown to shown. Prompts
 * that need an answer then take the front of the queue that push fills. An empty queue logs a
 * warning and gives an invalid QVariant, which each prompt turns into its cancel result.
 */
#include "tests/support/scripted_prompts.h"

#include <QTest>

namespace t7::test {

QStringList ScriptedPrompts::texts() const
{
    QStringList list;
    for (const Shown& s : shown)
        list.append(s.text);
    return list;
}

// Answers are used first in, first out, whatever kind of prompt asks; kind only names the prompt
// in the warning.
QVariant ScriptedPrompts::next(const QString& kind)
{
    if (m_answers.empty()) {
        qWarning("ScriptedPrompts: no answer queued for a %s", qPrintable(kind));
        return {};
    }
    QVariant answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void ScriptedPrompts::message(const QString& text, const QString& caption, Icon icon)
{
    shown.append({QStringLiteral("message"), text, caption, icon, {}});
}

Answer ScriptedPrompts::question(const QString& text, const QString& caption, Icon icon)
{
    shown.append({QStringLiteral("question"), text, caption, icon, {}});
    const QVariant answer = next(QStringLiteral("question"));
    // The queued int is cast straight to Answer; with nothing queued the result is Cancel.
    return answer.isValid() ? Answer(answer.toInt()) : Answer::Cancel;
}

QString ScriptedPrompts::saveFileName(const FileDialogSpec& spec)
{
    shown.append({QStringLiteral("save"), {}, {}, Icon::None, spec});
    return next(QStringLiteral("save file dialog")).toString();
}

QString ScriptedPrompts::openFileName(const FileDialogSpec& spec)
{
    shown.append({QStringLiteral("open"), {}, {}, Icon::None, spec});
    return next(QStringLiteral("open file dialog")).toString();
}

std::optional<quint32> ScriptedPrompts::chooseColor(quint32 initial)
{
    // Kept so that a test can check which colour the dialog would have opened with.
    lastInitialColor = initial;
    shown.append({QStringLiteral("color"), {}, {}, Icon::None, {}});
    const QVariant answer = next(QStringLiteral("colour dialog"));
    // An empty QVariant, whether queued or produced by an empty queue, means the dialog was
    // cancelled.
    if (!answer.isValid())
        return std::nullopt;
    return answer.toUInt();
}

std::optional<QString> ScriptedPrompts::askText(const QString& label, const QString& caption)
{
    shown.append({QStringLiteral("text"), label, caption, Icon::None, {}});
    const QVariant answer = next(QStringLiteral("text prompt"));
    if (!answer.isValid())
        return std::nullopt;
    return answer.toString();
}

} // namespace t7::test
