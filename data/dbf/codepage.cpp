/*
 * Converts between single-byte text and QString for one code page. Bytes below 0x80 pass through
 * as ASCII, and upper bytes go through a 128-entry table. A reverse map built once per page serves
 * encoding. Each page is built the first time it is asked for and is chosen by the dBase language
 * driver id.
 */
#include "data/dbf/codepage.h"

namespace t7::dbf {

CodePage::CodePage(int number, const char16_t* upper) : m_number(number), m_upper(upper)
{
    for (int i = 0; i < 128; ++i) {
        // Undefined bytes never become encoding targets; if two bytes map to one character,
        // emplace keeps the lower byte.
        if (upper[i] != 0xFFFD)
            m_reverse.emplace(upper[i], static_cast<unsigned char>(0x80 + i));
    }
}

QString CodePage::decode(const char* data, qsizetype size) const
{
    QString text(size, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out[i] = byte < 0x80 ? QChar(char16_t(byte)) : QChar(m_upper[byte - 0x80]);
    }
    return text;
}

bool CodePage::encode(const QString& text, QByteArray& out) const
{
    // One byte per UTF-16 unit; on false, `out` keeps this length and the bytes written so far.
    out.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80) {
            out[i] = char(c);
            continue;
        }
        const auto hit = m_reverse.find(c);
        if (hit == m_reverse.end())
            return false;
        out[i] = char(hit->second);
    }
    return true;
}

namespace {

// A page, made when it is first asked for: a program reads one or two of them.
template <int Number> const CodePage& page(const char16_t* upper)
{
    // Each number builds once, so later calls reuse the `upper` from the first call.
    static const CodePage made(Number, upper);
    return made;
}

} // namespace

const CodePage& codePageForLanguageId(quint8 id)
{
    const PageTable table = pageTableForLanguageId(id);
    switch (table.number) {
    case 437:
        return page<437>(table.upper);
    case 850:
        return page<850>(table.upper);
    case 866:
        return page<866>(table.upper);
    case 1250:
        return page<1250>(table.upper);
    case 1252:
        return page<1252>(table.upper);
    default:
        return page<1251>(table.upper);
    }
}

} // namespace t7::dbf
