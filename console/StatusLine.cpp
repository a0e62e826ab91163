/*
 * Composes the main window's status line and security label from the visible list, the client
 * service's status and the pool store. refresh rebuilds both and runs on page switches and on
 * callers' requests. A timer redraws the security label on its own, because the files behind it
 * can change by hand between other events. The free function here turns the two channel flags into
 * the channel name shown.
 */
#include "console/StatusLine.h"
#include "console/ServiceStatus.h"
#include "history/HistoryView.h"
#include "pool/PoolStore.h"

#include <QLabel>
#include <algorithm>
#include <QStackedWidget>
#include <QTreeWidget>

QString ReplyChannelName(bool webSocketMode, bool multiCastEnable)
{
    // WebSocket mode wins over the multicast flag; with both flags off, replies are broadcast.
    if (webSocketMode)
        return QStringLiteral("WebSocket");
    return multiCastEnable ? QStringLiteral("multicast") : QStringLiteral("broadcast");
}

QString IdleServiceStatus::replyChannel() const
{
    return ReplyChannelName(false, false);
}

StatusLine::StatusLine(ConsoleContext& context, const ServiceStatus& service, QObject* parent)
    : QObject(parent), context_(context), service_(&service)
{
    // The counts depend on which page is shown, so a page switch refreshes the line.
    connect(context_.ui.pages, &QStackedWidget::currentChanged, this, &StatusLine::refresh);
    securityTimer_.setInterval(SecurityRefreshMs);
    connect(&securityTimer_, &QTimer::timeout, this, &StatusLine::refreshSecurity);
    securityTimer_.start();
}

// Each top-level row counts once. Any text in the status column makes it leased, even when
// unchecked; on the key page an empty status with an unchecked box is held back; every other row
// is free. For example, rows (leased), (empty, unchecked) and (empty, checked) give 1 free, 1
// leased and 1 held back. Account rows are never held back.
RowCounts StatusLine::currentCounts() const
{
    RowCounts counts;
    const MainWindowUi& ui = context_.ui;
    const bool cdkeyPage = ui.currentPageName() == QLatin1String("Cdkey");
    const QTreeWidget* view = cdkeyPage ? ui.keyList : ui.accountList;
    // The status column is 2 in the key list and 3 in the account list.
    const int statusColumn = cdkeyPage ? 2 : 3;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = view->topLevelItem(i);
        if (!row->text(statusColumn).isEmpty())
            ++counts.leased;
        else if (cdkeyPage && row->checkState(0) != Qt::Checked)
            ++counts.heldBack;
        else
            ++counts.free;
    }
    return counts;
}

QString StatusLine::format(const QString& page, const RowCounts& counts, const QString& channel, int clients)
{
    QString text = QStringLiteral("사용 가능 %1 · 사용 중 %2").arg(counts.free).arg(counts.leased);
    // Only the key page has held-back rows, so only it shows that count.
    if (page == QLatin1String("Cdkey"))
        text += QStringLiteral(" · 보류 %1").arg(counts.heldBack);
    text += QStringLiteral("    |    응답 채널: %1 · WebSocket 클라이언트 %2").arg(channel).arg(clients);
    return text;
}

// Drops pools with no refusals, sorts the rest by count in descending order and keeps the map's
// key order among ties, so {a:2, b:5, c:2} gives b 5 · a 2 · c 2. With no refusals at all the
// result is empty, and refresh leaves the section out.
QString StatusLine::formatRefusals(const QMap<QString, int>& counts)
{
    QList<QPair<QString, int>> pools;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > 0)
            pools.append({it.key(), it.value()});
    if (pools.isEmpty())
        return {};
    std::stable_sort(pools.begin(), pools.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList parts;
    for (const auto& [pool, count] : pools)
        parts << PoolLabel(pool) + QLatin1Char(' ') + QString::number(count);   // joined: the name is a client's text
    return QStringLiteral("오늘 거절: ") + parts.join(QStringLiteral(" · "));
}

QString StatusLine::formatSecurity(const SecurityStatus& security)
{
    // With no word and no warnings the label is blank.
    QStringList parts;
    if (!security.word.isEmpty())
        parts << QStringLiteral("보안: ") + security.word;
    parts += security.warnings;
    return parts.join(QStringLiteral(" · "));
}

QString StatusLine::securityTooltip(const SecurityStatus& security)
{
    QStringList lines;
    // The heading appears only above a non-empty list of open items.
    if (!security.stillOpen.isEmpty())
        lines << QStringLiteral("아직 열려 있는 것:") << security.stillOpen;
    lines += security.warningDetails;
    return lines.join(QLatin1Char('\n'));
}

void StatusLine::refresh()
{
    const MainWindowUi& ui = context_.ui;
    QString text = format(ui.currentPageName(), currentCounts(), service_->replyChannel(),
                          service_->webSocketClientCount());
    // A room's own List.ini is always there; a shared pool may not be.
    const StoreStatus store = context_.pool.status();
    // A shared pool is always named; a local one is named only when it is unavailable.
    if (store.shared || !store.available)
        text += QStringLiteral("    |    공유 풀: %1").arg(store.word);
    // refusals_ is optional; without it the line has no refusal section.
    if (refusals_)
        if (const QString refused = formatRefusals(refusals_()); !refused.isEmpty())
            text += QStringLiteral("    |    ") + refused;
    ui.statusLabel->setText(text);
    ui.statusLabel->setToolTip(store.detail);
    showSecurity(store);
}

void StatusLine::refreshSecurity()
{
    showSecurity(context_.pool.status());
}

void StatusLine::showSecurity(const StoreStatus& store)
{
    QLabel* label = context_.ui.securityStatus;
    // A copy returned by value, so the store's warnings are appended without touching the
    // service's own status.
    SecurityStatus security = service_->security();
    // The store knows what is wrong with itself (a List.ini others can
    // read); a shared pool has no such file to warn about.
    security.warnings += store.warnings;
    security.warningDetails += store.warningDetails;
    label->setText(formatSecurity(security));
    label->setToolTip(securityTooltip(security));
    // Red while something is open or a file is exposed, so it is seen.
    const bool warn = security.word == QLatin1String("open") || !security.warnings.isEmpty();
    // Only on a change: setting a style sheet restyles and lays out the
    // window again even when it is the same sheet.
    const QString sheet = warn ? QStringLiteral("color: #b00000;") : QString();
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}
