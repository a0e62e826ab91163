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
    EXPECT_EQ(queue.enqueue(From("broadcast", "10.0.0.1", "a5")), RecvQueue::Push::Full);
    EXPECT_EQ(queue.enqueue(From("broadcast", "10.0.0.4", "d1")), RecvQueue::Push::Displaced);
    EXPECT_EQ(queue.enqueue(From("websocket", "10.0.0.5", "w1")), RecvQueue::Push::Displaced);
    EXPECT_EQ(queue.size(), 8u);
    // Two of one record each and no sender with two left: nobody gives way.
    RecvQueue tight(2, 4);
    tight.push(From("broadcast", "10.0.0.1", "a1"));
    tight.push(From("broadcast", "10.0.0.2", "b1"));
    EXPECT_EQ(tight.enqueue(From("broadcast", "10.0.0.3", "c1")), RecvQueue::Push::Full);
    EXPECT_EQ(Drained(queue), (QStringList{"a1", "w1", "b1", "c1", "d1", "a2", "b2", "b3"}));
}

namespace {

// A queue of capacity 4 filled as a case says, then one newcomer: "r" a
// datagram from the room's subnet, "o" one from off the subnets, "w" a
// WebSocket message; the digit after the letter names the sender.
struct AdmissionCase {
    const char* name;
    std::vector<const char*> filled;
    const char* newcomer;
    RecvQueue::Push result;
    QStringList served;   // the order the queue is drained in afterwards
};

void PushNamed(RecvQueue& queue, const char* record, RecvQueue::Push expected, const char* name)
{
    const char kind = record[0];
    const QString peer = QStringLiteral("10.0.0.") + QLatin1Char(record[1]);
    ClientRequest request = ClientRequest::parse(kind == 'w' ? Channel::WebSocket : Channel::Broadcast,
                                                 QStringLiteral(R"({"command":"%1"})").arg(QLatin1String(record)), peer);
    const auto source = kind == 'o' ? RecvQueue::Source::OffSubnet : RecvQueue::Source::Room;
    EXPECT_EQ(queue.enqueue(std::move(request), source), expected) << name << ": " << record;
}

} // namespace

// Whatever fills the queue, a newcomer from the room (WebSocket or its own
// subnet) gets a place, and off-subnet senders give theirs first; they are
// served only once nobody from the room waits.
TEST(RecvQueue, FullQueueAdmitsNewcomersByStanding)
{
    using P = RecvQueue::Push;
    const AdmissionCase cases[] = {
        {"an off-subnet place goes to a room datagram", {"o1", "o2", "o3", "o4"}, "r5", P::Displaced,
         {"r5", "o2", "o3", "o4"}},
        {"an off-subnet place goes to WebSocket", {"o1", "o2", "o3", "o4"}, "w5", P::Displaced, {"w5", "o2", "o3", "o4"}},
        {"off-subnet senders cannot displace each other's only record", {"o1", "o2", "o3", "o4"}, "o5", P::Full,
         {"o1", "o2", "o3", "o4"}},
        {"off-subnet goes first even when a room sender holds more", {"r1", "r1", "r1", "o2"}, "r3", P::Displaced,
         {"r1", "r3", "r1", "r1"}},
        {"an off-subnet newcomer never takes a room sender's place", {"r1", "r1", "r1", "r2"}, "o3", P::Full,
         {"r1", "r2", "r1", "r1"}},
        {"a room sender's surplus gives way to a room newcomer", {"r1", "r1", "r1", "r2"}, "r3", P::Displaced,
         {"r1", "r2", "r3", "r1"}},
        {"single room datagrams give way to WebSocket only", {"r1", "r2", "r3", "r4"}, "w5", P::Displaced,
         {"r1", "w5", "r2", "r3"}},
        {"single room datagrams keep their places from another", {"r1", "r2", "r3", "r4"}, "r5", P::Full,
         {"r1", "r2", "r3", "r4"}},
        {"a room sender already queued takes an off-subnet place", {"o1", "o2", "r3", "o4"}, "r3", P::Displaced,
         {"r3", "r3", "o2", "o4"}},
        {"an off-subnet sender already queued waits", {"o1", "o2", "o3", "o4"}, "o1", P::Full, {"o1", "o2", "o3", "o4"}},
        {"a room sender already queued waits among the room's", {"r1", "r2", "r3", "r4"}, "r1", P::Full,
         {"r1", "r2", "r3", "r4"}},
    };
    for (const AdmissionCase& c : cases) {
        RecvQueue queue(4, 3);
        for (const char* record : c.filled)
            PushNamed(queue, record, P::Queued, c.name);
        PushNamed(queue, c.newcomer, c.result, c.name);
        EXPECT_EQ(queue.size(), 4u) << c.name;
        EXPECT_EQ(Drained(queue), c.served) << c.name;
    }
}

// The measured attack on the queue: 5,000 forged off-subnet senders of one
// record each, then the room's two askers: both are served next.
TEST(RecvQueue, ForgedOffSubnetSendersCannotCloseTheQueue)
{
    RecvQueue queue;
    for (int i = 0; i < 5000; ++i)
        queue.enqueue(ClientRequest::parse(Channel::Broadcast, R"({"command":"forged"})",
                                              QStringLiteral("10.232.%1.%2").arg(i / 250).arg(i % 250 + 1)),
                         RecvQueue::Source::OffSubnet);
    EXPECT_EQ(queue.size(), queue.capacity());
    EXPECT_EQ(queue.enqueue(ClientRequest::parse(Channel::Broadcast, R"({"command":"asker"})", "10.231.0.3")),
              RecvQueue::Push::Displaced);
    EXPECT_EQ(queue.enqueue(ClientRequest::parse(Channel::WebSocket, R"({"command":"asker"})", "10.231.0.2")),
              RecvQueue::Push::Displaced);
    EXPECT_EQ(queue.pop()->command(), "asker");
    EXPECT_EQ(queue.pop()->command(), "asker");
    EXPECT_EQ(queue.pop()->command(), "forged");
}
