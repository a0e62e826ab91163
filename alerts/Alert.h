#pragma once

#include <QString>

// One message for the owner: what happened ("event", a fixed word a chat
// rule can match), the pool it is about (empty when none) and a sentence for
// people ("text", which chat services' incoming webhooks show).
struct Alert {
    QString event;
    QString pool;
    QString text;
};
