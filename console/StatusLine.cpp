#include "console/StatusLine.h"
#include "console/ServiceStatus.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidget>

QString ReplyChannelName(bool webSocketMode, bool multiCastEnable)
{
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
    connect(context_.ui.Notebook, &QStackedWidget::currentChanged, this, &StatusLine::refresh);
}

RowCounts StatusLine::currentCounts() const
{
    RowCounts counts;
    const MainWindowUi& ui = context_.ui;
    const bool cdkeyPage = ui.currentPageName() == QLatin1String("Cdkey");
    const QTreeWidget* view = cdkeyPage ? ui.EasyListview : ui.EasyListview_ID;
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
    if (page == QLatin1String("Cdkey"))
        text += QStringLiteral(" · 보류 %1").arg(counts.heldBack);
    text += QStringLiteral("    |    응답 채널: %1 · WebSocket 클라이언트 %2").arg(channel).arg(clients);
    return text;
}

void StatusLine::refresh()
{
    const MainWindowUi& ui = context_.ui;
    ui.StatusLine->setText(format(ui.currentPageName(), currentCounts(), service_->replyChannel(),
                                  service_->webSocketClientCount()));
}
