#include "history/ClientText.h"

namespace ClientText {

QString cut(const QString& text, qsizetype maxLength)
{
    // Never look at more than a cut form can hold: a 7,000-character text
    // costs no more than a short one.
    const qsizetype scan = std::min(text.size(), 4 * maxLength + 2);
    QString clean;
    clean.reserve(std::min(scan, maxLength + 1));
    for (qsizetype i = 0; i < scan && clean.size() <= maxLength; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            clean += c;
            clean += text[++i];
            continue;
        }
        const QChar::Category category = c.category();
        // A lone surrogate is no character at all.
        if (c.isSurrogate() || category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        clean += c;
    }
    const bool more = clean.size() > maxLength || scan < text.size();
    if (!more)
        return clean;
    qsizetype keep = std::max<qsizetype>(maxLength - 1, 0);
    if (keep > 0 && keep < clean.size() && clean[keep - 1].isHighSurrogate())
        --keep;
    return clean.left(keep) + QChar(0x2026);
}

} // namespace ClientText
