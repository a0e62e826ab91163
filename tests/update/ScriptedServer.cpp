#include "tests/update/ScriptedServer.h"

#include <QFile>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

ScriptedServer::ScriptedServer(bool withHttps)
{
    setRoutes({});
    QStringList args{QStringLiteral(PELLIX_TESTSERVER_PY), QStringLiteral("--script"), dir_.filePath("script.json"),
                     QStringLiteral("--log"), dir_.filePath("requests.log")};
    if (withHttps) {
        const QString ca = dir_.filePath(QStringLiteral("ca"));
        if (QProcess::execute(QStringLiteral(PELLIX_MAKE_TEST_CA), {ca, QStringLiteral("localhost"),
                                                                    QStringLiteral("127.0.0.1")}) != 0)
            return;
        args << QStringLiteral("--https-port") << QStringLiteral("0") << QStringLiteral("--cert")
             << ca + QStringLiteral("/server.pem") << QStringLiteral("--key") << ca + QStringLiteral("/server.key");
    }
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("python3"), args);
    if (!process_.waitForStarted(10000))
        return;
    while (!process_.canReadLine() && process_.waitForReadyRead(15000)) {
    }
    const QList<QByteArray> ready = process_.readLine().trimmed().split(' ');
    if (ready.size() == 3 && ready[0] == "READY") {
        httpPort_ = ready[1].toInt();
        httpsPort_ = ready[2].toInt();
    }
}

ScriptedServer::~ScriptedServer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();   // our own child, by its handle
        process_.waitForFinished(5000);
    }
}

void ScriptedServer::setRoutes(const QJsonArray& routes) const
{
    QFile f(dir_.filePath(QStringLiteral("script.json.new")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("routes"), routes}}).toJson());
    f.close();
    QFile::remove(dir_.filePath(QStringLiteral("script.json")));
    QFile::rename(f.fileName(), dir_.filePath(QStringLiteral("script.json")));
}

QList<QJsonObject> ScriptedServer::requests() const
{
    QList<QJsonObject> out;
    QFile f(dir_.filePath(QStringLiteral("requests.log")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

QJsonObject ScriptedServer::route(const QString& method, const QString& path, int status, const QString& body,
                                  const QJsonObject& headers)
{
    return QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("path"), path},
                       {QStringLiteral("status"), status}, {QStringLiteral("body"), body},
                       {QStringLiteral("headers"), headers}};
}

void EnsureTestApp()
{
    static int argc = 1;
    static char name[] = "test_update";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
