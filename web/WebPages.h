#pragma once

#include "history/HistoryRecord.h"
#include "history/HistoryView.h"
#include "history/UsageSpan.h"
#include "web/ConsoleSnapshot.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>
#include <vector>

// The web console's pages: plain HTML in Korean with one style sheet and
// no script, narrow enough for a phone. Every text from outside (pool
// names, addresses, history lines) is escaped; nothing here ever receives
// a password or a whole key.
namespace webpages {

enum class Tab { Now, Holders, History, Week };

// The page around `body`, with the tabs and the log-out form (its CSRF token).
QByteArray page(const QString& title, Tab tab, const QString& body, const QByteArray& csrf);

QByteArray loginPage(const QString& message);
// A short page for refusals and errors (no tabs: the reader may not be logged in).
QByteArray messagePage(const QString& title, const QString& text);

QString nowBody(const std::vector<PoolFigure>& pools, const StatusFacts& facts,
                const std::vector<ChainRoomFigure>& rooms);
// `notice`: the outcome of the last release, shown above the list.
QString holdersBody(const std::vector<HolderRow>& holders, const QByteArray& csrf, const QString& notice);

struct HistoryQuery {
    QDate day;
    HistoryFilter filter;
};
QString historyBody(const HistoryQuery& query, const std::vector<HistoryRecord>& shown, const QStringList& pools,
                    int skippedLines);

// `days`: 7 or 30. `sizes`: leasable entries per pool now.
QString weekBody(const UsageSpan& span, const QHash<QString, int>& sizes, int days);

// The heat map cell's background for `inUse` of `size` (size < 1: unknown,
// then against the span's peak).
QString heatColour(int inUse, int size);

} // namespace webpages
