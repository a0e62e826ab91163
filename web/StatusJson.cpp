/*
 * Serialises pool figures, status facts and room figures into one compact JSON object for
 * /api/status. The keys are the API's snake_case names and differ from the C++ members: leased
 * becomes in_use and heldBack becomes held_back. Pools and rooms keep the order they are given in.
 */
#include "web/StatusJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray StatusJson(const std::vector<PoolFigure>& pools, const StatusFacts& facts,
                      const std::vector<ChainRoomFigure>& rooms)
{
    QJsonArray poolArray;
    // The pool's total and its cdkey flag are not sent.
    for (const PoolFigure& p : pools)
        poolArray.append(QJsonObject{{QStringLiteral("pool"), p.pool},
                                     {QStringLiteral("free"), p.counts.free},
                                     {QStringLiteral("in_use"), p.counts.leased},
                                     {QStringLiteral("held_back"), p.counts.heldBack},
                                     {QStringLiteral("refused_today"), p.refusedToday}});
    QJsonArray roomArray;
    for (const ChainRoomFigure& r : rooms)
        roomArray.append(QJsonObject{{QStringLiteral("name"), r.name},
                                     {QStringLiteral("leases"), r.leases},
                                     {QStringLiteral("alive"), r.alive}});
    const QJsonObject status{
        {QStringLiteral("version"), facts.version},
        {QStringLiteral("store"), QJsonObject{{QStringLiteral("word"), facts.storeWord},
                                              {QStringLiteral("available"), facts.storeAvailable},
                                              {QStringLiteral("shared"), facts.storeShared}}},
        {QStringLiteral("security"), facts.securityWord},
        {QStringLiteral("reply_channel"), facts.replyChannel},
        {QStringLiteral("websocket_clients"), facts.webSocketClients},
        {QStringLiteral("pools"), poolArray},
        {QStringLiteral("rooms"), roomArray},
    };
    // Compact output has no spaces or line breaks.
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}
