#pragma once

#include "web/ConsoleSnapshot.h"

#include <QByteArray>
#include <vector>

// /api/status: the Now page as one JSON object,
//   {"version":"1.0.0.1","store":{"word":"List.ini","available":true,"shared":false},
//    "security":"open","reply_channel":"multicast","websocket_clients":0,
//    "pools":[{"pool":"Steam","free":1,"in_use":1,"held_back":0,"refused_today":0}, ...],
//    "rooms":[{"name":"room-1","leases":2,"alive":true}, ...]}
QByteArray StatusJson(const std::vector<PoolFigure>& pools, const StatusFacts& facts,
                      const std::vector<ChainRoomFigure>& rooms);
