#include "service/ServiceState.h"
#include "service/DatagramChannels.h"
#include "service/RequestIntake.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

// A proxy configured on the machine (here: the application's, pointing at a
// closed port) must not touch the LAN sockets: their datagrams never go
// through a proxy, and asking for one delays every reply.
struct ProxyConfigured : testing::Test {
    int argc = 0;
    QCoreApplication app{argc, nullptr};
    ServiceState state;
    FakeClock clock;
    RequestIntake intake{state, clock, {[] { return QStringList{}; }, [] { return QStringLiteral("10.9.9.9"); }}};
    QUdpSocket receiver;

    void SetUp() override
    {
        receiver.setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 1));
    }
    void TearDown() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
};

TEST_F(ProxyConfigured, ReplySocketSendsDirectly)
{
    // A unicast target stands in for the group: the send path is the same.
    QSignalSpy arrived(&receiver, &QUdpSocket::readyRead);
    ASSERT_NO_THROW(SendMulticastDatagram("reply", QStringLiteral("127.0.0.1"), receiver.localPort()));
    ASSERT_TRUE(arrived.wait(5000));
    EXPECT_EQ(receiver.receiveDatagram().data(), QByteArray("reply"));
}

TEST_F(ProxyConfigured, BroadcastSocketOpensDirectly)
{
    BroadcastChannel channel(intake);
    EXPECT_NO_THROW(channel.open(0));
}

} // namespace
