/*
 * Runs the web console on QHttpServer. listen picks a plain or TLS listener wrapped by the
 * connection guard, and the constructor registers every path. Each request passes through
 * addRoute, which checks the admin host list, runs the handler, adds the common headers and turns
 * an exception into a 500 page. Pages go through addPage, which needs a session cookie and
 * otherwise redirects to /login; /api/status and /metrics also accept HTTP Basic. Both login paths
 * share the throttle and read the password hash from cdset.ini on each attempt. Logout and release
 * act only on a POST that carries the session's CSRF token.
 */
#include "web/WebConsole.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "history/HistoryFiles.h"
#include "history/HistoryView.h"
#include "history/UsageSpan.h"
#include "pool/GameIdentifiers.h"
#include "pool/PoolStore.h"
#include "settings/SecuritySettings.h"
#include "web/ConnectionGuard.h"
#include "web/PasswordHash.h"
#include "web/StatusJson.h"
#include "web/WebPages.h"
#include "web/WebSettings.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QUrlQuery>

namespace {

using Status = QHttpServerResponse::StatusCode;
// sessionOf looks for this name in the Cookie header, and login sets it.
const QByteArray SessionCookie = "pellix_session";
const QByteArray HtmlType = "text/html; charset=utf-8";

QUrlQuery formOf(const QHttpServerRequest& request)
{
    // A form posts "+" for a blank, which QUrlQuery would keep.
    QByteArray body = request.body();
    // For example, a+b%2Bc becomes a%20b%2Bc, which decodes to "a b+c". A literal plus arrives as
    // %2B and is untouched.
    body.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(body));
}

QString formValue(const QUrlQuery& form, const char* name)
{
    // FullyDecoded turns percent escapes back into characters.
    return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

QHttpServerResponse html(const QByteArray& body, Status status = Status::Ok)
{
    return QHttpServerResponse(HtmlType, body, status);
}

QHttpServerResponse redirect(const QByteArray& to)
{
    // 303 makes the browser follow a POST with a GET, so reloading the target does not resend the
    // form.
    QHttpServerResponse r(Status::SeeOther);
    r.setHeader("Location", to);
    return r;
}

QDate dayOf(const QUrlQuery& query, const QDate& today)
{
    // A missing or malformed day parameter falls back to today.
    const QDate day = QDate::fromString(query.queryItemValue(QStringLiteral("day")), Qt::ISODate);
    return day.isValid() ? day : today;
}

} // namespace

// sessions_ and throttle_ take the clock from services_, which is moved in just before. Members
// are initialised in their declaration order, so services_ must be declared before them. The
// guard's callback runs mayConnect for each accepted connection.
WebConsole::WebConsole(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      sessions_(*services_.clock),
      throttle_(*services_.clock),
      guard_(std::make_unique<ConnectionGuard>([this](const QString& peer) { return mayConnect(peer); })),
      server_(std::make_unique<QHttpServer>())
{
    addRoute("/login", [this](const QHttpServerRequest& request, const QString& peer) { return login(request, peer); });
    // Every request here ends at /login, but the session is closed only for a POST whose CSRF
    // field matches. Any other request leaves it open.
    addRoute("/logout", [this](const QHttpServerRequest& request, const QString& peer) {
        const SessionStore::Session* session = sessionOf(request, peer);
        if (session && request.method() == QHttpServerRequest::Method::Post &&
            SessionStore::csrfMatches(*session, formValue(formOf(request), "csrf").toLatin1()))
            sessions_.close(session->token);
        return redirect("/login");
    });
    // Both machine paths share machineView; the flag picks metrics text over JSON.
    addRoute("/api/status", [this](const QHttpServerRequest& r, const QString& peer) { return machineView(r, peer, false); });
    addRoute("/metrics", [this](const QHttpServerRequest& r, const QString& peer) { return machineView(r, peer, true); });

    addPage("/", [this](const QHttpServerRequest&, const SessionStore::Session& session) {
        const StatusFacts facts = services_.sources.facts();
        // Rooms are asked for only when the store is shared; otherwise the page gets an empty
        // list.
        const std::vector<ChainRoomFigure> rooms = facts.storeShared ? services_.sources.rooms() : std::vector<ChainRoomFigure>{};
        return html(webpages::page(QStringLiteral("현황"), webpages::Tab::Now,
                                   webpages::nowBody(poolFigures(), facts, rooms), session.csrf));
    });
    addPage("/holders", [this](const QHttpServerRequest& request, const SessionStore::Session& session) {
        // Only the two words that release redirects with produce text. Any other value shows
        // nothing, so the query string cannot put its own words on the page.
        const QString notice = request.query().queryItemValue(QStringLiteral("notice"));
        const QString text = notice == QLatin1String("released") ? QStringLiteral("해제하였습니다")
                             : notice == QLatin1String("gone")   ? QStringLiteral("이미 해제되었거나 바뀐 항목입니다")
                                                                 : QString();
        // Holders is called with its default of 7 days, which bounds how far back `since` can be
        // found.
        const auto holders = Holders(*services_.store, shownPools(), services_.sources.historyFolder,
                                     services_.clock->localNow());
        return html(webpages::page(QStringLiteral("대여 목록"), webpages::Tab::Holders,
                                   webpages::holdersBody(holders, session.csrf, text), session.csrf));
    });
    addPage("/release", [this](const QHttpServerRequest& request, const SessionStore::Session& session) {
        // The page callback receives no peer, so it is taken again from the request for the log
        // lines.
        return release(request, session, PeerText(request.remoteAddress()));
    });
    // Shared by the HTML and CSV history pages. It fills `query` and `skipped` through references
    // for the caller. The filter texts are cut to 64, 64 and 32 characters.
    const auto historyOf = [this](const QHttpServerRequest& request, webpages::HistoryQuery& query, int& skipped) {
        const QUrlQuery q = request.query();
        query.day = dayOf(q, services_.clock->localNow().date());
        query.filter.pool = q.queryItemValue(QStringLiteral("pool"), QUrl::FullyDecoded).left(64);
        query.filter.pc = q.queryItemValue(QStringLiteral("pc"), QUrl::FullyDecoded).left(64);
        query.filter.reason = q.queryItemValue(QStringLiteral("reason"), QUrl::FullyDecoded).left(32);
        const HistoryDay day = ReadHistoryDay(services_.sources.historyFolder, query.day);
        skipped = day.skippedLines;
        return FilteredNewestFirst(day.records, query.filter);
    };
    addPage("/history", [this, historyOf](const QHttpServerRequest& request, const SessionStore::Session& session) {
        webpages::HistoryQuery query;
        int skipped = 0;
        const auto shown = historyOf(request, query, skipped);
        return html(webpages::page(QStringLiteral("이력"), webpages::Tab::History,
                                   webpages::historyBody(query, shown, shownPools(), skipped), session.csrf));
    });
    // The response is built first, and building it runs historyOf, which sets query.day before the
    // filename below reads it.
    addPage("/history.csv", [historyOf](const QHttpServerRequest& request, const SessionStore::Session&) {
        webpages::HistoryQuery query;
        int skipped = 0;
        QHttpServerResponse r("text/csv; charset=utf-8", HistoryCsv(historyOf(request, query, skipped)));
        r.setHeader("Content-Disposition",
                    QStringLiteral("attachment; filename=\"pellix-history-%1.csv\"").arg(query.day.toString(Qt::ISODate)).toLatin1());
        return r;
    });
    const auto weekOf = [this](const QHttpServerRequest& request, int& days, QHash<QString, int>& sizes) {
        const QUrlQuery q = request.query();
        const QDateTime now = services_.clock->localNow();
        // Only "30" selects 30 days; any other value, or none, gives 7.
        days = q.queryItemValue(QStringLiteral("days")) == QLatin1String("30") ? 30 : 7;
        UsageSpan span = SummariseSpan(services_.sources.historyFolder, dayOf(q, now.date()), days, now);
        for (const PoolSpan& pool : span.pools) {
            try {
                // The size of a CD-key pool counts its enabled rows, while an account pool uses
                // its total count. A pool the store cannot read is left out of `sizes`.
                const bool cdkey = IsCdkeyPool(pool.pool);
                if (cdkey) {
                    const auto rows = services_.store->cdkeyRows(pool.pool).rows;
                    sizes.insert(pool.pool, int(std::count_if(rows.begin(), rows.end(), [](const CdkeyRow& r) { return r.enabled; })));
                } else {
                    sizes.insert(pool.pool, services_.store->accountCounts(pool.pool).total());
                }
            } catch (const std::exception&) {
            }
        }
        return span;
    };
    addPage("/week", [this, weekOf](const QHttpServerRequest& request, const SessionStore::Session& session) {
        int days = 7;
        QHash<QString, int> sizes;
        const UsageSpan span = weekOf(request, days, sizes);
        return html(webpages::page(QStringLiteral("주간"), webpages::Tab::Week, webpages::weekBody(span, sizes, days),
                                   session.csrf));
    });
    addPage("/week.csv", [weekOf](const QHttpServerRequest& request, const SessionStore::Session&) {
        int days = 7;
        QHash<QString, int> sizes;
        const UsageSpan span = weekOf(request, days, sizes);
        // The CSV is named after the first day of the span.
        QHttpServerResponse r("text/csv; charset=utf-8", UsageSpanCsv(span, sizes));
        r.setHeader("Content-Disposition",
                    QStringLiteral("attachment; filename=\"pellix-week-%1.csv\"").arg(span.first.toString(Qt::ISODate)).toLatin1());
        return r;
    });
}

WebConsole::~WebConsole() = default;

// Throws PellixError when the files cannot be read, hold no PEM certificate or key, the address
// does not parse, or the port cannot be bound. Returns the port actually bound, which matters when
// settings.port is 0. The listener's parent is server_, so it lives as long as the HTTP server.
quint16 WebConsole::listen(const WebSettings& settings)
{
    QTcpServer* listener = nullptr;
    if (settings.usesTls()) {
        QFile certFile(settings.certificate), keyFile(settings.key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            throw PellixError(QStringLiteral("web : cannot read the certificate or key file"));
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        const QByteArray keyBytes = keyFile.readAll();
        // The key is tried as RSA first, then as EC.
        QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || key.isNull())
            throw PellixError(QStringLiteral("web : the certificate or key file holds no PEM certificate or key"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        // Clients are not asked for a certificate; the password login is the check.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* ssl = new GuardedServer<QSslServer>(*guard_, server_.get());
        ssl->setSslConfiguration(tls);
        listener = ssl;
        tls_ = true;
    } else {
        listener = new GuardedServer<QTcpServer>(*guard_, server_.get());
    }
    // An empty address listens on every interface. Text that does not parse gives a null address
    // and the throw below.
    const QHostAddress address = settings.address.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(settings.address);
    if (address.isNull() || !listener->listen(address, settings.port)) {
        const QString error = listener->errorString();
        // The listener is not bound to server_ yet, so it is deleted here before throwing.
        delete listener;
        throw PellixError(QStringLiteral("web : cannot listen on port %1: %2").arg(settings.port).arg(error));
    }
    server_->bind(listener);
    DebugLog(0, QStringLiteral("web : console on port %1 (%2)")
                    .arg(listener->serverPort())
                    .arg(tls_ ? QLatin1String("https") : QLatin1String("http")));
    return listener->serverPort();
}

bool WebConsole::mayConnect(const QString& peer) const
{
    // Settings are read on each call, so a change to the admin host list applies to the next
    // connection and the next request.
    const SecuritySettings& security = services_.security();
    // As the pool export's admin rule: no list, every host; a list that
    // holds nothing valid admits nobody.
    return security.adminHostsText.trimmed().isEmpty() || security.isAdminHost(peer);
}

// Applied to every response, including redirects and error pages. The policy allows inline styles,
// same-origin images and forms, and no scripts or framing.
QHttpServerResponse WebConsole::finished(QHttpServerResponse response) const
{
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'; frame-ancestors 'none'");
    return response;
}

void WebConsole::addRoute(const char* path, Handler handler)
{
    // path points to a string literal, so the captured pointer outlives the route. The admin check
    // runs again per request, because the list can change after a connection was accepted.
    server_->route(QString::fromLatin1(path), [this, path, handler](const QHttpServerRequest& request) {
        const QString peer = PeerText(request.remoteAddress());
        if (!mayConnect(peer))
            return finished(html(webpages::messagePage(QStringLiteral("접근 거부"),
                                                       QStringLiteral("이 PC는 관리 PC(admin_hosts)가 아닙니다")),
                                 Status::Forbidden));
        try {
            return finished(handler(request, peer));
        } catch (const PellixError& error) {
            DebugLog(0, QStringLiteral("web : %1 failed: %2").arg(QLatin1String(path), error.message()));
        } catch (const std::exception& error) {
            DebugLog(0, QStringLiteral("web : %1 failed: %2").arg(QLatin1String(path), QString::fromLocal8Bit(error.what())));
        }
        // Reached only after an exception. The browser gets a generic page, and the log keeps the
        // path and message.
        return finished(html(webpages::messagePage(QStringLiteral("오류"), QStringLiteral("요청을 처리하지 못했습니다")),
                             Status::InternalServerError));
    });
}

void WebConsole::addPage(const char* path,
                         std::function<QHttpServerResponse(const QHttpServerRequest&, const SessionStore::Session&)> page)
{
    addRoute(path, [this, page](const QHttpServerRequest& request, const QString& peer) {
        const SessionStore::Session* session = sessionOf(request, peer);
        // A missing or dead session redirects to the login form instead of answering 401.
        if (!session)
            return redirect("/login");
        return page(request, *session);
    });
}

const SessionStore::Session* WebConsole::sessionOf(const QHttpServerRequest& request, const QString& peer)
{
    // The first cookie with this name wins. For example, "a=1; pellix_session=ab12" gives the
    // token ab12.
    for (const QByteArray& part : request.value("Cookie").split(';')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith(SessionCookie + '='))
            return sessions_.find(item.mid(SessionCookie.size() + 1), peer);
    }
    return nullptr;
}

QHttpServerResponse WebConsole::login(const QHttpServerRequest& request, const QString& peer)
{
    // Any method other than POST gets the empty login form.
    if (request.method() != QHttpServerRequest::Method::Post)
        return html(webpages::loginPage({}));
    // The throttle is checked before the password is read, so a locked address never reaches
    // scrypt.
    if (!throttle_.allows(peer)) {
        DebugLog(0, QStringLiteral("web : login from %1 refused, too many wrong passwords").arg(peer));
        return html(webpages::loginPage(QStringLiteral("비밀번호가 여러 번 틀렸습니다. %1초 뒤에 다시 하십시오")
                                            .arg(throttle_.secondsLeft(peer))),
                    Status::TooManyRequests);
    }
    const QByteArray stored = ReadWebSettings(services_.cdsetPath).passwordHash;
    // With no hash stored, nobody can log in, and the page says how to set one.
    if (stored.isEmpty())
        return html(webpages::loginPage(QStringLiteral("웹 비밀번호가 없습니다: Pellix --set-web-password 로 정하십시오")),
                    Status::Forbidden);
    if (!webpassword::verifyPassword(formValue(formOf(request), "password").toUtf8(), stored)) {
        throttle_.noteFailure(peer);
        DebugLog(0, QStringLiteral("web : wrong password from %1").arg(peer));
        return html(webpages::loginPage(QStringLiteral("비밀번호가 틀렸습니다")), Status::Unauthorized);
    }
    // Success clears this address's failures, and the new session is bound to this peer.
    throttle_.noteSuccess(peer);
    const SessionStore::Session& session = sessions_.open(peer);
    DebugLog(0, QStringLiteral("web : %1 logged in").arg(peer));
    QHttpServerResponse r = redirect("/");
    // HttpOnly keeps the token from scripts, and SameSite=Strict keeps it off cross-site requests.
    // Secure is added only over TLS, since a browser would not send a Secure cookie back over
    // plain HTTP.
    r.setHeader("Set-Cookie", SessionCookie + '=' + session.token + "; Path=/; HttpOnly; SameSite=Strict" +
                                  (tls_ ? "; Secure" : ""));
    return r;
}

QHttpServerResponse WebConsole::release(const QHttpServerRequest& request, const SessionStore::Session& session,
                                        const QString& peer)
{
    const QUrlQuery form = formOf(request);
    // A GET of /release or a missing or wrong CSRF field is refused before the store is touched.
    if (request.method() != QHttpServerRequest::Method::Post ||
        !SessionStore::csrfMatches(session, formValue(form, "csrf").toLatin1())) {
        DebugLog(0, QStringLiteral("web : release from %1 refused: no valid CSRF token").arg(peer));
        return html(webpages::messagePage(QStringLiteral("거부"), QStringLiteral("요청을 확인할 수 없습니다. 목록을 다시 여십시오")),
                    Status::Forbidden);
    }
    const QString pool = formValue(form, "pool").left(64);
    const QString item = formValue(form, "item").left(256);
    // toInt gives 0 for text that is not a number.
    const int num = formValue(form, "num").toInt();
    // A store failure throws out of ReleaseHolder, and addRoute turns that into a 500 page.
    const bool released = ReleaseHolder(*services_.store, pool, num, item);
    // The store writes the release to the history with the reason "operator".
    // The item is named only when it matched a lease: then it is the masked
    // form, while a form's text could be anything.
    DebugLog(0, released ? QStringLiteral("web : %1 released %2 #%3 %4").arg(peer, pool).arg(num).arg(item)
                         : QStringLiteral("web : %1 asked to release %2 #%3, no longer leased").arg(peer, pool).arg(num));
    // The notice word chooses the message that /holders shows.
    return redirect(released ? "/holders?notice=released" : "/holders?notice=gone");
}

bool WebConsole::basicAuthorised(const QHttpServerRequest& request, const QString& peer)
{
    // Shares the throttle with the form login, so failed Basic attempts count toward the same
    // lockout.
    const QByteArray header = request.value("Authorization");
    if (!header.startsWith("Basic ") || !throttle_.allows(peer))
        return false;
    const QByteArray pair = QByteArray::fromBase64(header.mid(6).trimmed());
    const qsizetype colon = pair.indexOf(':');
    const QByteArray stored = ReadWebSettings(services_.cdsetPath).passwordHash;
    if (colon < 0 || stored.isEmpty())
        return false;
    // The user name is ignored: only the text after the first colon is checked, so "admin:pw"
    // checks pw.
    if (webpassword::verifyPassword(pair.mid(colon + 1), stored)) {
        throttle_.noteSuccess(peer);
        return true;
    }
    throttle_.noteFailure(peer);
    return false;
}

QHttpServerResponse WebConsole::machineView(const QHttpServerRequest& request, const QString& peer, bool metrics)
{
    // A session cookie is tried first, so a logged-in browser needs no Basic header.
    if (!sessionOf(request, peer) && !basicAuthorised(request, peer)) {
        // The WWW-Authenticate header lets tools and browsers answer with Basic credentials.
        QHttpServerResponse r("text/plain; charset=utf-8", QByteArray("login required\n"), Status::Unauthorized);
        r.setHeader("WWW-Authenticate", "Basic realm=\"Pellix\", charset=\"UTF-8\"");
        return r;
    }
    const StatusFacts facts = services_.sources.facts();
    if (metrics)
        return QHttpServerResponse("text/plain; version=0.0.4; charset=utf-8", MetricsText(poolFigures(), facts, metrics_));
    // As on the Now page, rooms are fetched only for a shared store.
    const std::vector<ChainRoomFigure> rooms = facts.storeShared ? services_.sources.rooms() : std::vector<ChainRoomFigure>{};
    return QHttpServerResponse("application/json", StatusJson(poolFigures(), facts, rooms));
}

QStringList WebConsole::shownPools()
{
    return ShownPools(services_.sources.accountPools(), services_.sources.refusalsToday());
}

std::vector<PoolFigure> WebConsole::poolFigures()
{
    // Refusals are read once and used both to choose the pools and to fill their counts, so the
    // two agree.
    const QMap<QString, int> refusals = services_.sources.refusalsToday();
    return PoolFigures(*services_.store, ShownPools(services_.sources.accountPools(), refusals), refusals);
}
