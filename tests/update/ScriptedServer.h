#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>

#include <gtest/gtest.h>

// The scripted HTTP/HTTPS test server (testserver.py) as a child process on
// loopback ports, with a CA and server certificate made for this run.
class ScriptedServer {
public:
    explicit ScriptedServer(bool withHttps = false);
    ~ScriptedServer();

    bool ok() const { return httpPort_ > 0; }
    int httpPort() const { return httpPort_; }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(httpPort_); }
    QString url(const QString& target) const { return QStringLiteral("http://%1%2").arg(hostPort(), target); }
    QString httpsUrl(const QString& target) const
    {
        return QStringLiteral("https://localhost:%1%2").arg(httpsPort_).arg(target);
    }
    QString caPem() const { return dir_.filePath(QStringLiteral("ca/ca.pem")); }

    void setRoutes(const QJsonArray& routes) const;
    QList<QJsonObject> requests() const;   // in arrival order

    static QJsonObject route(const QString& method, const QString& path, int status, const QString& body = {},
                             const QJsonObject& headers = {});

private:
    QTemporaryDir dir_;
    QProcess process_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
};

// The one QCoreApplication of an update test binary (created on first use).
void EnsureTestApp();

// Runs the event loop until `done()` holds or `ms` have passed.
bool WaitUntil(const std::function<bool()>& done, int ms);

// A test suite sharing one scripted server (HTTP, or HTTP and HTTPS) across
// its cases; each case first checks that the server came up.
template <bool WithHttps>
class ScriptedServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureTestApp();
        server_ = new ScriptedServer(WithHttps);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->ok()) << "test server did not start"; }

    inline static ScriptedServer* server_ = nullptr;
};
