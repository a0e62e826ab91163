/*
 * Sorts the operator's typed CD-key lines into dropped and written lines, storing each kept key in
 * scrambled form with an enabled state taken from the listed rows.
 */
#include "pool/CdkeyLines.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/ScrambleCodec.h"
#include "pool/KeyPool.h"

SortedCdkeyLines SortCdkeyLines(const QString& section, const QStringList& lines, const std::vector<CdkeyRow>& listed)
{
    SortedCdkeyLines result;
    for (const QString& line : lines) {
        // Every typed line is logged, with the line itself also passed in LogSecrets.
        DebugLog(0, QStringLiteral("%1, %2").arg(section, line), LogSecrets{{line}, {}});
        if (!KeyPool::isValidKeyLine(section, line)) {
            result.saved.dropped << line;
            continue;
        }
        QString name;
        try {
            name = ScrambleText(line, CodecKey);
        } catch (const std::exception& error) {
            // A key the codec cannot hold (letters above U+00FF) would come
            // back as another text: drop it like a key of the wrong form.
            DebugLog(0, QStringLiteral("Button_EditAndSaveClick : skipped, %1, %2, %3")
                            .arg(section, line, ErrorMessage(error)),
                     LogSecrets{{line}, {}});
            result.saved.dropped << line;
            continue;
        }
        // A key with no matching listed row starts enabled. The first row matching regardless of
        // case decides: a typed "abcd" against an unchecked listed "ABCD" stays unchecked.
        bool enabled = true;
        for (const CdkeyRow& row : listed) {
            if (row.key.compare(line, Qt::CaseInsensitive) == 0) {
                enabled = row.enabled;
                DebugLog(0, line, LogSecrets{{line}, {}});
                break;
            }
        }
        // keys and saved.written are appended together, so their entries stay index-aligned.
        result.keys.push_back({name, enabled});
        result.saved.written << line;
    }
    return result;
}
