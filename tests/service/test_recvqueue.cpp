#include "service/RecvQueue.h"

#include <gtest/gtest.h>

namespace {

// A request from peer on the channel named type, told apart by its command.
ClientRequest From(const char* type, const char* peer, const char* command)
{
    std::optional<Channel> channel;
    for (const Channel c : {Channel::Broadcast, Channel::Multicast, Channel::WebSocket})
        if (ChannelName(c) == QLatin1String(type))
            channel = c;
    return ClientRequest::parse(channel, QStringLiteral(R"({"command":"%1"})").arg(QLatin1String(command)),
                                QString::fromLatin1(peer));
}

} // namespace

TEST(RecvQueue, FirstInFirstOutAndBounded)
{
    RecvQueue queue(3);
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_TRUE(queue.push(From("broadcast", "", "1")));
    EXPECT_TRUE(queue.push(From("multicast", "", "2")));
    EXPECT_TRUE(queue.push(From("websocket", "", "3")));
    EXPECT_FALSE(queue.push(From("websocket", "", "4")));   // full: dropped
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.pop()->command(), "1");
    EXPECT_TRUE(queue.push(From("websocket", "", "5")));
    EXPECT_EQ(queue.pop()->channelName(), "multicast");
    EXPECT_EQ(queue.pop()->command(), "3");
    EXPECT_EQ(queue.pop()->command(), "5");
    EXPECT_FALSE(queue.pop().has_value());
}

namespace {

QStringList Drained(RecvQueue& queue)
{
    QStringList order;
    while (auto r = queue.pop())
        order << r->command();
    return order;
}

} // namespace

// A flood from many sources waits behind one record of each other sender;
// WebSocket askers alternate with the datagrams; one sender keeps its order.
TEST(RecvQueue, SendersTakeTurnsAndWebSocketKeepsAShare)
{
    RecvQueue queue;
    for (const char* text : {"a1", "a2", "a3"})
        queue.push(From("multicast", "10.0.0.1", text));
    queue.push(From("multicast", "10.0.0.2", "b1"));
    queue.push(From("websocket", "10.0.0.3", "w1"));
    queue.push(From("websocket", "10.0.0.3", "w2"));
    queue.push(From("multicast", "10.0.0.4", "c1"));
    EXPECT_EQ(Drained(queue), (QStringList{"a1", "w1", "b1", "w2", "c1", "a2", "a3"}));

    // One sender on both kinds of channel keeps its own order.
    queue.push(From("broadcast", "10.0.0.5", "d1"));
    queue.push(From("websocket", "10.0.0.5", "d2"));
    queue.push(From("broadcast", "10.0.0.5", "d3"));
    EXPECT_EQ(Drained(queue), (QStringList{"d1", "d2", "d3"}));
}

// Forged sources fill the whole queue within their shares: a PC not yet in
// it still gets a place, taken from the sender holding the most, and is
// served within one round of the senders.
TEST(RecvQueue, FullQueueKeepsAPlaceForASenderNotInIt)
{
    RecvQueue queue(8, 4);
    for (const char* text : {"a1", "a2", "a3", "a4"})
        queue.push(From("broadcast", "10.0.0.1", text));
    for (const char* text : {"b1", "b2", "b3"})
        queue.push(From("broadcast", "10.0.0.2", text));
    queue.push(From("broadcast", "10.0.0.3", "c1"));
    EXPECT_EQ(queue.pushLocked(From("broadcast", "10.0.0.1", "a5")), RecvQueue::Push::Full);
    EXPECT_EQ(queue.pushLocked(From("broadcast", "10.0.0.4", "d1")), RecvQueue::Push::Displaced);
    EXPECT_EQ(queue.pushLocked(From("websocket", "10.0.0.5", "w1")), RecvQueue::Push::Displaced);
    EXPECT_EQ(queue.size(), 8u);
    // Two of one record each and no sender with two left: nobody gives way.
    RecvQueue tight(2, 4);
    tight.push(From("broadcast", "10.0.0.1", "a1"));
    tight.push(From("broadcast", "10.0.0.2", "b1"));
    EXPECT_EQ(tight.pushLocked(From("broadcast", "10.0.0.3", "c1")), RecvQueue::Push::Full);
    EXPECT_EQ(Drained(queue), (QStringList{"a1", "w1", "b1", "c1", "d1", "a2", "b2", "b3"}));
}
